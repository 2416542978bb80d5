// Branch lengths rewritten as plain decimals, digit for digit.

#include <gtest/gtest.h>

#include "companions/common/decimal.h"

namespace companion {
namespace {

// A failed parse or write is recorded as a test failure, but the helper still returns whatever
// plain holds, so the caller's EXPECT_EQ reports the mismatch as well.
std::string plain_of(const std::string& text) {
  Decimal d;
  EXPECT_TRUE(ParseDecimal(text, d)) << text;
  std::string plain;
  EXPECT_TRUE(PlainDecimal(d, plain)) << text;
  return plain;
}

struct PlainCase {
  const char* text;
  const char* plain;
};

// Exponents are spelled out, and leading zeros, trailing zeros and a trailing point are dropped;
// '-0' becomes '0'. Output stops at 40 decimals and rounds to the nearest value there: 6e-41
// becomes 1e-40, 4e-41 becomes 0, and 41 nines carry up to 1.
TEST(PlainDecimal, WritesEveryNotationWithoutExponent) {
  const PlainCase cases[] = {
      {"0.5", "0.5"},
      {"5e-1", "0.5"},
      {"1.5E-3", "0.0015"},
      {"1.5e-03", "0.0015"},
      {"2.5E+2", "250"},
      {"1e3", "1000"},
      {"+2", "2"},
      {".25", "0.25"},
      {"3.", "3"},
      {"0.10", "0.1"},
      {"000.0100", "0.01"},
      {"-0", "0"},
      {"0e-5", "0"},
      {"12.5e-1", "1.25"},
      {"0.000001", "0.000001"},
      {"1e-8", "0.00000001"},
      // More digits than a double holds, all of them kept.
      {"0.12345678901234567890123", "0.12345678901234567890123"},
      {"1234567890123456789012345e-31", "0.0000001234567890123456789012345"},
      // Beyond 40 decimals the value is rounded.
      {"1e-40", "0.0000000000000000000000000000000000000001"},
      {"6e-41", "0.0000000000000000000000000000000000000001"},
      {"4e-41", "0"},
      {"1e-300", "0"},
      {"0.99999999999999999999999999999999999999999", "1"},
      {"1e29", "100000000000000000000000000000"},
  };
  for (const auto& c : cases) EXPECT_EQ(plain_of(c.text), c.plain) << c.text;
}

TEST(PlainDecimal, KeepsTheSignOfNegativeNumbers) {
  Decimal d;
  ASSERT_TRUE(ParseDecimal("-1.5e-1", d));
  EXPECT_TRUE(d.negative);
  std::string plain;
  ASSERT_TRUE(PlainDecimal(d, plain));
  EXPECT_EQ(plain, "-0.15");
}

// 1e29 still writes (WritesEveryNotationWithoutExponent), but from 1e30 up PlainDecimal returns
// false, even though ParseDecimal accepts the text.
TEST(PlainDecimal, RefusesNumbersTooLargeToUse) {
  for (const char* text : {"1e30", "1e31", "5e999999999"}) {
    Decimal d;
    ASSERT_TRUE(ParseDecimal(text, d)) << text;
    std::string plain;
    EXPECT_FALSE(PlainDecimal(d, plain)) << text;
  }
}

// Exponents beyond EXPONENT_MAX are clamped at parse time, so adding the two extremes makes one
// digit for each position between them rather than millions. The clamped tiny value is below the
// 40-decimal limit and so writes as 0.
TEST(ParseDecimal, ClampsTheExponentSoThatSumsStaySmall) {
  Decimal huge, tiny;
  ASSERT_TRUE(ParseDecimal("1e9999999", huge));
  ASSERT_TRUE(ParseDecimal("1e-9999999", tiny));
  EXPECT_EQ(huge.exponent, EXPONENT_MAX);
  EXPECT_EQ(tiny.exponent, -EXPONENT_MAX);
  // The sum holds every digit from one to the other: 2001, not 20 million.
  EXPECT_EQ(AddDecimals(huge, tiny).digits.size(), static_cast<std::size_t>(2 * EXPONENT_MAX + 1));
  std::string plain;
  EXPECT_FALSE(PlainDecimal(huge, plain));
  ASSERT_TRUE(PlainDecimal(tiny, plain));
  EXPECT_EQ(plain, "0");
}

// Only a complete optional sign, digits with at most one point, and an optional e or E exponent
// with digits are taken. Surrounding spaces, hex, inf, nan, a comma as the decimal point and a 'd'
// exponent all fail.
TEST(ParseDecimal, RefusesWhatIsNotANumber) {
  for (const char* text : {"", ".", "e5", "1e", "1e+", "1.2.3", "abc", "--1", "+-1", "0x10", "inf", "nan", "1,5",
                           "1 ", " 1", "1d-3"}) {
    Decimal d;
    EXPECT_FALSE(ParseDecimal(text, d)) << "'" << text << "'";
  }
}

struct SumCase {
  const char* a;
  const char* b;
  const char* sum;
};

// Sums are exact decimal digits, so 0.1 + 0.2 gives 0.3 exactly. The carry in 9.99 + 0.01 reaches
// a new leading digit, and the trailing zeros are dropped to give '10'.
TEST(AddDecimals, AddsExactly) {
  const SumCase cases[] = {
      {"0.1", "0.2", "0.3"},   {"1e-3", "2", "2.001"}, {"0", "0.5", "0.5"}, {"9.99", "0.01", "10"},
      {"0.5", "0", "0.5"},     {"1e5", "1e-5", "100000.00001"},
  };
  for (const auto& c : cases) {
    Decimal a, b;
    ASSERT_TRUE(ParseDecimal(c.a, a));
    ASSERT_TRUE(ParseDecimal(c.b, b));
    std::string plain;
    ASSERT_TRUE(PlainDecimal(AddDecimals(a, b), plain));
    EXPECT_EQ(plain, c.sum) << c.a << " + " << c.b;
  }
}

}  // namespace
}  // namespace companion
