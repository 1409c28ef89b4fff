#include "utility/digest.hpp"

// The plain SHA-256 functions of libcrypto, not its EVP layer: they need no
// provider set up at start (a run spends less than a millisecond and 2 MiB
// less on it) and link alone into the program, with the library's own
// assembly for the processor's SHA instructions.  OpenSSL 3 marks them
// deprecated in favour of EVP; they are still part of its interface.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/sha.h>
#include <zlib.h>

sha256::sha256() : state_(std::make_unique<SHA256_CTX>()) { SHA256_Init(state_.get()); }

sha256::~sha256() = default;

void sha256::update(const void* data, std::size_t n) {
  if (n != 0) SHA256_Update(state_.get(), data, n);
}

sha256::digest sha256::finish() {
  digest d{};
  SHA256_Final(d.data(), state_.get());
  SHA256_Init(state_.get());
  return d;
}

std::uint32_t crc32_of(const void* data, std::size_t n, std::uint32_t crc) {
  return static_cast<std::uint32_t>(
      crc32_z(crc, static_cast<const Bytef*>(data), static_cast<z_size_t>(n)));
}
