// A ZIP archive (also a .pk3) read in place through libzip.
//
// libzip reads the archive through a source callback over a bounded view:
// the archive is the view's bytes wherever they lie (a file of its own, a
// member of a PAK, a member of another ZIP), so nothing is copied before it
// is read, and every byte libzip asks for comes through the bounded reader.
// libzip parses the central directory and inflates; this class adds what
// reading archives from strangers needs: where a member's bytes lie (so that
// a stored member is read where it is, as a PAK member is), and a reading of
// a member in full that never takes more than it declares.
#pragma once

#include <memory>
#include <string>

#include "qstructs/bounded_reader.hpp"
#include "utility/messages.hpp"

struct zip_archive_state;
class member_bytes;

struct zip_member {
  std::string name;  // as the archive holds it (up to a NUL, if it holds one)
  long long size = 0;     // declared size of the member's bytes
  long long packed = 0;   // declared size of the bytes as stored
  int method = 0;         // 0 stored, 8 deflated, other numbers other methods
  bool encrypted = false;
};

class zip_archive {
 public:
  static constexpr int stored = 0;
  static constexpr int deflated = 8;

  // Opens the archive that fills `view` into `archive`, which stays empty
  // when the view holds no ZIP at all.  Fails, in libzip's words, when the
  // view holds a damaged one (or libzip cannot be loaded).
  static outcome open(bounded_reader view, std::unique_ptr<zip_archive>& archive);
  ~zip_archive();
  zip_archive(const zip_archive&) = delete;
  zip_archive& operator=(const zip_archive&) = delete;

  long long count() const;
  // Member i as its central directory entry declares it.  Fails when libzip
  // cannot tell.
  outcome member(long long i, zip_member& m) const;
  // Where member i lies in the view (absolute positions): its local header
  // and the first byte of its bytes as stored.  Fails when libzip cannot
  // reach them.
  outcome extent(long long i, long long& header_at, long long& data_at);
  // The name of the member whose local header is at `header_at`, as its
  // bytes are (libzip shows a NUL byte in a name as a blank); the name
  // libzip gives when they cannot be read.
  std::string whole_name(long long header_at, const zip_member& m);
  // Reads member i in full into `sink`: inflated when deflated, its CRC-32
  // checked, and never more than the `m.size` bytes it declares.  Fails
  // when the member is cut short, lies about its size, or fails its CRC-32.
  outcome read_all(long long i, const zip_member& m, member_bytes& sink);

 private:
  zip_archive() = default;
  std::unique_ptr<zip_archive_state> state_;
};
