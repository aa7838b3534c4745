/*
 * Checks three text helpers. TrimBlanks strips only the given characters from both ends, and
 * PositiveNumber gives 0 for anything but one to 18 digits with a value above zero. ForPerson
 * turns every CR LF and lone CR into a single line feed.
 */
#include "platform/text.h"

#include <gtest/gtest.h>

#include <string_view>

namespace korvel::platform {
namespace {

TEST(TextTest, TrimBlanksTakesOnlyTheGivenCharactersFromTheEnds) {
  struct Case {
    std::string_view text;
    std::string_view blanks;
    std::string_view trimmed;
  };
  for (const Case& c : {
           Case{"", kBlanks, ""},
           Case{" \t \t", kBlanks, ""},
           Case{"\tKEY = a b\t ", kBlanks, "KEY = a b"},
           Case{"value\r", kBlanks, "value\r"},  // a carriage return is no blank
           Case{" value \r", " \t\r", "value"},
           Case{"\r\n x", " \t\r", "\n x"},      // nor is a line feed
       }) {
    EXPECT_EQ(TrimBlanks(c.text, c.blanks), c.trimmed) << '"' << c.text << '"';
  }
}

// Leading zeros are taken, so 007 is 7, while 19 digits return 0 just as a sign, a blank or an
// exponent do.
TEST(TextTest, PositiveNumberTakesOneTo18DigitsAboveZero) {
  struct Case {
    std::string_view text;
    uint64_t value;
  };
  for (const Case& c : {
           Case{"1", 1},
           Case{"007", 7},
           Case{"999999999999999999", 999999999999999999u},
           Case{"0", 0},
           Case{"000", 0},
           Case{"", 0},
           Case{"1000000000000000000", 0},  // 19 digits
           Case{" 1", 0},
           Case{"+1", 0},
           Case{"1e3", 0},
       }) {
    EXPECT_EQ(PositiveNumber(c.text), c.value) << '"' << c.text << '"';
  }
}

TEST(TextTest, ForPersonTurnsEveryCarriageReturnIntoOneLineBreak) {
  const struct {
    std::string_view text, shown;
  } cases[] = {
      {"Error: 7 System ID: 0\r\ninjected failure", "Error: 7 System ID: 0\ninjected failure"},
      {"a\r\n\r\nb\r\n", "a\n\nb\n"},
      {"a\rb\r", "a\nb\n"},
      {"\r\r\n", "\n\n"},
      {"plain\nlines", "plain\nlines"},
      {"", ""},
  };
  // \r\r\n is a lone CR followed by a CR LF pair, so it gives two line feeds.
  for (const auto& c : cases) EXPECT_EQ(ForPerson(c.text), c.shown) << c.text;
}

}  // namespace
}  // namespace korvel::platform
