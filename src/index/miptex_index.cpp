#include "index/miptex_index.hpp"

#include <cerrno>
#include <string>

#include "index/member_cache.hpp"
#include "index/member_name.hpp"
#include "index/read_context.hpp"
#include "index/readers.hpp"
#include "index/source_kind.hpp"
#include "utility/file_streams.hpp"

miptex_index::miptex_index() = default;

miptex_index::~miptex_index() = default;

std::unique_ptr<miptex_visitor> miptex_index::set_visitor(std::unique_ptr<miptex_visitor> visitor) {
  std::swap(visitor_, visitor);
  return visitor;
}

bool miptex_index::insert(const miptex_id& id, const location& at) {
  // try_emplace allocates no node for an identity already recorded, which
  // most are once a second copy of a collection is read.
  return map_.try_emplace(id, at).second;
}

bool miptex_index::record(miptex m, const miptex_id& id, const location& at) {
  const bool fresh = insert(id, at);
  if (fresh && visitor_ != nullptr) (*visitor_)(std::move(m));
  return fresh;
}

bool miptex_index::read_file(const char* name, std::ostream& log) {
  input_file in;
  if (!in.open(name)) throw failure(could_not_open(name, errno));
  int n = 0;
  if (!files_.add(name, n)) {
    log << files_[n] << " already visited.\n";
    return true;
  }
  const std::string full = files_[n];
  log << "Analyzing file " << full << " :\n";
  read_context context(*this, n, in.size(), &in);
  // Without a visitor no pixels are read: directories and headers only.
  if (visitor_ == nullptr) in.read_small(true);
  bounded_reader whole(in, 0, in.size());
  bool identified = true;
  switch (kind_of(full.c_str())) {
    case source_kind::bsp: identified = read_bsp(context, whole, log); break;
    case source_kind::pak: identified = read_pak(context, whole, log, 1, full); break;
    case source_kind::zip: read_zip(context, whole, log, 1, full); break;
    case source_kind::wad2: identified = read_wad2(context, whole, log); break;
    case source_kind::palette: read_palette_file(context, whole, log); break;
    case source_kind::idx: {
      files_.scratch();  // an IDX is no source itself: the files it names take its place
      const std::optional<idx_contents> idx = ::read_idx(whole, log);
      if (idx) merge(*idx, log);
      identified = idx.has_value();
      break;
    }
    default:
      log << "Can't identify file type for " << name;
      files_.scratch();
      identified = false;
  }
  log << "\n";
  return identified;
}

outcome miptex_index::get(const miptex_id& id, miptex& out) const {
  const auto found = map_.find(id);
  if (found == map_.end()) return failure("Miptexture is not in the index.");
  const char* name = files_[found->second.file];
  std::istream* in = nullptr;
  if (is_member_name(name)) {
    in = members().open(name);
    if (in == nullptr) return failure(std::string("Could not inflate the archive member ") + name);
  } else {
    in = cached_.open(name);
    if (in == nullptr) return failure(std::string("Could not open ") + name + ": " + system_reason(errno) + ".");
  }
  in->clear();
  in->seekg(found->second.offset);
  try {
    miptex m(*in, id == miptex_id::palette_id);
    if (!m.is_valid()) return failure("No valid miptexture where the index says.");
    if (static_cast<miptex_id>(m) != id) return failure("Another miptexture lies where the index says.");
    out = std::move(m);
    return {};
  } catch (const failure& f) {
    return f;
  }
}

member_cache& miptex_index::members() const {
  if (members_ == nullptr) members_ = std::make_unique<member_cache>();
  return *members_;
}

void miptex_index::recheck_cached_files() const {
  cached_.recheck();
  if (members_ != nullptr) members_->recheck();
}

std::istream* miptex_index::open_to_read(const char* name, input_file& file, long long& size) const {
  if (!is_member_name(name)) {
    const bool opened = file.open(name);
    size = opened ? file.size() : -1;
    return &file;
  }
  std::istream* member = members().open(name);
  size = member != nullptr ? stream_length(*member) : -1;
  return member;
}
