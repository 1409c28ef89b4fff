/*
 * Lets libzip read an archive out of a bounded view and learns member positions by watching its
 * reads. Opening loads the library, builds the state and passes its address to libzip, whose
 * requests then come back through the callback. That state holds the read position, the last error
 * and the first read since a mark, which is how a member's header and data are located. Nothing
 * else here may run before a successful open, and the state must outlive libzip's handle.
 */
#include "index/zip_archive.hpp"

#include <algorithm>
#include <cerrno>
#include <limits>
#include <utility>
#include <vector>

#include "index/libzip_api.hpp"
#include "index/member_bytes.hpp"
#include "utility/messages.hpp"

// Called only once open() has loaded the library.
static const libzip_api& lz() { return *libzip(nullptr); }

// What the source callback reads from and what it has seen: libzip tells
// no member's position, but every byte it reads passes through here, so the
// first read after a mark is where it went.
struct zip_archive_state {
  // A view with a negative extent is treated as empty, so the room left in it can be computed
  // without going below zero.
  explicit zip_archive_state(bounded_reader view) : in(view), extent(std::max(0LL, view.extent())) {
    lz().zip_error_init(&error);
  }
  ~zip_archive_state() { lz().zip_error_fini(&error); }
  bounded_reader in;
  long long extent;
  // Counts from the start of the view, whereas first_read is an absolute position.
  long long pos = 0;
  long long first_read = -1;  // since the last mark, -1 when none
  long long first_length = 0;  // of that read
  zip_error_t error;
  zip_t* archive = nullptr;
};

namespace {

zip_int64_t read_view(zip_archive_state& s, void* data, zip_uint64_t len) {
  // Requests are cut to what is left: with an extent of 100 and pos at 90, a request for 30 bytes
  // gets 10, and the next gets 0, which libzip takes as the end.
  const long long room = std::max(0LL, s.extent - s.pos);
  const long long n = static_cast<long long>(std::min<zip_uint64_t>(len, static_cast<zip_uint64_t>(room)));
  if (n == 0) return 0;
  const long long at = s.in.base() + s.pos;
  // Seeks before each read because whole_name moves the same reader. A failure leaves pos where it
  // was and is kept in the state, for libzip to fetch with ZIP_SOURCE_ERROR.
  if (s.in.failed() || !s.in.seek(at) || !s.in.read(static_cast<unsigned char*>(data), static_cast<std::size_t>(n))) {
    lz().zip_error_set(&s.error, ZIP_ER_READ, EIO);
    return -1;
  }
  if (s.first_read < 0) {
    s.first_read = at;
    s.first_length = n;
  }
  s.pos += n;
  return n;
}

zip_int64_t source_callback(void* userdata, void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
  zip_archive_state& s = *static_cast<zip_archive_state*>(userdata);
  switch (cmd) {
    case ZIP_SOURCE_OPEN: s.pos = 0; return 0;
    case ZIP_SOURCE_READ: return read_view(s, data, len);
    case ZIP_SOURCE_CLOSE: return 0;
    // Nothing to release: the state belongs to the zip_archive, not to libzip.
    case ZIP_SOURCE_FREE: return 0;
    case ZIP_SOURCE_STAT: {
      if (len < sizeof(zip_stat_t)) return -1;
      auto* st = static_cast<zip_stat_t*>(data);
      lz().zip_stat_init(st);
      st->size = static_cast<zip_uint64_t>(s.extent);
      st->valid |= ZIP_STAT_SIZE;
      return sizeof(zip_stat_t);
    }
    case ZIP_SOURCE_ERROR: return lz().zip_error_to_data(&s.error, data, len);
    case ZIP_SOURCE_SEEK: {
      // The helper decodes the seek request and rejects a target outside the view, setting the
      // error itself, so pos stays within 0 and extent.
      const zip_int64_t to = lz().zip_source_seek_compute_offset(static_cast<zip_uint64_t>(s.pos),
                                                            static_cast<zip_uint64_t>(s.extent), data, len, &s.error);
      if (to < 0) return -1;
      s.pos = to;
      return 0;
    }
    case ZIP_SOURCE_TELL: return s.pos;
    case ZIP_SOURCE_SUPPORTS:
      // Only reading commands are announced, so libzip treats the source as one it cannot write.
      // The list must end with -1.
      return lz().zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                            ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, ZIP_SOURCE_SEEK, ZIP_SOURCE_TELL,
                                            ZIP_SOURCE_SUPPORTS, -1);
    default: lz().zip_error_set(&s.error, ZIP_ER_OPNOTSUPP, 0); return -1;
  }
}

long long as_size(zip_uint64_t v) {
  // Clamps instead of casting, so a declared size of 2^63 becomes 2^63 - 1 and not a negative
  // number that could slip through size comparisons.
  return v > static_cast<zip_uint64_t>(std::numeric_limits<long long>::max()) ? std::numeric_limits<long long>::max()
                                                                                : static_cast<long long>(v);
}

// libzip's words for what went wrong in reading a member, in this
// program's terms where the cause is one a stranger's archive may have.
std::string reading_failure(zip_error_t* error) {
  switch (lz().zip_error_code_zip(error)) {
    case ZIP_ER_CRC: return "its CRC-32 does not match its bytes";
    case ZIP_ER_INCONS: return "its bytes do not match the size it declares";
    case ZIP_ER_ZLIB: return "its deflated bytes are damaged or cut short";
    case ZIP_ER_EOF: return "its bytes are cut short";
    default: return std::string("libzip says: ") + lz().zip_error_strerror(error);
  }
}

// libzip finds a member's bytes by reading its local header whole, or only
// the two name lengths 26 bytes into it: a read of those 4 bytes.
constexpr long long local_header_size = 30, name_lengths_at = 26;

// Undoes either way of reading: for a header at 1000, a whole read starts at 1000 and is returned
// as it is, while a 4-byte read starts at 1026 and gives 1026 - 26 = 1000. No read at all gives
// -1.
long long local_header_of(long long read_at, long long length) {
  if (read_at < 0) return -1;
  return length == 4 ? read_at - name_lengths_at : read_at;
}

}  // namespace

outcome zip_archive::open(bounded_reader view, std::unique_ptr<zip_archive>& archive_out) {
  archive_out.reset();
  const char* missing = nullptr;
  // This check must come first, since lz() dereferences the library's table without testing it.
  if (libzip(&missing) == nullptr)
    return failure(std::string("libzip could not be loaded: ") + (missing != nullptr ? missing : ""));
  std::unique_ptr<zip_archive> a(new zip_archive);
  a->state_ = std::make_unique<zip_archive_state>(view);
  zip_error_t error;
  lz().zip_error_init(&error);
  // libzip keeps this address. The state is on the heap, so it stays put when the archive object
  // is handed to the caller below.
  zip_source_t* source = lz().zip_source_function_create(source_callback, a->state_.get(), &error);
  zip_t* archive = source != nullptr ? lz().zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &error) : nullptr;
  if (archive == nullptr) {
    const int code = lz().zip_error_code_zip(&error);
    // libzip looks for a ZIP64 field wherever a size or offset is 0xFFFFFFFF
    // and, not finding it, says "No such file".
    const std::string why = code == ZIP_ER_NOENT ? "an entry gives a size or offset as held in a ZIP64 field it lacks"
                                                 : lz().zip_error_strerror(&error);
    // libzip takes over the source only when opening succeeds, so here it is still ours to free.
    // This calls back into the state, which is alive until the function returns. The error text
    // was copied above, before the error is finished.
    if (source != nullptr) lz().zip_source_free(source);
    lz().zip_error_fini(&error);
    // Success with an empty pointer means "not a ZIP", so callers must test the pointer as well as
    // the outcome.
    if (code == ZIP_ER_NOZIP) return {};
    return failure(why);
  }
  lz().zip_error_fini(&error);
  a->state_->archive = archive;
  archive_out = std::move(a);
  return {};
}

zip_archive::~zip_archive() {
  // Discarding makes libzip close and free its source through the callback, so it has to happen
  // here, before state_ is destroyed. The archive is null when opening failed.
  if (state_ != nullptr && state_->archive != nullptr) lz().zip_discard(state_->archive);
}

long long zip_archive::count() const { return lz().zip_get_num_entries(state_->archive, 0); }

outcome zip_archive::member(long long i, zip_member& m) const {
  zip_stat_t st;
  // The raw flag asks for the name's bytes without conversion to another encoding.
  if (lz().zip_stat_index(state_->archive, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW, &st) != 0)
    return failure(lz().zip_strerror(state_->archive));
  m.name = (st.valid & ZIP_STAT_NAME) && st.name != nullptr ? st.name : "";
  m.size = as_size(st.size);
  m.packed = as_size(st.comp_size);
  m.method = st.comp_method;
  m.encrypted = st.encryption_method != ZIP_EM_NONE;
  return {};
}

outcome zip_archive::extent(long long i, long long& header_at, long long& data_at) {
  zip_archive_state& s = *state_;
  // Sets the first mark: opening the member makes libzip read its local header, and that read is
  // caught. The marks belong to the archive, so two calls on one archive must not overlap.
  s.first_read = -1;
  // The compressed flag yields the bytes as stored, so no inflating takes place and nothing is
  // checked against the CRC-32.
  zip_file_t* f = lz().zip_fopen_index(s.archive, static_cast<zip_uint64_t>(i), ZIP_FL_COMPRESSED);
  if (f == nullptr) return failure(lz().zip_strerror(s.archive));
  header_at = local_header_of(s.first_read, s.first_length);
  s.first_read = -1;
  char first = 0;
  // Asking for one byte forces libzip to go to the data, and the second mark catches where.
  const zip_int64_t got = lz().zip_fread(f, &first, 1);
  // The error belongs to the open member, so its text is taken before the close.
  const std::string why = got < 0 ? reading_failure(lz().zip_file_get_error(f)) : "";
  lz().zip_fclose(f);
  if (header_at < 0) return failure("its local header cannot be read");
  if (got < 0) return failure(why);
  // A member with no bytes is not read: its bytes begin after its header.
  data_at = s.first_read >= 0 ? s.first_read : header_at;
  return {};
}

std::string zip_archive::whole_name(long long header_at, const zip_member& m) {
  bounded_reader& in = state_->in;
  unsigned char length[2] = {};
  if (!in.holds(header_at + name_lengths_at, 2) || !in.seek(header_at + name_lengths_at) || !in.read(length, 2))
    return m.name;
  // The length is little-endian: bytes 0x0C 0x01 give 12 + 256 = 268.
  const std::size_t n = length[0] | (std::size_t{length[1]} << 8);
  std::string name(n, '\0');
  if (!in.holds(header_at + local_header_size, static_cast<long long>(n)) || !in.seek(header_at + local_header_size) ||
      !in.read(reinterpret_cast<unsigned char*>(name.data()), n))
    return m.name;
  return name;
}

outcome zip_archive::read_all(long long i, const zip_member& m, member_bytes& sink) {
  zip_file_t* f = lz().zip_fopen_index(state_->archive, static_cast<zip_uint64_t>(i), 0);
  if (f == nullptr) return failure(lz().zip_strerror(state_->archive));
  // Bytes reach the sink chunk by chunk, before the CRC-32 can be checked at the end, so after a
  // failure the sink may hold part or all of a bad member.
  std::vector<char> chunk(64 * 1024);
  std::string why;
  bool good = true;
  for (;;) {
    const zip_int64_t got = lz().zip_fread(f, chunk.data(), chunk.size());
    if (got < 0) {
      // libzip checks the CRC-32 at the end of the bytes, before their count.
      const bool short_count = lz().zip_error_code_zip(lz().zip_file_get_error(f)) == ZIP_ER_CRC && sink.size() < m.size;
      why = short_count ? "its bytes are cut short" : reading_failure(lz().zip_file_get_error(f));
      good = false;
      break;
    }
    if (got == 0) break;
    if (!sink.append(chunk.data(), static_cast<std::size_t>(got))) {
      // Tells the two causes of a refusal apart: with 96 bytes held, 8 more and 100 declared, 104
      // is too many. Otherwise the system's reason is read at once, before closing the member can
      // change it.
      why = sink.size() + got > m.size ? "it inflates to more than the " + std::to_string(m.size) + " bytes it declares"
                                       : "its bytes could not be kept: " + last_system_reason();
      good = false;
      break;
    }
  }
  // The loop leaves by break, never by return, so the member is closed on every path.
  lz().zip_fclose(f);
  // Catches a member that ends without an error from libzip but short of its declared size.
  if (good && sink.size() != m.size) return failure("its bytes are cut short");
  if (!good) return failure(why);
  return {};
}
