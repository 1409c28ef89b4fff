// Binary file streams over POSIX descriptors: input_file (input_file.hpp)
// and output_file (output_file.hpp), which copies from it.
#pragma once

#include "utility/input_file.hpp"
#include "utility/output_file.hpp"
