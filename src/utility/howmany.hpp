// Count phrases: "Found % new miptexture(s).\n" written for a number.
//
// "%" writes the number; "(" shows what follows only for a number other than
// 1, "[" only for 1; ")" and "]" end either section.  The marks themselves are
// never written.
#pragma once

#include <ostream>
#include <string>

struct howmany {
  const char* phrase;
  long long number;
  howmany(const char* text, long long count) : phrase(text), number(count) {}
};

void operator<<(std::ostream& out, const howmany& h);

// A number with its thousands marked off by commas: 90,489,572.
std::string grouped(long long number);
