/*
 * Fills one table of libzip function pointers, from the linked library or through dlopen and
 * dlsym, and hands the same table to every caller. A table with any function missing is not handed
 * out.
 */
#include "index/libzip_api.hpp"

#include <dlfcn.h>

#include <string>

namespace {

std::string failure_words;

const libzip_api* load() {
  static libzip_api api;
#ifdef TEXCAIRN_LIBZIP_STATIC
#define TEXCAIRN_LIBZIP_LINKED(f) api.f = &::f;
  TEXCAIRN_LIBZIP_FUNCTIONS(TEXCAIRN_LIBZIP_LINKED)
#undef TEXCAIRN_LIBZIP_LINKED
#else
  void* library = ::dlopen(TEXCAIRN_LIBZIP_SONAME, RTLD_LAZY | RTLD_LOCAL);
  if (library == nullptr) {
    const char* why = ::dlerror();
    failure_words = why != nullptr ? why : "dlopen failed";
    return nullptr;
  }
#define TEXCAIRN_LIBZIP_FOUND(f)                                   \
  api.f = reinterpret_cast<decltype(&::f)>(::dlsym(library, #f)); \
  if (api.f == nullptr) {                                          \
    failure_words = "libzip lacks " #f;                            \
    return nullptr;                                                \
  }
  TEXCAIRN_LIBZIP_FUNCTIONS(TEXCAIRN_LIBZIP_FOUND)
#undef TEXCAIRN_LIBZIP_FOUND
#endif
  return &api;
}

}  // namespace

const libzip_api* libzip(const char** why) {
  // Set by the first call alone, so a failure is remembered too: later calls return null with the
  // same words and do not try to load again.
  static const libzip_api* const api = load();
  if (api == nullptr && why != nullptr) *why = failure_words.c_str();
  return api;
}
