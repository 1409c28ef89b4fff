#include "utility/digest.hpp"

#include <openssl/evp.h>
#include <zlib.h>

#include <new>

sha256::sha256() : ctx_(EVP_MD_CTX_new()) {
  if (ctx_ == nullptr || EVP_DigestInit_ex(ctx_, EVP_sha256(), nullptr) != 1) {
    EVP_MD_CTX_free(ctx_);
    throw std::bad_alloc();
  }
}

sha256::~sha256() { EVP_MD_CTX_free(ctx_); }

void sha256::update(const void* data, std::size_t n) {
  // Only a broken library fails an update of a SHA-256 context in memory.
  if (n != 0 && EVP_DigestUpdate(ctx_, data, n) != 1) throw std::bad_alloc();
}

sha256::digest sha256::finish() {
  digest d{};
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(ctx_, d.data(), &length) != 1 || length != size ||
      EVP_DigestInit_ex(ctx_, EVP_sha256(), nullptr) != 1)
    throw std::bad_alloc();
  return d;
}

std::uint32_t crc32_of(const void* data, std::size_t n, std::uint32_t crc) {
  return static_cast<std::uint32_t>(
      crc32_z(crc, static_cast<const Bytef*>(data), static_cast<z_size_t>(n)));
}
