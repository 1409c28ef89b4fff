// index.html: one page, everything in it (no network, opens from the file
// system), showing every picture of the folder with its name, size and
// where it was found, a search field that filters the pictures by name as
// you type, a choice of the file they came from, and animated, sky, liquid and fence textures in groups of their
// own.  The page is written a piece at a time, a figure per texture.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "qstructs/miptex.hpp"

// Everything before the first figure: the counts, the file the palette
// came from (`palette_file`), the search field, the choice of a file among
// those with textures (`textures_of_file` counts them, by file number) and
// the list of the files.
std::string page_head(const std::vector<std::string>& files, const std::vector<long long>& textures_of_file, int palette_file,
                      long long pictures);

// One texture: its picture `png` (a file of the same folder), its identity,
// and where it lies (its file's number, counted from 1 as the list of files
// shows it, the file's full name and the offset in it).
std::string page_figure(const miptex_id& id, std::string_view png, int file_number, std::string_view file,
                        long long offset);

// Everything after the last figure.
std::string page_tail();

// The size a picture is shown at: small ones scaled up by a whole number,
// so that each texel stays a square of pixels, large ones scaled down, so
// that the longer side is 128 pixels at most.
void shown_size(int width, int height, int& shown_width, int& shown_height);
