// Exact decimal numbers for branch lengths: varnic reads only plain decimals,
// so lengths written with exponents are rewritten digit by digit instead of
// going through a double, which would change their last digits.
#pragma once

#include <string>

namespace companion {

// value = digits * 10^exponent; digits has no leading or trailing zeros and
// is empty for zero.
struct Decimal {
  bool negative = false;
  std::string digits;
  long exponent = 0;
};

// The largest exponent kept: beyond it the value is either far too large to
// write or rounds to zero, whatever the exact figure, and a sum of such
// values would spell out as many digits as the exponent says (a million
// digits for every node with one child of a tree whose branches alternate
// between 1e999999 and 1e-999999).
constexpr long EXPONENT_MAX = 1000;

// Reads [+-] digits [. digits] [e|E [+-] digits] (either digit run may be
// empty, not both), with the exponent clamped to EXPONENT_MAX either way.
// False when the text is anything else.
bool ParseDecimal(const std::string& text, Decimal& out);

// Sum of two numbers that are not negative.
Decimal AddDecimals(const Decimal& a, const Decimal& b);

// Most decimals written; smaller parts are rounded away (a branch of
// 1e-40 is as good as none).
constexpr long PLAIN_MAX_DECIMALS = 40;
// Most digits before the point.
constexpr long PLAIN_MAX_WHOLE_DIGITS = 30;

// The number written without an exponent ("0.0015", "12", "0"); false when
// it has more whole digits than varnic could use.
bool PlainDecimal(const Decimal& d, std::string& plain);

}  // namespace companion
