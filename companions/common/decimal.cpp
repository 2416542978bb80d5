/*
 * Exact decimal arithmetic on digit strings. ParseDecimal splits a number into sign, digits and a
 * power of ten. AddDecimals lines two numbers up on the smaller exponent and adds them digit by
 * digit. PlainDecimal writes a value back without an exponent, rounding past the last decimal
 * kept. normalise brings each result to the form the header describes, so zero is always empty
 * digits, exponent 0 and not negative.
 */
#include "companions/common/decimal.h"

#include <algorithm>
#include <cctype>

namespace companion {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

void normalise(Decimal& d) {
  // All zeros, or no digits at all, is zero; the sign is dropped so there is no negative zero.
  const std::size_t first = d.digits.find_first_not_of('0');
  if (first == std::string::npos) {
    d.digits.clear();
    d.exponent = 0;
    d.negative = false;
    return;
  }
  d.digits.erase(0, first);
  const std::size_t last = d.digits.find_last_not_of('0');
  // Trailing zeros move into the exponent: "01500" at exponent -4 becomes "15" at exponent -2,
  // still 0.15.
  d.exponent += static_cast<long>(d.digits.size() - 1 - last);
  d.digits.erase(last + 1);
}

// Sum of two digit strings of the same length; may grow by one digit.
std::string add_digits(const std::string& a, const std::string& b) {
  std::string sum(a.size(), '0');
  int carry = 0;
  // Callers pad both strings to the same width; the loop runs from the last digit up, and a final
  // carry adds a leading "1", as in "95" + "07" = "102".
  for (std::size_t i = a.size(); i-- > 0;) {
    const int v = (a[i] - '0') + (b[i] - '0') + carry;
    sum[i] = static_cast<char>('0' + v % 10);
    carry = v / 10;
  }
  return carry ? "1" + sum : sum;
}

}  // namespace

bool ParseDecimal(const std::string& text, Decimal& out) {
  out = Decimal();
  std::size_t i = 0;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) out.negative = text[i++] == '-';
  std::size_t whole = 0, fraction = 0;
  while (i < text.size() && is_digit(text[i])) {
    out.digits += text[i++];
    whole++;
  }
  if (i < text.size() && text[i] == '.') {
    i++;
    while (i < text.size() && is_digit(text[i])) {
      out.digits += text[i++];
      fraction++;
    }
  }
  if (whole + fraction == 0) return false;
  long exponent = 0;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    i++;
    bool minus = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) minus = text[i++] == '-';
    if (i >= text.size() || !is_digit(text[i])) return false;
    while (i < text.size() && is_digit(text[i])) {
      // Clamping at every digit also keeps the running exponent from overflowing, however many
      // digits follow.
      exponent = std::min(exponent * 10 + (text[i] - '0'), EXPONENT_MAX);
      i++;
    }
    if (minus) exponent = -exponent;
  }
  if (i != text.size()) return false;
  // Each fraction digit lowers the exponent by one: "1.50e2" gives digits "150" and exponent 2 - 2
  // = 0, normalised to "15" at exponent 1, that is 150.
  out.exponent = exponent - static_cast<long>(fraction);
  normalise(out);
  return true;
}

Decimal AddDecimals(const Decimal& a, const Decimal& b) {
  // Empty digits are zero, so the other number is already the sum.
  if (a.digits.empty()) return b;
  if (b.digits.empty()) return a;
  const long low = std::min(a.exponent, b.exponent);
  // Appended zeros bring both to the exponent low: 1.5 (15e-1) and 20 (2e1) become "15" and "200"
  // at exponent -1, summing to "215", that is 21.5.
  std::string x = a.digits + std::string(static_cast<std::size_t>(a.exponent - low), '0');
  std::string y = b.digits + std::string(static_cast<std::size_t>(b.exponent - low), '0');
  const std::size_t width = std::max(x.size(), y.size());
  x.insert(0, width - x.size(), '0');
  y.insert(0, width - y.size(), '0');
  Decimal sum;
  sum.digits = add_digits(x, y);
  sum.exponent = low;
  normalise(sum);
  return sum;
}

bool PlainDecimal(const Decimal& d, std::string& plain) {
  Decimal r = d;
  if (r.exponent < -PLAIN_MAX_DECIMALS && !r.digits.empty()) {
    // Round half up at the last decimal kept.
    const long drop = -PLAIN_MAX_DECIMALS - r.exponent;
    if (drop > static_cast<long>(r.digits.size())) {
      r.digits.clear();
    } else {
      const std::size_t keep = r.digits.size() - static_cast<std::size_t>(drop);
      // Digits "15" at exponent -41 drop one digit, and the dropped '5' rounds "1" up to "2",
      // giving 2e-40; when every digit is dropped, keep is 0 and the first digit decides between 0
      // and 1e-40.
      const bool up = r.digits[keep] >= '5';
      std::string kept = r.digits.substr(0, keep);
      if (kept.empty()) kept = "0";
      if (up) kept = add_digits(kept, std::string(kept.size() - 1, '0') + "1");
      r.digits = kept;
    }
    r.exponent = -PLAIN_MAX_DECIMALS;
    normalise(r);
  }
  if (r.digits.empty()) {
    plain = "0";
    return true;
  }
  // digits.size() + exponent is the count of digits before the point.
  if (static_cast<long>(r.digits.size()) + r.exponent > PLAIN_MAX_WHOLE_DIGITS) return false;
  std::string whole, fraction;
  if (r.exponent >= 0) {
    whole = r.digits + std::string(static_cast<std::size_t>(r.exponent), '0');
  } else {
    const long point = static_cast<long>(r.digits.size()) + r.exponent;
    // A point at or before the first digit needs leading zeros: "15" at exponent -3 gives the
    // fraction "015", written "0.015".
    if (point <= 0) {
      fraction = std::string(static_cast<std::size_t>(-point), '0') + r.digits;
    } else {
      whole = r.digits.substr(0, static_cast<std::size_t>(point));
      fraction = r.digits.substr(static_cast<std::size_t>(point));
    }
  }
  plain = (r.negative ? "-" : "") + (whole.empty() ? "0" : whole);
  if (!fraction.empty()) plain += "." + fraction;
  return true;
}

}  // namespace companion
