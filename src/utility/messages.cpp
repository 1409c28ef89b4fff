#include "utility/messages.hpp"

#include <cstring>
#include <deque>

const char* lasting_message(std::string text) {
  static std::deque<std::string> kept;
  kept.push_back(std::move(text));
  return kept.back().c_str();
}

std::string system_reason(int error_number) { return std::strerror(error_number); }
