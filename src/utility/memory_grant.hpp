// Blocks of the memory a run may spend on holding whole files, each taken
// for as long as its grant lives.  The run sets the amount once, before its
// workers start; each worker then asks for a block of what one file needs
// and works from memory when it gets one, or reads and writes through its
// usual small buffers when it does not.  What a file holds never depends
// on which way it went, only how many system calls it cost.
//
// The blocks are cut from one mapping of the amount, and a block given
// back is room for the next grant: a block allocated anew for every file
// made each conversion fault its pages in again, and the workers then
// waited on each other for the process's memory map.  The blocks in use
// never exceed the amount.
#pragma once

#include <cstddef>

class memory_grant {
 public:
  // Sets what all blocks together may take, and lets the blocks kept go
  // (0, as before any call: none).  With no grant alive.
  static void set_total(long long bytes);

  memory_grant() = default;
  // A block of at least `bytes`, when the amount has room for it.  With
  // `wait`, until blocks in use come back and make the room, unless the
  // block is larger than the whole amount: only for a caller that holds no
  // block itself, so that no two wait on each other.
  explicit memory_grant(std::size_t bytes, bool wait = false);
  ~memory_grant();
  memory_grant(const memory_grant&) = delete;
  memory_grant& operator=(const memory_grant&) = delete;

  explicit operator bool() const { return block_ != nullptr; }
  char* data() const { return block_; }

 private:
  char* block_ = nullptr;
  std::size_t size_ = 0;  // of the block, at least what was asked
};

// How much free memory the allocator keeps at the top of each of its heaps
// when blocks are freed (the allocator's own default is 128 KiB).  Workers
// that each allocate and free the pixels of many textures a file otherwise
// grow their heaps and hand the memory back over and over, and every such
// change of the memory map makes the other workers wait.  Set before the
// workers start.
void keep_heap_room(std::size_t bytes);
