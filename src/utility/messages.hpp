// Failures in file work are thrown as a `failure`: the message itself, shown
// to the user exactly as it stands after "File error: " or "Process error: ".
#pragma once

#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <utility>

class failure : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The end of work that either succeeds or fails for a reason: true when it
// succeeded, otherwise reason() says why.  Work whose failure its caller
// weighs (a fetch that may miss) returns one instead of throwing.
class [[nodiscard]] outcome {
 public:
  outcome() = default;
  outcome(failure why) : why_(std::move(why)) {}  // NOLINT: a failure is an outcome
  explicit operator bool() const { return !why_.has_value(); }
  const failure& reason() const { return *why_; }

 private:
  std::optional<failure> why_;
};

// The system's own words for an errno value, e.g. "No space left on device".
std::string system_reason(int error_number);
// The same for the errno the last failed call of this thread left.
std::string last_system_reason();

// Why an output was not made: "SUBJECT already exists." when its name is
// taken (EEXIST), otherwise "SUBJECT could not be created: REASON.".
std::string not_created(const std::string& subject, int error_number);

// Why a source could not be opened, ending in a line end of its own so
// that an empty line follows it as it follows every source that was read:
// "Could not open NAME: REASON.\n".
std::string could_not_open(const char* name, int error_number);
// The same for the errno the failed open left.
std::string could_not_open(const char* name);

// The one place a "File error: " line is written: `what` after its prefix,
// then a line end.
void say_file_error(std::ostream& log, const std::string& what);
