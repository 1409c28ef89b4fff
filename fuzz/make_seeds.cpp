// Writes the built-in starting inputs of every fuzz target into FOLDER/<target>/
// and the fixed index of the conversion targets into FOLDER/index.wad.  The
// seeds are small, well-formed files and a few typical damages of each kind;
// make_corpora adds pieces of real data beside them.
#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <vector>

#include "../tests/builders.hpp"
#include "../tests/zip_builder.hpp"
#include "fixture.hpp"

namespace {

std::string folder;
int written = 0;

// `folder` must be set before the first call. The result of mkdir is ignored, since every seed
// after a target's first finds the folder there already; a folder that really could not be made
// shows up as a failing fopen. A name used twice for one target overwrites the earlier seed.
void seed(const std::string& target, const std::string& name, const build::bytes& data) {
  const std::string dir = folder + "/" + target;
  ::mkdir(dir.c_str(), 0755);
  const std::string path = dir + "/" + name;
  std::FILE* f = std::fopen(path.c_str(), "wb");
  // fclose is tested too, because buffered bytes may reach the disk only then, and a full disk
  // would otherwise leave a short seed that counts as written.
  if (f == nullptr || std::fwrite(data.data(), 1, data.size(), f) != data.size() || std::fclose(f) != 0) {
    std::perror(path.c_str());
    std::exit(1);
  }
  ++written;
}

// Callers pass `size() - n`. Should a file be shorter than n, the subtraction wraps to a huge
// value and min leaves the bytes whole instead of growing them.
build::bytes cut(build::bytes b, std::size_t keep) {
  b.resize(std::min(keep, b.size()));
  return b;
}

// Method 8 is deflate and 0 is stored, the two forms the ZIP target fetches by different paths.
build::zip_entry member(const std::string& name, const build::bytes& data, int method = 8) {
  build::zip_entry e;
  e.name = name;
  e.data = data;
  e.method = method;
  return e;
}

// ZIP archives of every form read, and of the damages that are refused.
void zip_seeds(const build::bytes& level, const build::bytes& wad, const build::bytes& pak) {
  const std::vector<build::zip_entry> both = {member("maps/e1m1.bsp", level), member("textures/t.wad", wad, 0),
                                              member("gfx/palette.lmp", build::palette()), member("readme.txt", {'h'})};
  build::zip_options forced, commented;
  forced.zip64 = true;
  commented.comment = "a comment";
  const build::bytes deflated = build::zip(both);
  seed("fuzz_zip", "pk3", deflated);
  seed("fuzz_zip", "stored", build::zip({member("maps/e1m1.bsp", level, 0), member("b.wad", wad, 0)}));
  seed("fuzz_zip", "zip64", build::zip(both, forced));
  seed("fuzz_zip", "comment", build::zip(both, commented));
  // Works on a copy, because `both` is needed again without descriptors for the PAK seed at the
  // end.
  std::vector<build::zip_entry> described = both;
  for (auto& e : described) e.descriptor = true;
  seed("fuzz_zip", "descriptors", build::zip(described));
  seed("fuzz_zip", "empty", build::zip({}));
  seed("fuzz_zip", "pak-inside", build::zip({member("pak0.pak", pak), member("stored.pak", pak, 0)}));
  seed("fuzz_zip", "zip-inside", build::zip({member("in.pk3", deflated), member("in.zip", deflated, 0)}));
  build::zip_entry odd = member("maps/e1m1.bsp", level);
  // Neither 0 nor 8, the methods given to the other members.
  odd.method = 12;
  build::zip_entry locked = member("maps/e1m2.bsp", level);
  locked.encrypted = true;
  build::zip_entry flipped = member("maps/e1m3.bsp", level);
  flipped.crc_flip = 4;
  build::zip_entry lying = member("t.wad", wad);
  lying.declared = 100;
  // The four altered members come first and a well-formed one last, so the input also covers what
  // happens to a good member after refused ones.
  seed("fuzz_zip", "refused-members", build::zip({odd, locked, flipped, lying, member("a.wad", wad)}));
  // The end record of a ZIP without a comment takes 22 bytes, so cutting 30 removes it and the
  // last 8 bytes of the central directory before it.
  seed("fuzz_zip", "cut", cut(deflated, deflated.size() - 30));
  // Goes to the PAK target: this is the reverse nesting of "pak-inside", with archives as members
  // of a PAK.
  seed("fuzz_pak", "zip-inside", build::pak({{"maps.zip", deflated}, {"stored.pk3", build::zip(both, forced)}}));
}

// Serves as a level seed by itself and as a member of the ZIP and PAK seeds, so the same mix of
// slots is met through each kind of container.
build::bytes levels_of_textures() {
  build::bsp level;
  // "wall" as indexed, "floor" with other pixels, a texture the index lacks,
  // an empty slot and one invalid record.
  level.slots = {build::miptex_record("wall", 16, 16, 1), build::miptex_record("floor", 32, 16, 9),
                 build::miptex_record("lava1", 16, 8, 5), {}, build::miptex_record("odd", 7, 8, 6)};
  return level.build();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_seeds FOLDER\n");
    return 2;
  }
  // Only the last component is created, so the parent must exist; if it does not, opening
  // index.wad below fails and ends the run with 1.
  folder = argv[1];
  ::mkdir(folder.c_str(), 0755);

  // The same bytes that fixed_index() reads in the conversion targets, so the textures of the
  // level seeds can be matched against them.
  const build::bytes index = fuzz::index_wad();
  {
    std::FILE* f = std::fopen((folder + "/index.wad").c_str(), "wb");
    if (f == nullptr || std::fwrite(index.data(), 1, index.size(), f) != index.size() || std::fclose(f) != 0)
      return 1;
  }

  // BSP levels.
  build::bsp plain;
  // Each record repeats the name, size and last argument of a lump in index_wad(). A change to one
  // side alone would stop these textures from matching the index.
  plain.slots = {build::miptex_record("wall", 16, 16, 1), build::miptex_record("sky4", 64, 32, 4), {},
                 build::miptex_record("+0button", 8, 8, 3)};
  build::bsp shared = plain;
  build::bsp no_lump;
  build::bsp external;  // a record whose pixels live in an outside WAD: all four offsets 0
  build::bytes header_only = build::miptex_record("ext", 16, 16, 1);
  // A record starts with 16 bytes of name and two 4-byte sizes, so the four offsets fill bytes 24
  // to 39. Cutting at 40 drops all pixels.
  header_only.resize(40);
  for (std::size_t i = 24; i < 40; ++i) header_only[i] = 0;
  external.slots = {header_only, build::miptex_record("wall", 16, 16, 1)};
  build::bsp version30 = plain;
  version30.version = 30;
  build::bsp padded = plain;
  padded.trailing = {0, 0};
  // The last entry keeps 400 bytes: the 124 of the header survive whole, while the directory
  // points at bodies beyond the new end.
  const build::bytes bsp_seeds[] = {plain.build(), levels_of_textures(), no_lump.build(), external.build(),
                                    version30.build(), padded.build(), cut(plain.build(), 400)};
  int n = 0;
  // Names come from the position in the array, level0 to level6, so an entry inserted in the
  // middle renames the seeds after it.
  for (const auto& b : bsp_seeds) {
    seed("fuzz_bsp", "level" + std::to_string(n), b);
    seed("fuzz_strip", "level" + std::to_string(n), b);
    ++n;
  }
  // BSP2 and 2PSB levels, and BSPX blocks after the last lump: well-formed
  // ones of every shape the map tools write, and the forms that are refused.
  {
    build::bsp bsp2 = plain;
    bsp2.version = 0x32505342;  // "BSP2"
    build::bsp psb = plain;
    psb.version = 0x42535032;  // "2PSB"
    psb.lumps[0].push_back('}');  // the last lump ends off a multiple of 4
    const build::bspx_block lit{{{"RGBLIGHTING", build::bytes(48, 0x7f), {}}, {"LIGHTINGDIR", build::bytes(48, 0x40), {}}},
                                {}};
    // Bodies of 5, 20 and 0 bytes, against two of 48 in `lit`, cover uneven and empty lumps.
    const build::bspx_block odd{{{"LMSHIFT", build::bytes(5, 3), {}}, {"DECOUPLED_LM", build::bytes(20, 9), {1, 2}},
                                 {"LMOFFSET", {}, {}}},
                                {0, 0, 0}};
    const build::bytes lit2psb = build::with_block(psb.build(), lit);
    build::bytes bad_count = lit2psb;
    // The block starts at the level's end rounded up to 4: a level of 1001 bytes would put it at
    // 1004. The count follows the 4-byte "BSPX" mark, hence `block_at + 4`.
    const std::size_t block_at = (psb.build().size() + 3) / 4 * 4;
    build::set32(bad_count, block_at + 4, -1);
    build::bytes bad_padding = build::with_block(psb.build(), lit);
    // Hits the first padding byte, which exists only because the level ends off a multiple of 4.
    // Without the extra '}' above, this would overwrite the 'B' of the mark instead.
    bad_padding[psb.build().size()] = 1;
    const std::pair<const char*, build::bytes> modern[] = {
        {"bsp2", bsp2.build()},
        {"2psb-padded", [&] {
           build::bytes b = psb.build();
           b.push_back(0);
           return b;
         }()},
        {"bsp2-bspx", build::with_block(bsp2.build(), lit)},
        {"2psb-bspx", lit2psb},
        {"bspx-odd", build::with_block(plain.build(), odd)},
        {"bspx-empty", build::with_block(psb.build(), {})},
        {"bspx-count-negative", bad_count},
        {"bspx-padding-nonzero", bad_padding},
    };
    for (const auto& [name, b] : modern) {
      seed("fuzz_bsp", name, b);
      seed("fuzz_strip", name, b);
    }
  }
  {
    // Two slots sharing one record.
    build::bytes b = shared.build();
    // Directory entries are 8 bytes each after the 4-byte version, so the texture lump's offset is
    // at 4 + 16 = 20. The lump opens with its slot count, then slot 0 at +4 and slot 1 at +8.
    // Copying the first over the second makes both point to "wall"; the "sky4" record stays in the
    // file with no slot naming it.
    const std::int32_t lump = build::get32(b, 4 + 8 * 2);
    build::set32(b, static_cast<std::size_t>(lump) + 8, build::get32(b, static_cast<std::size_t>(lump) + 4));
    seed("fuzz_bsp", "shared-slots", b);
    seed("fuzz_strip", "shared-slots", b);
  }

  // WAD2 archives.
  const std::vector<build::wad_lump> lumps = {
      build::texture_lump("wall", 16, 16, 1), build::texture_lump("metal2", 64, 32, 6),
      {"palette", build::palette(), 64}, {"packed", build::miptex_record("packed", 8, 8, 2), 68, 1},
      {"conchars", build::bytes(128, 7), 0x42}, build::texture_lump("0123456789abcdef", 8, 8, 7)};
  const build::bytes wad = build::wad2(lumps);
  seed("fuzz_wad2", "textures", wad);
  seed("fuzz_wad2", "index", index);
  seed("fuzz_wad2", "empty", build::wad2({}));
  seed("fuzz_wad2", "cut", cut(wad, wad.size() - 40));

  // Palettes.
  seed("fuzz_palette", "palette", build::palette());
  // A palette is 256 colours of 3 bytes, 768 in all, so this one is a single byte short.
  seed("fuzz_palette", "short", cut(build::palette(), 767));

  // PAK archives, nested ones included.
  const build::bytes inner = build::pak({{"maps/e1m1.bsp", levels_of_textures()}, {"gfx/palette.lmp", build::palette(4)}});
  const build::bytes middle = build::pak({{"episode.pak", inner}, {"textures.wad", wad}});
  const build::bytes outer = build::pak({{"maps/start.bsp", plain.build()},
                                         {"gfx/palette.lmp", build::palette()},
                                         {"readme.txt", {'h', 'i'}},
                                         {"nested.pak", middle}});
  seed("fuzz_pak", "nested", outer);
  seed("fuzz_pak", "flat", build::pak({{"a.bsp", plain.build()}, {"b.wad", index}}));
  seed("fuzz_pak", "empty", build::pak({}));
  seed("fuzz_pak", "cut", cut(outer, outer.size() - 64));
  zip_seeds(levels_of_textures(), wad, inner);

  // IDX files: one naming a WAD2 of its own input, and one of several files.
  const std::vector<build::wad_lump> data_lumps = {build::texture_lump("wall", 16, 16, 1),
                                                   {"palette", build::palette(), 64},
                                                   build::texture_lump("sky4", 64, 32, 4)};
  const build::bytes data = build::wad2(data_lumps);
  // The entries are computed from the same `data_lumps` as the WAD2 itself, so the two agree; edit
  // the list, not one of the results.
  const build::bytes idx = build::idx({"data.wad"}, build::wad2_entries(data_lumps));
  // Must equal the separator in fuzz_idx_visitor.cpp. If they differ, that target finds no split,
  // takes the whole input as the IDX and never writes data.wad.
  const std::string separator = "\n--data.wad--\n";
  build::bytes with_data = idx;
  with_data.insert(with_data.end(), separator.begin(), separator.end());
  build::append(with_data, data);
  seed("fuzz_idx_visitor", "data", with_data);
  // Without a separator the target removes data.wad, so this covers an IDX whose named file is
  // absent.
  seed("fuzz_idx_visitor", "idx-only", idx);
  seed("fuzz_idx", "data", idx);
  // These paths need not exist, since the target reads without a visitor and opens none of them.
  seed("fuzz_idx", "several", build::idx({"/games/id1/pak0.pak", "maps/e1m1.bsp", "data.wad"},
                                             {{"wall", 16, 16, 2, 12}, {"sky4", 64, 32, 0, 99},
                                              {"palette", 256, 3, 1, 700}}));
  seed("fuzz_idx", "empty", build::idx({}, {}));
  seed("fuzz_idx", "cut", cut(idx, idx.size() - 10));

  // index.wad is not counted, as it is not written through seed().
  std::printf("make_seeds: %d seeds in %s\n", written, folder.c_str());
  return 0;
}
