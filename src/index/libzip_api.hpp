// The libzip functions the archive reader calls, reached through one table.
//
// Where the system has only a shared libzip, it is loaded the first time an
// archive is read, not when the program starts: loading it (and the
// libcrypto it needs) costs every run about a millisecond, more than listing
// a PAK of levels takes, and most runs read no ZIP.  A static libzip is
// linked in and the table points at it.
#pragma once

#include <zip.h>

#define TEXCAIRN_LIBZIP_FUNCTIONS(X)                                                                        \
  X(zip_discard) X(zip_error_code_zip) X(zip_error_fini) X(zip_error_init) X(zip_error_set)             \
  X(zip_error_strerror) X(zip_error_to_data) X(zip_fclose) X(zip_file_get_error) X(zip_fopen_index)     \
  X(zip_fread) X(zip_get_num_entries) X(zip_open_from_source) X(zip_source_free)     \
  X(zip_source_function_create) X(zip_source_make_command_bitmap) X(zip_source_seek_compute_offset)    \
  X(zip_stat_index) X(zip_stat_init) X(zip_strerror)

struct libzip_api {
#define TEXCAIRN_LIBZIP_POINTER(f) decltype(&::f) f = nullptr;
  TEXCAIRN_LIBZIP_FUNCTIONS(TEXCAIRN_LIBZIP_POINTER)
#undef TEXCAIRN_LIBZIP_POINTER
};

// The table, loaded at the first call; null when libzip cannot be loaded,
// with the system's words for why in `why`.
const libzip_api* libzip(const char** why);
