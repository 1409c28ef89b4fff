// A mask of processors for pinning a test's thread (and what it starts).
#pragma once

#include <sched.h>

// The first processor of `mask` alone.
inline cpu_set_t first_processor_of(const cpu_set_t& mask) {
  int first = 0;
  while (!CPU_ISSET(first, &mask)) ++first;
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(first, &one);
  return one;
}
