#include "utility/messages.hpp"

#include <cerrno>
#include <cstring>

std::string system_reason(int error_number) { return std::strerror(error_number); }

std::string not_created(const std::string& subject, int error_number) {
  if (error_number == EEXIST) return subject + " already exists.";
  return subject + " could not be created: " + system_reason(error_number) + ".";
}
