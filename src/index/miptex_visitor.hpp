// Receiver of every miptexture that becomes new in an index.
#pragma once

#include "qstructs/miptex.hpp"

class miptex_visitor {
 public:
  miptex_visitor() = default;
  virtual ~miptex_visitor() = default;
  miptex_visitor(const miptex_visitor&) = delete;
  miptex_visitor& operator=(const miptex_visitor&) = delete;
  // One newly recorded miptexture (a texture or the palette); the visitor
  // owns the copy.
  virtual void operator()(miptex m) = 0;
};
