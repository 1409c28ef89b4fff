#include "utility/messages.hpp"

#include <cerrno>
#include <cstring>

namespace {

// strerror_r as the C library declares it: the GNU form hands back the text,
// the POSIX form fills the buffer.
[[maybe_unused]] const char* reason_text(const char* given, const char*) { return given; }
[[maybe_unused]] const char* reason_text(int, const char* buffer) { return buffer; }

}  // namespace

// Workers report at once: strerror's buffer would be shared between them.
std::string system_reason(int error_number) {
  char buffer[256] = {};
  return reason_text(::strerror_r(error_number, buffer, sizeof buffer), buffer);
}

std::string last_system_reason() { return system_reason(errno); }

std::string not_created(const std::string& subject, int error_number) {
  if (error_number == EEXIST) return subject + " already exists.";
  return subject + " could not be created: " + system_reason(error_number) + ".";
}

std::string could_not_open(const char* name, int error_number) {
  return std::string("Could not open ") + name + ": " + system_reason(error_number) + ".\n";
}

std::string could_not_open(const char* name) { return could_not_open(name, errno); }

void say_file_error(std::ostream& log, const std::string& what) { log << "File error: " << what << "\n"; }
