// A small ZIP writer for the tests: stored and deflated members, ZIP64
// records, data descriptors, a comment, and the knobs to break them (another
// method, the encryption flag, a false size or CRC-32).
#pragma once

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "builders.hpp"

namespace build {

struct zip_entry {
  std::string name;
  bytes data;
  int method = 8;            // 0 stored, 8 deflated; any other: `data` kept as it is under that number
  bool encrypted = false;    // the flag only: the bytes are left as they are
  bool descriptor = false;   // CRC-32 and sizes in a data descriptor after the bytes
  long long declared = -1;   // the size declared, -1 for the true one
  std::uint32_t crc_flip = 0;  // bits flipped in the CRC-32 declared
  // When not empty: the bytes as stored, `data` then ignored, and the CRC-32
  // and size declared those of `crc` and `declared`.
  bytes packed;
  std::uint32_t crc = 0;
};

struct zip_options {
  bool zip64 = false;  // ZIP64 records for every size and offset, as a writer forced to them makes
  std::string comment;
};

inline void put16z(bytes& b, unsigned v) {
  b.push_back(static_cast<unsigned char>(v));
  b.push_back(static_cast<unsigned char>(v >> 8));
}
inline void put32z(bytes& b, std::uint64_t v) { put32(b, static_cast<std::int32_t>(static_cast<std::uint32_t>(v))); }
inline void put64z(bytes& b, std::uint64_t v) {
  put32z(b, v);
  put32z(b, v >> 32);
}

inline bytes raw_deflate(const bytes& data) {
  z_stream z{};
  deflateInit2(&z, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
  bytes out(deflateBound(&z, static_cast<uLong>(data.size())) + 16);
  z.next_in = const_cast<unsigned char*>(data.data());
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

inline std::uint32_t crc_of(const bytes& data) {
  return static_cast<std::uint32_t>(crc32(0, data.data(), static_cast<uInt>(data.size())));
}

// A deflated member of `size` zero bytes, made without holding them.
inline zip_entry zeros_member(const std::string& name, long long size) {
  zip_entry e;
  e.name = name;
  e.declared = size;
  const bytes zeros(1 << 20, 0);
  z_stream z{};
  deflateInit2(&z, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
  bytes chunk(1 << 16);
  uLong crc = crc32(0, nullptr, 0);
  for (long long left = size; left >= 0;) {
    const long long n = std::min<long long>(left, static_cast<long long>(zeros.size()));
    crc = crc32(crc, zeros.data(), static_cast<uInt>(n));
    z.next_in = const_cast<unsigned char*>(zeros.data());
    z.avail_in = static_cast<uInt>(n);
    left -= n;
    const int flush = left == 0 ? Z_FINISH : Z_NO_FLUSH;
    do {
      z.next_out = chunk.data();
      z.avail_out = static_cast<uInt>(chunk.size());
      deflate(&z, flush);
      e.packed.insert(e.packed.end(), chunk.data(), chunk.data() + (chunk.size() - z.avail_out));
    } while (z.avail_out == 0);
    if (flush == Z_FINISH) break;
  }
  deflateEnd(&z);
  e.crc = static_cast<std::uint32_t>(crc);
  return e;
}

// The bytes of a ZIP archive holding `entries` in order.
inline bytes zip(const std::vector<zip_entry>& entries, const zip_options& o = {}) {
  bytes out, central;
  for (const zip_entry& e : entries) {
    const bool given = !e.packed.empty();
    const bytes packed = given ? e.packed : e.method == 8 ? raw_deflate(e.data) : e.data;
    const std::uint64_t size = e.declared >= 0 ? static_cast<std::uint64_t>(e.declared) : e.data.size();
    const std::uint32_t crc = (given ? e.crc : crc_of(e.data)) ^ e.crc_flip;
    const unsigned flags = (e.encrypted ? 1u : 0u) | (e.descriptor ? 8u : 0u);
    const std::uint64_t header_at = out.size();
    auto common = [&](bytes& b, bool local) {
      put16z(b, o.zip64 ? 45 : 20);  // version needed
      put16z(b, flags);
      put16z(b, static_cast<unsigned>(e.method));
      put32z(b, 0);  // time and date
      const bool later = local && e.descriptor;
      put32z(b, later ? 0 : crc);
      put32z(b, o.zip64 ? 0xffffffffu : later ? 0 : packed.size());
      put32z(b, o.zip64 ? 0xffffffffu : later ? 0 : size);
      put16z(b, static_cast<unsigned>(e.name.size()));
      put16z(b, o.zip64 ? (local ? 20 : 28) : 0);  // extra field length
    };
    put32z(out, 0x04034b50);
    common(out, true);
    out.insert(out.end(), e.name.begin(), e.name.end());
    if (o.zip64) {
      put16z(out, 1);
      put16z(out, 16);
      put64z(out, e.descriptor ? 0 : size);
      put64z(out, e.descriptor ? 0 : packed.size());
    }
    append(out, packed);
    if (e.descriptor) {
      put32z(out, 0x08074b50);
      put32z(out, crc);
      if (o.zip64) {
        put64z(out, packed.size());
        put64z(out, size);
      } else {
        put32z(out, packed.size());
        put32z(out, size);
      }
    }
    put32z(central, 0x02014b50);
    put16z(central, o.zip64 ? 45 : 20);  // version made by
    common(central, false);
    put16z(central, 0);  // comment length
    put16z(central, 0);  // disk
    put16z(central, 0);  // internal attributes
    put32z(central, 0);  // external attributes
    put32z(central, o.zip64 ? 0xffffffffu : header_at);
    central.insert(central.end(), e.name.begin(), e.name.end());
    if (o.zip64) {
      put16z(central, 1);
      put16z(central, 24);
      put64z(central, size);
      put64z(central, packed.size());
      put64z(central, header_at);
    }
  }
  const std::uint64_t central_at = out.size(), n = entries.size();
  append(out, central);
  if (o.zip64) {
    const std::uint64_t record_at = out.size();
    put32z(out, 0x06064b50);
    put64z(out, 44);
    put16z(out, 45);
    put16z(out, 45);
    put32z(out, 0);
    put32z(out, 0);
    put64z(out, n);
    put64z(out, n);
    put64z(out, central.size());
    put64z(out, central_at);
    put32z(out, 0x07064b50);
    put32z(out, 0);
    put64z(out, record_at);
    put32z(out, 1);
  }
  put32z(out, 0x06054b50);
  put16z(out, 0);
  put16z(out, 0);
  put16z(out, o.zip64 ? 0xffff : static_cast<unsigned>(n));
  put16z(out, o.zip64 ? 0xffff : static_cast<unsigned>(n));
  put32z(out, o.zip64 ? 0xffffffffu : central.size());
  put32z(out, o.zip64 ? 0xffffffffu : central_at);
  put16z(out, static_cast<unsigned>(o.comment.size()));
  out.insert(out.end(), o.comment.begin(), o.comment.end());
  return out;
}

}  // namespace build
