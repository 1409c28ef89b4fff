#include "index/zip_archive.hpp"

#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <vector>

#include "index/member_bytes.hpp"
#include "utility/messages.hpp"

// What the source callback reads from and what it has seen: libzip tells
// no member's position, but every byte it reads passes through here, so the
// first read after a mark is where it went.
struct zip_archive_state {
  explicit zip_archive_state(bounded_reader view) : in(view), extent(std::max(0LL, view.extent())) {
    zip_error_init(&error);
  }
  ~zip_archive_state() { zip_error_fini(&error); }
  bounded_reader in;
  long long extent;
  long long pos = 0;
  long long first_read = -1;  // since the last mark, -1 when none
  zip_error_t error;
  zip_t* archive = nullptr;
};

namespace {

zip_int64_t read_view(zip_archive_state& s, void* data, zip_uint64_t len) {
  const long long room = std::max(0LL, s.extent - s.pos);
  const long long n = static_cast<long long>(std::min<zip_uint64_t>(len, static_cast<zip_uint64_t>(room)));
  if (n == 0) return 0;
  const long long at = s.in.base() + s.pos;
  if (s.in.failed() || !s.in.seek(at) || !s.in.read(static_cast<unsigned char*>(data), static_cast<std::size_t>(n))) {
    zip_error_set(&s.error, ZIP_ER_READ, EIO);
    return -1;
  }
  if (s.first_read < 0) s.first_read = at;
  s.pos += n;
  return n;
}

zip_int64_t source_callback(void* userdata, void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
  zip_archive_state& s = *static_cast<zip_archive_state*>(userdata);
  switch (cmd) {
    case ZIP_SOURCE_OPEN: s.pos = 0; return 0;
    case ZIP_SOURCE_READ: return read_view(s, data, len);
    case ZIP_SOURCE_CLOSE: return 0;
    case ZIP_SOURCE_FREE: return 0;
    case ZIP_SOURCE_STAT: {
      if (len < sizeof(zip_stat_t)) return -1;
      auto* st = static_cast<zip_stat_t*>(data);
      zip_stat_init(st);
      st->size = static_cast<zip_uint64_t>(s.extent);
      st->valid |= ZIP_STAT_SIZE;
      return sizeof(zip_stat_t);
    }
    case ZIP_SOURCE_ERROR: return zip_error_to_data(&s.error, data, len);
    case ZIP_SOURCE_SEEK: {
      const zip_int64_t to = zip_source_seek_compute_offset(static_cast<zip_uint64_t>(s.pos),
                                                            static_cast<zip_uint64_t>(s.extent), data, len, &s.error);
      if (to < 0) return -1;
      s.pos = to;
      return 0;
    }
    case ZIP_SOURCE_TELL: return s.pos;
    case ZIP_SOURCE_SUPPORTS:
      return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                            ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, ZIP_SOURCE_SEEK, ZIP_SOURCE_TELL,
                                            ZIP_SOURCE_SUPPORTS, -1);
    default: zip_error_set(&s.error, ZIP_ER_OPNOTSUPP, 0); return -1;
  }
}

long long as_size(zip_uint64_t v) {
  return v > static_cast<zip_uint64_t>(std::numeric_limits<long long>::max()) ? std::numeric_limits<long long>::max()
                                                                                : static_cast<long long>(v);
}

// libzip's words for what went wrong in reading a member, in this
// program's terms where the cause is one a stranger's archive may have.
std::string reading_failure(zip_error_t* error) {
  switch (zip_error_code_zip(error)) {
    case ZIP_ER_CRC: return "its CRC-32 does not match its bytes";
    case ZIP_ER_INCONS: return "its bytes do not match the size it declares";
    case ZIP_ER_ZLIB: return "its deflated bytes are damaged or cut short";
    case ZIP_ER_EOF: return "its bytes are cut short";
    default: return std::string("libzip says: ") + zip_error_strerror(error);
  }
}

bool signature_at(bounded_reader& in, long long at) {
  unsigned char b[4] = {};
  return in.holds(at, 4) && in.seek(at) && in.read(b, 4) && b[0] == 'P' && b[1] == 'K' && b[2] == 3 && b[3] == 4;
}

long long local_header_near(bounded_reader& in, long long read_at) {
  if (read_at < 0) return -1;
  if (signature_at(in, read_at - 26)) return read_at - 26;
  return signature_at(in, read_at) ? read_at : -1;
}

}  // namespace

std::unique_ptr<zip_archive> zip_archive::open(bounded_reader view, std::string& why, bool& not_a_zip) {
  std::unique_ptr<zip_archive> a(new zip_archive);
  a->state_ = std::make_unique<zip_archive_state>(view);
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source = zip_source_function_create(source_callback, a->state_.get(), &error);
  zip_t* archive = source != nullptr ? zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &error) : nullptr;
  if (archive == nullptr) {
    not_a_zip = zip_error_code_zip(&error) == ZIP_ER_NOZIP;
    why = zip_error_strerror(&error);
    if (source != nullptr) zip_source_free(source);
    zip_error_fini(&error);
    return nullptr;
  }
  zip_error_fini(&error);
  a->state_->archive = archive;
  return a;
}

zip_archive::~zip_archive() {
  if (state_ != nullptr && state_->archive != nullptr) zip_discard(state_->archive);
}

long long zip_archive::count() const { return zip_get_num_entries(state_->archive, 0); }

bool zip_archive::member(long long i, zip_member& m, std::string& why) const {
  zip_stat_t st;
  if (zip_stat_index(state_->archive, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW, &st) != 0) {
    why = zip_strerror(state_->archive);
    return false;
  }
  m.name = (st.valid & ZIP_STAT_NAME) && st.name != nullptr ? st.name : "";
  m.size = as_size(st.size);
  m.packed = as_size(st.comp_size);
  m.method = st.comp_method;
  m.encrypted = st.encryption_method != ZIP_EM_NONE;
  return true;
}

long long zip_archive::find(const std::string& name) const {
  return zip_name_locate(state_->archive, name.c_str(), ZIP_FL_ENC_RAW);
}

bool zip_archive::extent(long long i, long long& header_at, long long& data_at, std::string& why) {
  zip_archive_state& s = *state_;
  s.first_read = -1;
  zip_file_t* f = zip_fopen_index(s.archive, static_cast<zip_uint64_t>(i), ZIP_FL_COMPRESSED);
  if (f == nullptr) {
    why = zip_strerror(s.archive);
    return false;
  }
  // libzip reads the local header whole, or only its two name lengths (26
  // bytes into it): the header is where its signature is.
  header_at = local_header_near(s.in, s.first_read);
  s.first_read = -1;
  char first = 0;
  const zip_int64_t got = zip_fread(f, &first, 1);
  if (got < 0) why = reading_failure(zip_file_get_error(f));
  zip_fclose(f);
  if (got < 0 || header_at < 0) {
    if (header_at < 0) why = "libzip read no local header";
    return false;
  }
  // A member with no bytes is not read: its bytes begin after its header.
  data_at = s.first_read >= 0 ? s.first_read : header_at;
  return true;
}

std::string zip_archive::whole_name(long long header_at, const zip_member& m) {
  bounded_reader& in = state_->in;
  unsigned char length[2] = {};
  if (!in.holds(header_at + 26, 2) || !in.seek(header_at + 26) || !in.read(length, 2)) return m.name;
  const std::size_t n = length[0] | (std::size_t{length[1]} << 8);
  std::string name(n, '\0');
  if (!in.holds(header_at + 30, static_cast<long long>(n)) || !in.seek(header_at + 30) ||
      !in.read(reinterpret_cast<unsigned char*>(name.data()), n))
    return m.name;
  return name;
}

bool zip_archive::read_all(long long i, const zip_member& m, member_bytes& sink, std::string& why) {
  zip_file_t* f = zip_fopen_index(state_->archive, static_cast<zip_uint64_t>(i), 0);
  if (f == nullptr) {
    why = zip_strerror(state_->archive);
    return false;
  }
  std::vector<char> chunk(64 * 1024);
  bool good = true;
  for (;;) {
    const zip_int64_t got = zip_fread(f, chunk.data(), chunk.size());
    if (got < 0) {
      // libzip checks the CRC-32 at the end of the bytes, before their count.
      const bool short_count = zip_error_code_zip(zip_file_get_error(f)) == ZIP_ER_CRC && sink.size() < m.size;
      why = short_count ? "its bytes are cut short" : reading_failure(zip_file_get_error(f));
      good = false;
      break;
    }
    if (got == 0) break;
    if (!sink.append(chunk.data(), static_cast<std::size_t>(got))) {
      why = sink.size() + got > m.size ? "it inflates to more than the " + std::to_string(m.size) + " bytes it declares"
                                       : "its bytes could not be kept: " + system_reason(errno);
      good = false;
      break;
    }
  }
  zip_fclose(f);
  if (good && sink.size() != m.size) {
    why = "its bytes are cut short";
    good = false;
  }
  return good;
}
