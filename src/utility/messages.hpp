// Failures in file work are thrown as a `failure`: the message itself, shown
// to the user exactly as it stands after "File error: " or "Process error: ".
#pragma once

#include <stdexcept>
#include <string>

class failure : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The system's own words for an errno value, e.g. "No space left on device".
std::string system_reason(int error_number);
