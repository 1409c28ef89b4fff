// Every distinct texture of a catalogue as a picture, with index.html to
// browse them and catalogue.json for scripts, written into a staged folder.
#pragma once

#include <ostream>
#include <string>

#include "utility/staged_folder.hpp"
#include "index/miptex_index.hpp"

// Writes into `folder` one PNG per texture of `index` (the palette is none),
// fetched one at a time, then index.html and catalogue.json.  The colours
// are those of the palette the catalogue holds.  Each failure is reported on
// `log` as a line of its own ("Process error: " when there is no palette,
// "Error: " otherwise; `folder_name` names the folder in them); true when
// everything was written.  `pictures` counts the pictures written.
bool write_gallery(const miptex_index& index, staged_folder& folder, const std::string& folder_name,
                   std::ostream& log, long long& pictures);
