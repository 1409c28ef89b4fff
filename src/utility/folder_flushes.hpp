// The flushes of the folders that hold the names given to outputs, batched.
//
// An output is on stable storage before it gets its name; the name is on
// stable storage once its folder is flushed.  Flushing the folder after
// every name costs a journal commit a file; here each folder is flushed
// once for a batch of names instead: when the batch reaches `batch_names`
// names or `batch_bytes` bytes of named files, and whenever a run is about
// to report a success that depends on a name (flush_named_folders).  A
// crash therefore loses at most the names of one batch, never a named
// file's bytes: whatever carries a name is whole.  Safe to use from every
// worker at once.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

constexpr int batch_names = 64;
constexpr long long batch_bytes = 256LL * 1024 * 1024;

// Gives an output its name by `give_name` (0 or an errno, returned), the
// output already on stable storage: `name` is its path as given, `folder_fd`
// the folder it is named in, `bytes` its length.  Namings go one at a time,
// each with its entry in the batch, so that no more names than a batch ever
// wait for a flush; when one fills the batch, every folder of the batch is
// flushed before this returns.
int name_in_batch(int folder_fd, const std::string& name, long long bytes, const std::function<int()>& give_name);

// An output to be named with others at once: the folder it is named in,
// its path as given, its length.
struct batch_member {
  int folder_fd = -1;
  const std::string* name = nullptr;
  long long bytes = 0;
};

// Gives every member its name by give_name(k) (0 or an errno, handed back
// in its place), at once on up to `namers` threads: the outputs of one
// publication, all already on stable storage and at most a batch of them.
// Their names make a batch of their own, the names before them flushed
// first when the two would not fit in one: no more names than a batch
// ever wait for a flush.  give_name may run on any of those threads, for
// any member, and the folders stay open until this returns.
std::vector<int> name_together(const std::vector<batch_member>& members, const std::function<int(std::size_t)>& give_name,
                               unsigned namers);

// Flushes every folder that holds a name not yet flushed.  Hands back the
// names, each with the errno, whose folder could not be flushed since the
// last call (empty when all is on stable storage).
std::vector<std::pair<std::string, int>> flush_named_folders();
