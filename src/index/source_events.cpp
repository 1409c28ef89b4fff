#include "index/source_events.hpp"

#include <cerrno>

#include "index/miptex_index.hpp"
#include "index/read_context.hpp"
#include "index/readers.hpp"
#include "index/source_folder.hpp"
#include "utility/file_streams.hpp"
#include "utility/howmany.hpp"
#include "utility/messages.hpp"
#include "utility/workers.hpp"

source_events::source_events() = default;
source_events::~source_events() = default;
source_events::source_events(source_events&&) noexcept = default;
source_events& source_events::operator=(source_events&&) noexcept = default;

void source_events::add(kind what, const miptex_id& id, int32 offset, bool palette, std::size_t mark) {
  events_.push_back({what, static_cast<std::size_t>(log_.tellp()), id, offset, palette, mark});
  if (what == kind::take || what == kind::take_palette) ++takes_;
}

source_events miptex_index::record_file(const char* name) {
  source_events events;
  miptex_index recorder;
  try {
    input_file in;
    if (!in.open(name)) throw failure(could_not_open(name, errno));
    events.opened = true;
    // The kind follows the file part of the name, which the full name keeps
    // as given.
    events.identified = recorder.read_contents(in, name, name, 0, events.log(), &events);
  } catch (const failure& f) {
    events.error = f.what();
  } catch (const read_serially&) {
    source_events again;
    again.serial_only = true;
    return again;
  }
  return events;
}

void miptex_index::visit_again(const char* name, std::unique_ptr<input_file>& file, const miptex_id& id,
                               int32 offset, bool palette) {
  if (file == nullptr) {
    file = std::make_unique<input_file>();
    if (!file->open(name)) throw failure(could_not_open(name, errno));
  }
  bounded_reader whole(*file, 0, file->size());
  whole.stream().clear();
  if (!whole.seek(offset)) throw failure("Could not read miptexture.");
  miptex m(whole, palette);
  // The file changed since its worker read it.
  if (!m.is_valid() || static_cast<miptex_id>(m) != id) throw failure("Could not read miptexture.");
  (*visitor_)(std::move(m));
}

bool miptex_index::replay(const char* name, source_events& events, std::ostream& log) {
  if (events.serial_only) return read_file(name, log);
  if (!events.opened) throw failure(*events.error);
  int n = 0;
  if (!files_.add(name, n)) {
    log << files_[n] << " already visited.\n";
    return true;
  }
  log << "Analyzing file " << files_[n] << " :\n";
  const std::string text = events.text();
  std::size_t printed = 0;
  std::vector<std::size_t> size_after{map_.size()};  // the catalogue's size after each take
  std::unique_ptr<input_file> again;                  // the source, for a visitor's pixels
  using kind = source_events::kind;
  read_context lines(*this, n, 0, nullptr);  // says what the catalogue took
  for (const source_events::event& e : events.events()) {
    log.write(text.data() + printed, static_cast<std::streamsize>(e.text_at - printed));
    printed = e.text_at;
    switch (e.what) {
      case kind::take:
        if (insert(e.id, location(n, e.offset)) && visitor_ != nullptr) visit_again(name, again, e.id, e.offset, e.palette);
        size_after.push_back(map_.size());
        break;
      case kind::take_palette:
        record(std::move(*events.palette_bytes), e.id, location(n, e.offset));
        size_after.push_back(map_.size());
        break;
      case kind::found_textures: lines.say_found(log, size_after[e.mark]); break;
      case kind::found_palette: lines.say_found_palette(log, size_after[e.mark]); break;
      case kind::palette_file: lines.say_palette_file(log, size_after[e.mark]); break;
      case kind::no_source: files_.scratch(); break;
      case kind::merge_idx: merge(*events.idx, log); break;
    }
  }
  log.write(text.data() + printed, static_cast<std::streamsize>(text.size() - printed));
  if (events.error) throw failure(*events.error);
  return events.identified;
}

bool read_sources_in_order(miptex_index& index, const std::vector<const char*>& names, std::ostream& log,
                           unsigned workers) {
  if (workers <= 1) {
    bool read_all = true;
    for (const char* name : names) read_all = read_source(index, name, log) && read_all;
    return read_all;
  }
  // Every read the names stand for, a folder's files in their order; a
  // folder with none stands for its line.
  struct read_item {
    source_entry entry;
    const char* empty_folder = nullptr;
  };
  std::vector<read_item> items;
  for (const char* name : names) {
    std::vector<source_entry> entries = source_entries(name);
    if (entries.empty()) items.push_back({{}, name});
    for (source_entry& e : entries) items.push_back({std::move(e), nullptr});
  }
  ordered_plan plan;
  plan.tasks = items.size();
  plan.workers = workers;
  // Each source waiting holds its log and a few bytes for every miptexture
  // it met.
  plan.ahead = 2 * static_cast<std::size_t>(workers);
  bool read_all = true;
  run_in_order<source_events>(
      plan,
      [&](std::size_t i) {
        const read_item& item = items[i];
        return item.empty_folder != nullptr || !item.entry.error.empty() ? source_events()
                                                                          : miptex_index::record_file(item.entry.name.c_str());
      },
      [&](std::size_t i, source_events& events) {
        const read_item& item = items[i];
        if (item.empty_folder != nullptr) {
          say_no_file_to_read(item.empty_folder, log);
          return true;
        }
        try {
          if (!item.entry.error.empty()) throw failure(item.entry.error);
          index.replay(item.entry.name.c_str(), events, log);
        } catch (const failure& f) {
          log << "File error: " << f.what() << "\n";
          read_all = false;
        }
        return true;
      });
  return read_all;
}
