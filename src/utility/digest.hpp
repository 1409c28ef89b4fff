// Checksums of bytes: SHA-256 (OpenSSL's libcrypto) of whole files, and the
// 32-bit CRC of zlib (the one of PNG and gzip) of small pieces.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

struct SHA256state_st;

class sha256 {
 public:
  static constexpr std::size_t size = 32;
  using digest = std::array<unsigned char, size>;

  sha256();
  ~sha256();
  sha256(const sha256&) = delete;
  sha256& operator=(const sha256&) = delete;

  void update(const void* data, std::size_t n);
  // The digest of everything given so far; the object starts afresh.
  digest finish();

 private:
  std::unique_ptr<SHA256state_st> state_;
};

// zlib's crc32 of `n` bytes, continuing from `crc` (0 to start).
std::uint32_t crc32_of(const void* data, std::size_t n, std::uint32_t crc = 0);
