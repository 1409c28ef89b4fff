// Built only by the test Layers.AReachUpDoesNotBuild, as part of the record
// layer: an include of the catalogue's header from there must not compile.
#include "index/miptex_index.hpp"
