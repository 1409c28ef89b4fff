/*
 * Carries out one command line: the constructor turns the arguments into a command or a parse
 * error, and run() sends the command's output through a run_log. The -list, -wad2, -idx and -png
 * commands read their sources into the shared index and write from it, the last three claiming
 * their output's name first. The -dst, -bsp and -check commands read argv[2] as the index, then
 * work through the files from argv[3] on. Failures are gathered in `errors` rather than thrown, so
 * a command can go on after a bad source. log_ is set only while run() is active, and the summary
 * and progress steps depend on it.
 */
#include "texcairn/indexer.hpp"

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <map>
#include <memory>

#include "bsp-dst/dst.hpp"
#include "gallery/gallery.hpp"
#include "texcairn/totals.hpp"
#include "index/numbered_view.hpp"
#include "index/source_events.hpp"
#include "index/source_folder.hpp"
#include "index/source_kind.hpp"
#include "index/wad2_writer.hpp"
#include "texcairn/conversions.hpp"
#include "texcairn/run_log.hpp"
#include "texcairn/summary.hpp"
#include "texcairn/usage.hpp"
#include "utility/howmany.hpp"
#include "utility/file_streams.hpp"
#include "utility/messages.hpp"
#include "utility/names.hpp"
#include "utility/progress.hpp"
#include "utility/workers.hpp"

namespace {

// smallest_argc counts the program's name and the option itself, after any leading -q is removed:
// 4 for -wad2 means program, option, output and at least one source.
struct option {
  const char* text;
  indexer::command_code code;
  int smallest_argc;
};

constexpr option options[] = {
    {"-list", indexer::list_command, 3}, {"-wad2", indexer::wad2_command, 4}, {"-idx", indexer::idx_command, 4},
    {"-dst", indexer::dst_command, 4},   {"-bsp", indexer::bsp_command, 4},    {"-png", indexer::png_command, 4},
    {"-check", indexer::check_command, 4}, {"--help", indexer::help_command, 2}, {"-h", indexer::help_command, 2},    {"--version", indexer::version_command, 2},
};

// Why an output could not be written whole and put in place.
std::string not_written(const char* kind, const char* name, int err) {
  return std::string("Could not write ") + kind + " file " + name + ": " + system_reason(err);
}

// An output that this program could not read back is not made: an index
// or a WAD2 is told by its extension, as every source is.
bool refuse_unreadable_name(std::ostream& out, const char* name, const char* extension, const char* kind) {
  // True means refused. Only the message is written here; the caller has to set `errors` itself.
  if (has_extension(name, extension)) return false;
  out << "Error: File " << name << " was not made: the name of " << kind << " must end in " << extension
      << " for it to be read back.\n";
  return true;
}

}  // namespace

// An argv[1] that matches no row of `options` leaves command and parse_error at their initial
// values.
indexer::indexer(int count, char** arguments) : argc(count), argv(arguments, arguments + count) {
  // -q before the command, and the command is parsed as without it.
  if (argc > 1 && equal_ignoring_case(argv[1], "-q")) {
    quiet = true;
    // Erasing -q keeps the fixed positions used everywhere else: "prog -q -list a.wad" becomes
    // argc 3 with -list in argv[1] and the first source in argv[2]. A -q further along stays an
    // ordinary argument.
    argv.erase(argv.begin() + 1);
    --argc;
  }
  // Also reached by -q alone, which leaves argc at 1.
  if (argc <= 1) {
    parse_error = no_option;
    return;
  }
  for (const option& o : options) {
    if (!equal_ignoring_case(argv[1], o.text)) continue;
    if (argc >= o.smallest_argc)
      command = o.code;
    else
      parse_error = too_few_parameters;
    return;
  }
}

void indexer::explain(std::ostream& out) const {
  out << "Option parsing failed: ";
  switch (parse_error) {
    case no_option: out << "No option specified."; break;
    // argv[1] exists here, because an argc of 1 or less has already ended as no_option.
    case unknown_option: out << "Unknown option " << argv[1] << "."; break;
    default: out << "Too few parameters."; break;
  }
  out << refusal_usage();
}

// The version line comes first whatever -q says. Otherwise -q removes the banner only when
// is_valid() holds and the command is not help, so a refused command line still shows it.
const char* indexer::opening() const {
  if (asks_version()) return version_line;
  return quiet && is_valid() && command != help_command ? "" : banner;
}

void indexer::run(std::ostream& destination) {
  run_log lines(destination, quiet);
  std::ostream out(&lines);
  // log_ points to a local object, so it has to be cleared before this method returns.
  log_ = &lines;
  if (command == help_command) lines.pass_everything(true);  // asked for, so never quiet
  switch (command) {
    case list_command: print_list(out); break;
    case wad2_command: make_wad2(out); break;
    case idx_command: make_idx(out); break;
    case dst_command: bsp_dst(out, true); break;
    case bsp_command: bsp_dst(out, false); break;
    case check_command: check_dsts(out); break;
    case png_command: make_png(out); break;
    case help_command: out << help_text(); break;
    default: break;  // --version: the version line is all
  }
  // Flushed before lines.failed() is asked, so that a failure in the last lines counts too.
  out.flush();
  log_ = nullptr;
  // The commands write to `out`, not to `destination`, so a failed write is passed on here for the
  // caller to see in its own stream.
  if (lines.failed()) destination.setstate(std::ios::badbit);
}

void indexer::report(std::ostream& out, const char* prefix, const std::string& what) {
  out << prefix << what << "\n";
  errors = true;
}

// `first` is the position in argv of the first source: 2 for -list, 3 for the commands that name
// an output before their sources.
void indexer::read_sources(int first, std::ostream& out) {
  const std::vector<const char*> names(argv.begin() + first, argv.end());
  start_progress(names, true);
  // A failure is only recorded. The caller goes on and lists or writes what the other sources
  // gave.
  if (!read_sources_in_order(index, names, out, worker_count(), &intake)) errors = true;
  // A source named on the command line that was read as nothing fails as a
  // missing one does.
  if (intake.unidentified_named > 0) errors = true;
  end_progress(out);
}

void indexer::summarise(std::ostream& out) const { write_summary(out, log_->tally(), intake); }

void indexer::print_list(std::ostream& out) {
  read_sources(2, out);
  summarise(out);
  log_->pass_everything(true);  // the listing is what was asked for
  write_text(numbered_view(index), out);
}

void indexer::make_wad2(std::ostream& out) {
  out << "Making WAD2: " << argv[2] << "\n";
  if (refuse_unreadable_name(out, argv[2], ".wad", "a WAD2 file")) {
    errors = true;
    return;
  }
  std::unique_ptr<wad2_writer> made;
  try {
    // Made before the sources are read, so a name that cannot be created ends the command before
    // that work starts.
    made = std::make_unique<wad2_writer>(argv[2]);
  } catch (const failure& f) {
    return report(out, "Error: ", f.what());
  }
  // The plain pointer is taken before the move empties `made`. It stays usable only as long as the
  // index keeps this visitor, and finish() and lumps() are called through it after the reading.
  wad2_writer* writer = made.get();
  index.set_visitor(std::move(made));  // the index owns the writer from here on
  read_sources(3, out);
  summarise(out);
  // The file is complete, on disk and named before "Done." is said.
  if (const int err = writer->finish()) {
    // Told as a file that could not be created, the same message as for a name already taken at
    // the start, rather than as a failed write.
    if (err == EEXIST)  // the name appeared while the sources were read
      return report(out, "Error: ", not_created(wad2_writer::subject(argv[2]), err));
    return report(out, "Error: ", not_written("WAD2", argv[2], err));
  }
  out << howmany("Wrote % lump(s) to ", static_cast<long long>(writer->lumps()));
  out << argv[2] << " (" << grouped(size_of(argv[2])) << " bytes).\n";
  out << "Done.\n";
}

void indexer::make_idx(std::ostream& out) {
  out << "Making IDX: " << argv[2] << "\n";
  if (refuse_unreadable_name(out, argv[2], ".idx", "an IDX file")) {
    errors = true;
    return;
  }
  const std::string subject = std::string("File ") + argv[2];
  output_file file;
  if (const int err = file.create(argv[2])) return report(out, "Error: ", not_created(subject, err));
  read_sources(3, out);
  summarise(out);
  // Numbered only after every source is in the index. The same view is written and then counted,
  // so the numbers printed below agree with the file.
  const numbered_view written(index);
  write_idx(written, file);
  const int err = file.publish() ? 0 : file.failed_with();
  if (err == EEXIST)  // the name appeared while the sources were read
    return report(out, "Error: ", not_created(subject, err));
  if (err != 0) return report(out, "Error: ", not_written("IDX", argv[2], err));
  out << howmany("Wrote % entr[y](ies) of ", static_cast<long long>(written.entries().size()));
  out << howmany("% file(s) to ", written.files().count());
  out << argv[2] << " (" << grouped(size_of(argv[2])) << " bytes).\n";
  out << "Done.\n";
}

// Fills two tables. same_file has one entry for each source and gives the first source that is the
// same file: sources a.bsp, b.bsp and a link to a.bsp give 0, 1, 0. levels has one entry for each
// file of the index and gives the source that converts it, or one of the two markers. The index
// must have been read before.
strip_terms indexer::terms_of_run() const {
  strip_terms terms;
  // The sources by the file they are: the first of each file stands for it.
  std::map<std::pair<unsigned long long, unsigned long long>, std::vector<int>> sources_of;
  // Sources are numbered from 0, so source s is argv[s + 3]; results and holders use the same
  // numbers.
  for (int s = 0; s + 3 < argc; ++s) {
    file_key key;
    // A source whose key cannot be read stands for itself.
    int first = s;
    if (key_of_file(argv[s + 3], key)) {
      std::vector<int>& same = sources_of[{key.device, key.inode}];
      if (!same.empty()) first = same.front();
      // Repeats are kept as well, since the search below needs every name under which the file was
      // given.
      same.push_back(s);
    }
    terms.same_file.push_back(first);
  }
  const filelist& files = index.files();
  terms.levels.assign(static_cast<std::size_t>(files.count()), strip_terms::not_converted);
  for (int n = 0; n < files.count(); ++n) {
    file_key key;
    // A name without a file key keeps not_converted, as does a file that is not among the sources.
    if (!key_of_file(files[n], key)) continue;
    const auto found = sources_of.find({key.device, key.inode});
    if (found == sources_of.end()) continue;
    int& level = terms.levels[static_cast<std::size_t>(n)];
    // Holds unless a source name below gives the expected DST. If the index knows b/x.bsp and the
    // same file is given as a/x.bsp and then b/x.bsp, the first name's DST lies elsewhere and the
    // second sets the level to 1.
    level = strip_terms::converted_elsewhere;
    // Restoring looks for the holder's DST beside the index's name for it.
    const std::string beside = get_full_name(destination_name(files[n], true).c_str());
    for (const int s : found->second)
      if (get_full_name(destination_name(argv[s + 3], true).c_str()) == beside) {
        level = s;
        break;
      }
  }
  return terms;
}

// Succeeds only when the reading went well and argv[2] was identified as well. On failure report()
// has already set `errors`, so callers simply return.
bool indexer::read_index(std::ostream& log) {
  log << "Building index.\n";
  bool identified = false;
  // Without its index nothing can be converted: a level stripped against
  // nothing, or a DST with nothing to restore from, would only mislead.
  if (read_sources_in_order(index, {argv[2]}, log, worker_count(), &intake, &identified) && identified) return true;
  report(log, "Error: ",
         std::string("Nothing was converted: the index ") + argv[2] + " could not be read (it must be " +
             readable_kinds() + ", or a folder of them).");
  return false;
}

void indexer::check_dsts(std::ostream& log) {
  if (!read_index(log)) return;
  const std::vector<const char*> sources(argv.begin() + 3, argv.end());
  start_progress(sources, false);
  // meter_ is null when no progress is drawn, which check_in_order accepts.
  const std::vector<conversion_result> results = check_in_order(log, sources, index, worker_count(), meter_.get());
  end_progress(log);
  long long failed = 0;
  // For a check, `converted` means that the DST would restore; no file is made.
  for (const conversion_result& r : results) failed += r.converted ? 0 : 1;
  if (failed > 0) errors = true;
  write_conversion_report(log, results, "Would restore byte for byte:\n", "Would not restore:\n");
  summarise(log);
  log << "\n" << howmany("Checked % DST file(s)", static_cast<long long>(results.size()));
  if (failed == 0)
    log << howmany(": [it](each) would restore byte for byte", static_cast<long long>(results.size()));
  else
    log << ": " << howmany("% would not restore", failed);
  log << "; nothing was written.\n";
  log.flush();
}

void indexer::bsp_dst(std::ostream& log, bool to_dst) {
  if (!read_index(log)) return;
  strip_terms terms;
  // Has to follow read_index(), because it walks the index's files. For -bsp the terms stay empty,
  // and convert_one then sets no source number in them.
  if (to_dst) terms = terms_of_run();
  const std::vector<const char*> sources(argv.begin() + 3, argv.end());
  start_progress(sources, false);
  std::vector<conversion_result> results = convert_in_order(log, sources, to_dst, index, terms, worker_count(), meter_.get());
  end_progress(log);
  // Comes before `errors` and the report are worked out, because it can turn a converted file into
  // a failed one.
  if (to_dst) check_holders(log, results);
  for (const conversion_result& r : results)
    if (!r.converted) errors = true;
  write_conversion_report(log, results, "Successfully converted:\n", "There were errors converting:\n");
  summarise(log);
  log << "\n";
  if (to_dst)
    write_strip_totals(log, results, index.files());
  else
    write_restore_totals(log, results);
  log.flush();
}

// Reading sources moves the meter through log_; conversions advance it themselves as each file is
// taken in its turn, so they pass false. Following both would count a file twice.
void indexer::start_progress(const std::vector<const char*>& names, bool by_sources_read) {
  // Without a drawn meter the sources are not measured and meter_ stays null.
  if (!progress_meter::standard_error().drawn) return;
  const source_totals totals = measure_sources(names);
  meter_ = std::make_unique<progress_meter>(totals.files, totals.bytes);
  if (by_sources_read) log_->follow_sources(meter_.get());
  log_->make_way_for(meter_.get());
}

void indexer::end_progress(std::ostream& out) {
  out.flush();  // the lines go out before the progress line is cleared
  // log_ holds plain pointers to the meter, so both are withdrawn before reset() destroys it. This
  // works equally when no meter was started.
  log_->follow_sources(nullptr);
  log_->make_way_for(nullptr);
  meter_.reset();
}

// Finds DSTs that were written but rely on a level whose own DST was not, and counts them as
// failed.
void indexer::check_holders(std::ostream& log, std::vector<conversion_result>& results) {
  bool said = false;
  for (std::size_t k = 0; k < results.size(); ++k) {
    conversion_result& r = results[k];
    if (!r.written) continue;
    for (const int holder : r.section.stripped.holders) {
      // `written` is tested and only `converted` is changed, so the outcome does not depend on the
      // order of the files, and a file failed here does not fail those that rely on it. Each
      // missing holder gets its own line.
      if (results[static_cast<std::size_t>(holder)].written) continue;
      const char* level = argv[static_cast<std::size_t>(holder) + 3];
      log << "Error: " << destination_name(argv[k + 3], true) << " needs miptextures kept whole in " << level
          << ", whose DST was not written: keep " << level << " to restore it.\n";
      r.converted = false;
      errors = said = true;
    }
  }
  if (said) log << "\n";
}

// results[k] belongs to argv[k + 3], so the results must be in the order of the sources, one for
// each. A title appears only above a list that is not empty.
void indexer::write_conversion_report(std::ostream& log, const std::vector<conversion_result>& results,
                                      const char* successes_title, const char* failures_title) const {
  const auto successes = std::count_if(results.begin(), results.end(), [](const auto& r) { return r.converted; });
  const auto failures = static_cast<long long>(results.size()) - successes;
  if (successes > 0) {
    log << successes_title;
    for (std::size_t k = 0; k < results.size(); ++k)
      if (results[k].converted) log << "  " << argv[k + 3] << "\n";
  }
  if (successes > 0 && failures > 0) {
    log << "\n";
    log.flush();
  }
  if (failures > 0) {
    log << failures_title;
    for (std::size_t k = 0; k < results.size(); ++k)
      if (!results[k].converted) log << "  " << argv[k + 3] << "\n";
  }
}

void indexer::make_png(std::ostream& out) {
  out << "Making pictures: " << argv[2] << "\n";
  const std::string subject = std::string("Folder ") + argv[2];
  // The folder is staged before any source is read, so that a name that
  // cannot be made is known at once; what is staged is removed unless it is
  // put in place whole.
  staged_folder folder;
  if (const int err = folder.begin(argv[2])) return report(out, "Error: ", not_created(subject, err));
  // A run ended by SIGKILL or a loss of power could not remove its hidden
  // folder; nothing here may, but the user is told where it lies.
  for (const std::string& left : folder.left_by_ended_runs())
    out << "Note: " << left << " was left by a run that ended before it could remove it.\n";
  read_sources(3, out);
  summarise(out);
  // The pictures go into the staged folder; argv[2] does not get its name until commit().
  const gallery_result written = write_gallery(numbered_view(index), folder, argv[2], {argv.begin() + 3, argv.end()});
  if (written.refused) report(out, "Process error: ", written.refused->what());
  for (const failure& f : written.errors) report(out, "Error: ", f.what());
  // Leaving without commit() gives up the whole gallery, even the pictures already made.
  if (!written.complete()) return;
  if (const int err = folder.commit()) return report(out, "Error: ", not_created(subject, err));
  out << howmany("Wrote % picture(s).\n", written.pictures);
  // The full path is printed, so it can be opened from any working folder.
  out << "Open " << (std::filesystem::path(get_full_name(argv[2])) / "index.html").string()
      << " to browse them.\n";
  out << "Done.\n";
}
