// A mask of processors for pinning a test's thread (and what it starts).
#pragma once

#include <sched.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support.hpp"

// The first processor of `mask` alone.
inline cpu_set_t first_processor_of(const cpu_set_t& mask) {
  int first = 0;
  while (!CPU_ISSET(first, &mask)) ++first;
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(first, &one);
  return one;
}

// Runs the program with the calling thread, and so the child, allowed the
// first processor of its mask alone.
inline support::run_result run_on_one_processor(const std::vector<std::string>& args) {
  cpu_set_t all;
  EXPECT_EQ(::sched_getaffinity(0, sizeof all, &all), 0);
  const cpu_set_t one = first_processor_of(all);
  EXPECT_EQ(::sched_setaffinity(0, sizeof one, &one), 0);
  const support::run_result r = support::run(args);
  EXPECT_EQ(::sched_setaffinity(0, sizeof all, &all), 0);
  return r;
}
