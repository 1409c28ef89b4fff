// Failures in file work are thrown as plain character strings, the message
// itself.  Most are literals; the few built at run time (they quote the
// system's own reason) are kept here for the life of the process, so the
// pointer that is thrown never dangles.
#pragma once

#include <string>

const char* lasting_message(std::string text);

// The system's own words for an errno value, e.g. "No space left on device".
std::string system_reason(int error_number);
