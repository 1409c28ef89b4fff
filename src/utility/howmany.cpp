#include "utility/howmany.hpp"

void operator<<(std::ostream& out, const howmany& h) {
  bool shown = true;
  for (const char* p = h.phrase; *p != '\0'; ++p) {
    switch (*p) {
      case '%': out << h.number; break;
      case '(': shown = h.number != 1; break;
      case '[': shown = h.number == 1; break;
      case ')':
      case ']': shown = true; break;
      default:
        if (shown) out.put(*p);
    }
  }
}
