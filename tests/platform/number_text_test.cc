/*
 * Tests the conversions between numbers and text: general-format printing of doubles, and the
 * parsing of 32-bit integers and doubles with a given decimal separator. Each parser returns a
 * NumberTextResult and writes its value through a pointer, and a value is checked only when the
 * result is kOk.
 */
#include "platform/number_text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace korvel::platform {
namespace {

TEST(FormatGeneralNumberTest, FollowsTheGeneralFormat) {
  struct Case { double value; const char* text; };
  // Up to 15 significant digits are printed plainly, with E notation beyond that. 999999999999999
  // stays plain but 1e15 becomes "1E15", and 9999999999999999.0 rounds up to "1E16". Small values
  // switch too: 0.0001 stays plain but 0.00001 gives "1E-5". Rounding to 15 digits turns 0.1 + 0.2
  // into "0.3", and -0.0 prints as "0".
  const Case cases[] = {
      {0, "0"},
      {-0.0, "0"},
      {1, "1"},
      {-3, "-3"},
      {12.5, "12.5"},
      {0.1 + 0.2, "0.3"},
      {1.0 / 3, "0.333333333333333"},
      {2.0 / 3, "0.666666666666667"},
      {123456789012345, "123456789012345"},
      {999999999999999, "999999999999999"},
      {1e15, "1E15"},
      {9999999999999999.0, "1E16"},
      {1234567890123456789.0, "1.23456789012346E18"},
      {1e20, "1E20"},
      {-1e20, "-1E20"},
      {4294967297, "4294967297"},
      {100, "100"},
      {0.0001, "0.0001"},
      {0.00012, "0.00012"},
      {0.00001, "1E-5"},
      {0.000015, "1.5E-5"},
      {1.5e-7, "1.5E-7"},
      {-2.5e-10, "-2.5E-10"},
      {1e300, "1E300"},
      {5e-324, "4.94065645841247E-324"},
      {std::numeric_limits<double>::infinity(), "INF"},
      {-std::numeric_limits<double>::infinity(), "-INF"},
      {std::nan(""), "NAN"},
  };
  for (const Case& c : cases) EXPECT_EQ(FormatGeneralNumber(c.value, '.'), c.text) << c.text;
}

// Only the decimal separator changes; the exponent letter and its sign stay the same.
TEST(FormatGeneralNumberTest, UsesTheGivenSeparator) {
  EXPECT_EQ(FormatGeneralNumber(12.5, ','), "12,5");
  EXPECT_EQ(FormatGeneralNumber(1.5e-7, ','), "1,5E-7");
  EXPECT_EQ(FormatGeneralNumber(12, ','), "12");
}

struct IntCase {
  const char* text;
  NumberTextResult result;
  int32_t value;
};

TEST(RegionalTextToInt32Test, ReadsSignDigitsSeparatorAndRoundsTiesToEven) {
  using R = NumberTextResult;
  // Ties round to even: 12.5 gives 12, 13.5 gives 14 and -2.5 gives -2, while anything past half
  // rounds away, so "2.50001" gives 3. The range is checked after rounding: "2147483647.4" fits,
  // but "2147483647.5" would round to 2147483648 and overflows. Surrounding spaces and tabs, a "+"
  // sign and leading zeros are accepted; exponents, hex, grouping commas and doubled signs are
  // not.
  const IntCase cases[] = {
      {"12", R::kOk, 12},
      {"  -12\t", R::kOk, -12},
      {"+7", R::kOk, 7},
      {"12.5", R::kOk, 12},
      {"13.5", R::kOk, 14},
      {"-2.5", R::kOk, -2},
      {"-3.5", R::kOk, -4},
      {"2.50001", R::kOk, 3},
      {"2.4999", R::kOk, 2},
      {"2.6", R::kOk, 3},
      {".5", R::kOk, 0},
      {"1.", R::kOk, 1},
      {"007", R::kOk, 7},
      {"2147483647", R::kOk, 2147483647},
      {"-2147483648", R::kOk, -2147483647 - 1},
      {"2147483647.4", R::kOk, 2147483647},
      {"2147483647.5", R::kOverflow, 0},
      {"2147483648", R::kOverflow, 0},
      {"-2147483649", R::kOverflow, 0},
      {"99999999999999999999999", R::kOverflow, 0},
      {"", R::kNotANumber, 0},
      {"  ", R::kNotANumber, 0},
      {"-", R::kNotANumber, 0},
      {".", R::kNotANumber, 0},
      {"12,5", R::kNotANumber, 0},
      {"1e3", R::kNotANumber, 0},
      {"1 2", R::kNotANumber, 0},
      {"--1", R::kNotANumber, 0},
      {"0x10", R::kNotANumber, 0},
      {"true", R::kNotANumber, 0},
      {"1.2.3", R::kNotANumber, 0},
  };
  for (const IntCase& c : cases) {
    int32_t v = 0;
    EXPECT_EQ(RegionalTextToInt32(c.text, '.', &v), c.result) << c.text;
    if (c.result == NumberTextResult::kOk) {
      EXPECT_EQ(v, c.value) << c.text;
    }
  }
}

TEST(RegionalTextToInt32Test, HonoursTheRegionalSeparator) {
  int32_t v = 0;
  EXPECT_EQ(RegionalTextToInt32("12,5", ',', &v), NumberTextResult::kOk);
  EXPECT_EQ(v, 12);
  // 12.51 is past half, so it rounds up to 13.
  EXPECT_EQ(RegionalTextToInt32("12,51", ',', &v), NumberTextResult::kOk);
  EXPECT_EQ(v, 13);
  // Once the separator is ',', a '.' is no longer accepted.
  EXPECT_EQ(RegionalTextToInt32("12.5", ',', &v), NumberTextResult::kNotANumber);
}

TEST(PlainTextToInt32Test, AcceptsOnlySignAndDigits) {
  using R = NumberTextResult;
  // No spaces and no separator are allowed, and "4294967296" is reported as overflow rather than
  // being wrapped to 0.
  const IntCase cases[] = {
      {"12", R::kOk, 12},         {"-12", R::kOk, -12},    {"+0", R::kOk, 0},
      {" 12", R::kNotANumber, 0}, {"1.0", R::kNotANumber, 0}, {"", R::kNotANumber, 0},
      {"+", R::kNotANumber, 0},   {"4294967296", R::kOverflow, 0},
  };
  for (const IntCase& c : cases) {
    int32_t v = 0;
    EXPECT_EQ(PlainTextToInt32(c.text, &v), c.result) << c.text;
    if (c.result == NumberTextResult::kOk) {
      EXPECT_EQ(v, c.value) << c.text;
    }
  }
}

TEST(TextToDoubleTest, ReadsNumbersWithTheGivenSeparator) {
  using R = NumberTextResult;
  struct Case { const char* text; char sep; R result; double value; };
  // Exponents and surrounding spaces are accepted. A value beyond the double range overflows,
  // while one too small becomes 0 with kOk. A zero mantissa stays 0 whatever the exponent. inf,
  // nan and hex floats are refused.
  const Case cases[] = {
      {"1.5", '.', R::kOk, 1.5},
      {" -1.5e3 ", '.', R::kOk, -1500},
      {"1,5", ',', R::kOk, 1.5},
      {"1.5", ',', R::kNotANumber, 0},
      {"+.5", '.', R::kOk, 0.5},
      {"1.e2", '.', R::kOk, 100},
      {"2E-3", '.', R::kOk, 0.002},
      {"0.1", '.', R::kOk, 0.1},
      {"1e400", '.', R::kOverflow, 0},
      {"-1e400", '.', R::kOverflow, 0},
      {"1e-400", '.', R::kOk, 0},
      {"0.000e999999999", '.', R::kOk, 0},
      {"1e", '.', R::kNotANumber, 0},
      {"e5", '.', R::kNotANumber, 0},
      {"", '.', R::kNotANumber, 0},
      {"1.5x", '.', R::kNotANumber, 0},
      {"inf", '.', R::kNotANumber, 0},
      {"nan", '.', R::kNotANumber, 0},
      {"0x1p3", '.', R::kNotANumber, 0},
  };
  for (const Case& c : cases) {
    // Starting at -1 means a kOk case expecting 0, such as "1e-400", shows that the value was
    // actually written.
    double v = -1;
    EXPECT_EQ(TextToDouble(c.text, c.sep, &v), c.result) << c.text;
    if (c.result == R::kOk) {
      EXPECT_EQ(v, c.value) << c.text;
    }
  }
}

}  // namespace
}  // namespace korvel::platform
