// What a source is, told by its name: one table of the names the readers
// take, for the sources on the command line and the members of a PAK alike.
#pragma once

#include <string>

enum class source_kind { unknown, bsp, dst, pak, wad2, idx, palette, zip };

// By the extension (".bsp", ".dst", ".pak", ".wad", ".idx", ".zip" and ".pk3",
// letters in any case),
// or, for the palette, by the name ending in "palette.lmp".
source_kind kind_of(const char* name);

// The kinds that kind_of() tells, in the table's order, as a phrase for a
// message: "a .bsp, .dst, .pak, .wad, .idx, .zip or .pk3 file, or a palette.lmp".
std::string readable_kinds();

// The names the readers take, as a user would write them, in the table's
// order and separated by spaces: ".bsp .dst .pak .wad .idx .zip .pk3 palette.lmp".
std::string source_kind_names();

// The members of archives: one table for PAK and ZIP alike.
// A PAK or a ZIP, read as an archive of members.
bool is_archive(source_kind kind);
// Whether an archive member of this kind and `size` holds anything a
// reader takes (an IDX or a file of no kind holds nothing, nor a palette
// of another size than 768 bytes).
bool member_is_read(source_kind kind, long long size);
// The words that begin the line of a member found in a PAK (`in_pak`) or a
// ZIP: "Found BSP file ", "Found rare nested PAK file "...
const char* found_phrase(source_kind kind, bool in_pak);
