#include "utility/messages.hpp"

#include <cstring>

std::string system_reason(int error_number) { return std::strerror(error_number); }
