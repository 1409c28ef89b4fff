// What the program says of its own command line: the usage text after a
// refused command line, and the guide that --help writes.
#pragma once

#include <string>

// After the reason for a refusal.
std::string refusal_usage();

// All that --help writes after the banner: the usage, then what each
// command reads and writes, the exit statuses and where the manual is.
std::string help_text();
