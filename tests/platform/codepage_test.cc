/*
 * Tests the conversion between single-byte strings and UTF-16: each of the 256 bytes becomes one
 * unit and converts back to itself, and chosen bytes map to fixed units. Any unit with no byte, a
 * surrogate pair or a lone surrogate half becomes one '?'.
 */
#include "platform/codepage.h"

#include <gtest/gtest.h>


namespace korvel::platform {
namespace {

TEST(CodePageTest, EveryByteRoundTrips) {
  std::string all;
  for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
  std::u16string wide = AnsiToWide(all);
  ASSERT_EQ(wide.size(), 256u);
  EXPECT_EQ(WideToAnsi(wide), all);
}

// Bytes below 0x80 and from 0xA0 up keep their value. Between them, some bytes map to other
// characters, while 0x81, 0x8D, 0x8F, 0x90 and 0x9D map to themselves.
TEST(CodePageTest, MapsTheHighBlockByTable) {
  struct Case { unsigned char byte; char16_t unit; };
  const Case cases[] = {
      {0x41, u'A'},    {0x00, 0x0000},  {0x7F, 0x007F},  {0x80, 0x20AC},
      {0x81, 0x0081},  {0x8A, 0x0160},  {0x8D, 0x008D},  {0x8F, 0x008F},
      {0x90, 0x0090},  {0x93, 0x201C},  {0x99, 0x2122},  {0x9D, 0x009D},
      {0x9F, 0x0178},  {0xA0, 0x00A0},  {0xE9, 0x00E9},  {0xFF, 0x00FF},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(AnsiCharToWide(c.byte), c.unit) << int{c.byte};
    EXPECT_EQ(static_cast<unsigned char>(WideCharToAnsi(c.unit)), c.byte) << int{c.byte};
  }
}

TEST(CodePageTest, UnrepresentableCharactersBecomeQuestionMarks) {
  // U+0080 and U+009F are C1 controls whose bytes hold other characters.
  EXPECT_EQ(WideToAnsi(u"a\u0080b\u009F\u0100\u4E2D\uFFFD"), "a?b????");
  // A surrogate pair is one character, so it gives a single '?'.
  EXPECT_EQ(WideToAnsi(u"x\U0001F600y"), "x?y");               // one pair, one '?'
  EXPECT_EQ(WideToAnsi(std::u16string{u'a', 0xD800, u'b', 0xDC00}), "a?b?");  // lone halves
  EXPECT_EQ(WideToAnsi(u"\u20AC"), "\x80");
}

}  // namespace
}  // namespace korvel::platform
