// Every kind of source read in its turn and read through the recording of
// the workers (taken in afterwards in command-line order) gives the same
// log bytes, catalogue, file list and visited textures.  The recording is
// asked for with two and with five workers, whatever the processors of the
// machine: its path does not depend on them.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "hostile_cases.hpp"
#include "intake_support.hpp"
#include "index/miptex_index.hpp"
#include "index/numbered_view.hpp"
#include "index/source_events.hpp"
#include "support.hpp"
#include "zip_builder.hpp"
#include "zip_support.hpp"


namespace {

using build::bytes;
using zipfix::entry;

void expect_same_intake(const std::vector<const char*>& names) {
  for (const bool visit : {false, true}) {
    const intake::result direct = intake::read_with(names, 1, visit);
    for (const unsigned workers : {2u, 5u}) {
      SCOPED_TRACE(std::to_string(workers) + " workers" + (visit ? ", visited" : ""));
      const intake::result recorded = intake::read_with(names, workers, visit);
      EXPECT_EQ(recorded.log, direct.log);
      EXPECT_EQ(recorded.read_all, direct.read_all);
      EXPECT_EQ(recorded.identified, direct.identified);
      EXPECT_EQ(recorded.files, direct.files);
      EXPECT_TRUE(recorded.entries == direct.entries) << "the catalogues differ";
      EXPECT_TRUE(recorded.visited == direct.visited) << "the visited textures differ";
    }
  }
}

bytes other_wad() {
  return build::wad2({build::texture_lump("metal", 16, 16, 9), build::texture_lump("wall", 16, 16, 1)});
}

// Archives of every kind, in each other, and members the catalogue holds
// already: an archive twice in a PAK (libzip refuses a ZIP that holds one
// name twice).
std::vector<std::pair<std::string, bytes>> good_sources() {
  const bytes level = hostile::level(), wad = hostile::wad(), palette = build::palette();
  const bytes deflated = build::zip({entry("maps/a.bsp", level), entry("t.wad", other_wad()),
                                     entry("gfx/palette.lmp", palette), entry("u.wad", wad)});
  const bytes stored = build::zip({entry("maps/a.bsp", level, 0), entry("t.wad", wad, 0)});
  const bytes pak = build::pak({{"maps/a.bsp", level}, {"t.wad", wad}, {"palette.lmp", palette}});
  build::zip_entry refused = entry("big.wad", other_wad());
  refused.declared = 1LL << 30;
  return {
      {"a.bsp", level},
      {"t.wad", wad},
      {"palette.lmp", palette},
      {"p.pak", pak},
      {"nested.pak", build::pak({{"inner.pak", pak}, {"o.wad", other_wad()}})},
      {"d.zip", deflated},
      {"s.pk3", stored},
      {"zips.pak", build::pak({{"x.zip", deflated}, {"x.zip", deflated}, {"s.pk3", stored}})},
      {"in.zip", build::zip({entry("inner.zip", deflated), entry("inner.pak", pak), entry("s.pk3", stored, 0)})},
      {"budget.zip", build::zip({entry("a.wad", wad), refused, entry("b.wad", other_wad())})},
  };
}

TEST(RecordedSources, EveryKindOfSourceReadsAsInItsTurn) {
  support::scratch_folder here;
  std::vector<std::string> names;
  for (const auto& [name, data] : good_sources()) {
    support::write_file(here.full(name), data);
    names.push_back(name);
  }
  // An IDX of the archives names their deflated members: read before them,
  // it makes them members the catalogue already holds.
  {
    miptex_index index;
    std::ostringstream unheard;
    for (const char* name : {"d.zip", "zips.pak", "budget.zip"}) index.read_file(name, unheard);
    std::ofstream idx("m.idx", std::ios::binary);
    write_idx(numbered_view(index), idx);
  }
  std::vector<const char*> all;
  for (const std::string& n : names) all.push_back(n.c_str());
  for (const auto& [what, sources] : std::vector<std::pair<const char*, std::vector<const char*>>>{
           {"each kind", all},
           {"an IDX of the members first", {"m.idx", "d.zip", "zips.pak", "budget.zip", "in.zip"}},
           {"the folder, and its files again", {".", "a.bsp", "d.zip"}},
       }) {
    SCOPED_TRACE(what);
    expect_same_intake(sources);
  }
}

TEST(RecordedSources, EveryHostileSourceReadsAsInItsTurn) {
  for (const auto& table : {hostile::bsp_cases(), hostile::pak_cases(), hostile::wad2_cases(), hostile::idx_cases(),
                            hostile::palette_cases()}) {
    for (const hostile::hostile_case& c : table) {
      SCOPED_TRACE(c.input);
      support::scratch_folder here;
      std::vector<const char*> names;
      for (const auto& [name, data] : c.files) {
        std::filesystem::create_directories(std::filesystem::path(here.full(name)).parent_path());
        support::write_file(here.full(name), data);
        names.push_back(name.c_str());
      }
      names.push_back(".");
      expect_same_intake(names);
    }
  }
}

// A worker marks the takes of identities the catalogue held when its batch
// began; taking the record in then looks none of them up, and gives what
// reading the source in its turn gives, visited textures included.
TEST(RecordedSources, TakesMarkedAsHeldReadAsInTheirTurn) {
  support::scratch_folder here;
  const bytes first = build::wad2({build::texture_lump("metal", 16, 16, 9), build::texture_lump("sky", 8, 8, 3)});
  const bytes later = build::wad2({build::texture_lump("sky", 8, 8, 3), build::texture_lump("metal", 16, 16, 9),
                                   build::texture_lump("wall", 16, 16, 1)});
  support::write_file(here.full("first.wad"), first);
  support::write_file(here.full("later.wad"), later);
  support::write_file(here.full("later.zip"), build::zip({entry("later.wad", later), entry("first.wad", first)}));
  for (const char* source : {"later.wad", "later.zip"}) {
    for (const bool visit : {false, true}) {
      SCOPED_TRACE(std::string(source) + (visit ? ", visited" : ""));
      intake::result direct, recorded;
      for (intake::result* r : {&direct, &recorded}) {
        miptex_index index;
        if (visit) index.set_visitor(std::make_unique<intake::kept_textures>(r->visited));
        std::ostringstream log;
        index.read_file("first.wad", log);
        if (r == &direct) {
          r->identified = index.read_file(source, log);
        } else {
          source_events events = miptex_index::record_file(source, visit);
          events.mark_held(held_ids(index.entries()));
          const auto& all = events.events();
          EXPECT_EQ(std::count_if(all.begin(), all.end(), [](const auto& e) { return e.held; }),
                    std::string(source) == "later.wad" ? 2 : 4);
          r->identified = index.replay(source, events, log);
        }
        r->log = log.str();
        for (int k = 0; k < index.files().count(); ++k) r->files.push_back(index.files()[k]);
        r->entries.assign(index.entries().begin(), index.entries().end());
      }
      EXPECT_EQ(recorded.log, direct.log);
      EXPECT_EQ(recorded, direct);
    }
  }
}

// The snapshot the workers look in holds exactly the catalogue's
// identities, as its order tells them apart: the bytes after a name's end
// are not the name's, and a size of its own makes another identity.
TEST(RecordedSources, ASnapshotHoldsTheCatalogueAsItsOrderTellsIt) {
  auto id_of = [](const std::string& name, int32 width, char after_end) {
    miptex_id id{};
    std::fill(std::begin(id.name), std::end(id.name), after_end);
    std::copy(name.begin(), name.end(), id.name);
    id.name[name.size()] = '\0';
    id.width = width;
    id.height = 16;
    return id;
  };
  std::map<miptex_id, location> catalogue;
  for (int k = 0; k < 1000; ++k) catalogue.emplace(id_of("t" + std::to_string(k), 16, '\0'), location(k, 0));
  const held_ids held(catalogue);
  for (int k = 0; k < 1000; ++k) {
    const std::string name = "t" + std::to_string(k);
    EXPECT_TRUE(held.holds(id_of(name, 16, 'x'))) << name;
    EXPECT_FALSE(held.holds(id_of(name, 32, '\0'))) << name;
    EXPECT_FALSE(held.holds(id_of("u" + std::to_string(k), 16, '\0'))) << name;
  }
  EXPECT_FALSE(held_ids({}).holds(id_of("t1", 16, '\0')));
}

}  // namespace
