// A catalogue as it is written out (the listing, an IDX, the pictures'
// pages): only the files that hold a recorded miptexture, numbered afresh in
// their order, and every entry's location under those numbers.  The
// catalogue itself stays as it is.
#pragma once

#include <vector>

#include "index/filelist.hpp"
#include "index/location.hpp"
#include "index/miptex_index.hpp"

class numbered_view {
 public:
  explicit numbered_view(const miptex_index& index);

  const miptex_index& catalogue() const { return index_; }
  const miptex_index::map_type& entries() const { return index_.entries(); }
  // The files that hold a recorded miptexture.
  const filelist& files() const { return files_; }
  // A location of the catalogue under the view's file numbers.
  location numbered(const location& at) const {
    return location(renumbered_[static_cast<std::size_t>(at.file)], at.offset);
  }

 private:
  const miptex_index& index_;
  filelist files_;
  std::vector<int32> renumbered_;  // the catalogue's file number -> the view's
};

// The listing of -list: the files, then every miptexture and where it lies.
void write_text(const numbered_view& view, std::ostream& out);
// The IDX file of the view (see idx.cpp).
void write_idx(const numbered_view& view, std::ostream& file);
