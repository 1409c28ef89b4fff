// A system call that a signal interrupts (EINTR) before it did anything is
// made again: the program's own signal handlers return.
#pragma once

#include <cerrno>

// Makes `call` (a read or write returning a count, negative on failure)
// until it is not interrupted, and returns what it returned last.
template <class Call>
auto retry_interrupted(Call call) {
  auto result = call();
  while (result < 0 && errno == EINTR) result = call();
  return result;
}
