// A share of the memory a run may spend on holding whole files, taken for
// as long as the grant lives.  The run sets the amount once, before its
// workers start; each worker then asks for what one file needs and works
// from memory when it gets it, or reads and writes through its usual small
// buffers when it does not.  What a file holds never depends on which way
// it went, only how many system calls it cost.
#pragma once

class memory_grant {
 public:
  // Sets what all grants together may hold (0, as before any call: none).
  static void set_total(long long bytes);

  memory_grant() = default;
  explicit memory_grant(long long bytes);  // granted only when that much is free
  ~memory_grant();
  memory_grant(const memory_grant&) = delete;
  memory_grant& operator=(const memory_grant&) = delete;

  explicit operator bool() const { return bytes_ > 0; }

 private:
  long long bytes_ = 0;
};
