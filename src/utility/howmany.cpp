/*
 * Writes count phrases in one pass over their characters, and builds comma-grouped numbers from
 * the last digit backwards.
 */
#include "utility/howmany.hpp"

void operator<<(std::ostream& out, const howmany& h) {
  bool shown = true;
  for (const char* p = h.phrase; *p != '\0'; ++p) {
    switch (*p) {
      // Written even inside a hidden section: `shown` is tested for plain characters only.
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

std::string grouped(long long number) {
  const bool negative = number < 0;
  // Digits from the last one on, unsigned so that the smallest value has none missing.
  unsigned long long rest = negative ? 0ULL - static_cast<unsigned long long>(number) : static_cast<unsigned long long>(number);
  std::string reversed;
  int digits = 0;
  // The body runs once even for 0, which gives "0".
  do {
    // Waiting for a further digit keeps a comma from leading: 1000 builds "000,1", 100 just "001".
    if (digits > 0 && digits % 3 == 0) reversed += ',';
    reversed += static_cast<char>('0' + rest % 10);
    rest /= 10;
    ++digits;
  } while (rest != 0);
  if (negative) reversed += '-';
  return {reversed.rbegin(), reversed.rend()};
}
