// Every distinct texture of a catalogue as a picture, with index.html to
// browse them and catalogue.json for scripts, written into a staged folder.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "index/numbered_view.hpp"
#include "utility/messages.hpp"
#include "utility/staged_folder.hpp"

// What write_gallery did.  Each failure is one line of the run's report.
struct gallery_result {
  long long pictures = 0;  // pictures written
  // The sources hold nothing to colour pictures with: nothing was written.
  std::optional<failure> refused;
  // Every texture that could not be read again (the writing goes on past
  // them), then what stopped the writing, if anything did.
  std::vector<failure> errors;

  bool complete() const { return !refused && errors.empty(); }
};

// Writes into `folder` one PNG per texture of the catalogue (the palette is
// none), fetched one at a time, then index.html and catalogue.json, which
// give the file numbers of `view`.  The colours are those of the palette the
// catalogue holds.  `folder_name` names the folder in the failures, and the
// refusal for want of a palette names the `sources` searched, as given on
// the command line.
gallery_result write_gallery(const numbered_view& view, staged_folder& folder, const std::string& folder_name,
                             const std::vector<std::string>& sources);
