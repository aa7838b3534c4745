/*
 * Checks RichTextToPlain, which turns a rich text document into plain single-byte text and returns
 * any other input unchanged. The tests cover a whole word-processor document, control words and
 * symbols that become characters, and groups whose text is dropped. They also cover Unicode
 * escapes with their fallback characters, and errors reporting the zero-based byte where reading
 * stopped.
 */
#include "platform/richtext.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>

namespace korvel::platform {
namespace {

// One input and the plain text it must become; plain is a std::string so an expectation can hold
// NUL bytes.
struct Conversion {
  const char* rtf;
  std::string plain;
};

template <std::size_t N>
void ExpectConversions(const Conversion (&cases)[N]) {
  for (const Conversion& c : cases) {
    EXPECT_EQ(RichTextToPlain(c.rtf), c.plain) << c.rtf;
  }
}

TEST(RichTextTest, ReadsAWordProcessorDocument) {
  const std::string rtf =
      "{\\rtf1\\ansi\\ansicpg1252\\deff0\\nouicompat\\deflang1033"
      "{\\fonttbl{\\f0\\fnil\\fcharset0 Calibri;}{\\f1\\fnil\\fcharset2 Symbol;}}\r\n"
      "{\\colortbl ;\\red255\\green0\\blue0;}\r\n"
      "{\\*\\generator Sample Writer 2.1;}\\viewkind4\\uc1 \r\n"
      "\\pard\\sa200\\sl276\\slmult1\\f0\\fs22\\lang9 Caf\\'e9 \\cf1\\b bold\\cf0\\b0  text\\par\r\n"
      "Price:\\tab 5 \\u8364?\\par\r\n"
      "{\\i nested {\\ul deeper}} group{\\*\\bkmkstart here}\\par\r\n"
      "}\r\n";
  EXPECT_EQ(RichTextToPlain(rtf),
            "Caf\xE9 bold text\r\nPrice:\t5 \x80\r\nnested deeper group");
}

TEST(RichTextTest, LeavesOtherTextUnchanged) {
  // Only text beginning with {\rtf is read as rich text. A leading blank, upper-case RTF, a
  // shorter prefix or a NUL before the brace leave the input as it is.
  const std::string texts[] = {"", "plain text", " {\\rtf1 a}", "{\\rt", "{\\RTF1 a}",
                                std::string("a\0{\\rtf1 b}", 11)};
  for (const std::string& text : texts) {
    EXPECT_EQ(RichTextToPlain(text), text);
  }
}

TEST(RichTextTest, ConvertsControlWordsAndSymbols) {
  // \~ gives byte 0xA0, \- vanishes and \_ gives a hyphen. A raw CR LF is dropped, while a
  // backslash before a line end breaks the line. \cell gives a tab, and fldinst, \* destinations,
  // \pict with its \bin bytes, info, header and stylesheet lose their text.
  const Conversion cases[] = {
      {"{\\rtf1 a\\\\b\\{c\\}d}", "a\\b{c}d"},
      {"{\\rtf1 a\\~b\\-c\\_d}", "a\xA0" "bc-d"},
      {"{\\rtf1 \\emdash\\endash\\lquote\\rquote\\ldblquote\\rdblquote\\bullet}",
       "\x97\x96\x91\x92\x93\x94\x95"},
      {"{\\rtf1 \\'C9\\'e9\\'00x}", std::string("\xC9\xE9\0x", 4)},
      {"{\\rtf1 a\r\nb\\\nc}", "ab\r\nc"},                // a backslash before a line end
      {"{\\rtf1\\fs-20 a\\b0\\i1x}", "ax"},               // numbers end at a non-digit
      {"{\\rtf1 a\\par\\par}", "a\r\n"},                  // only the last mark is dropped
      {"{\\rtf1 \\par}", ""},
      {"{\\rtf1 a\\line b\\sect c\\page d}", "a\r\nb\r\nc\r\nd"},
      {"{\\rtf1 \\trowd a\\cell\\cell b\\cell\\row after\\par}", "a\t\tb\r\nafter"},
      {"{\\rtf1 {\\field{\\*\\fldinst HYPERLINK \"x\"}{\\fldrslt link}}}", "link"},
      {"{\\rtf1 {\\fldinst PAGE}{\\fldrslt 3}}", "3"},
      {"{\\rtf1 a{\\*\\unknown x{y}}b}", "ab"},
      {"{\\rtf1 a{\\pict\\bin3 }{\\}b}", "ab"},            // \bin data holds braces
      {"{\\rtf1 {\\info{\\title t}}{\\header h}{\\stylesheet{\\s0 Normal;}}x}", "x"},
      {"{\\rtf1 {\\pntext\\'B7\\tab}item}", "\xB7\titem"},
  };
  ExpectConversions(cases);
  // A CR LF and a NUL after the closing brace are allowed, unlike any other trailing text.
  EXPECT_EQ(RichTextToPlain(std::string("{\\rtf1 a}\r\n\0", 12)), "a");
}

TEST(RichTextTest, ConvertsUnicodeAndSkipsItsFallback) {
  const Conversion cases[] = {
      {"{\\rtf1 \\u8364?x}", "\x80x"},
      {"{\\rtf1\\uc2 \\u233xy z}", "\xE9 z"},
      {"{\\rtf1\\uc2 \\u233\\'e9\\'e9z}", "\xE9z"},        // \'hh counts as one
      {"{\\rtf1\\uc2{\\uc0 \\u233}\\u233ab}", "\xE9\xE9"},  // \uc is group-local
      {"{\\rtf1\\uc3\\u233{b}}", "\xE9" "b"},               // a brace ends the fallback
      {"{\\rtf1\\uc0 \\u20013\\u65?}", "?A?"},
      {"{\\rtf1 \\u-4064?}", "?"},                         // U+F020: not in the code page
      {"{\\rtf1 \\u-10179?\\u-8704?}", "?"},                // a surrogate pair gives one '?'
      {"{\\rtf1 \\u-8704?\\u-10179?}", "??"},               // halves in the wrong order
      {"{\\rtf1 \\u128?\\u338?\\u8482?}", "?\x8C\x99"},
  };
  ExpectConversions(cases);
}

TEST(RichTextTest, RejectsMalformedRichText) {
  struct Case {
    std::string rtf;
    const char* message;
  };
  // {\rtf1 fills bytes 0 to 5, so the 256 added braces end at byte 261, where the depth, counting
  // the outer group, reaches 257.
  const std::string deep = "{\\rtf1" + std::string(kMaxRichTextDepth, '{');
  const Case cases[] = {
      {"{\\rtf1 a", "Invalid rich text at byte 8: the text ends inside a group"},
      {"{\\rtf1 {a}", "Invalid rich text at byte 10: the text ends inside a group"},
      {"{\\rtf1 a}}", "Invalid rich text at byte 9: '}' without an open group"},
      {"{\\rtf1 a} b", "Invalid rich text at byte 10: text after the end of the document"},
      {"{\\rtf1 \\'4", "Invalid rich text at byte 7: \\' without two hex digits"},
      {"{\\rtf1 \\'4g}", "Invalid rich text at byte 7: \\' without two hex digits"},
      {"{\\rtf1 \\'", "Invalid rich text at byte 7: \\' without two hex digits"},
      {"{\\rtf1 a\\", "Invalid rich text at byte 8: the text ends inside a control word"},
      {"{\\rtf1 a\\par", "Invalid rich text at byte 8: the text ends inside a control word"},
      {"{\\rtf", "Invalid rich text at byte 1: the text ends inside a control word"},
      {"{\\rtf1 \\u-", "Invalid rich text at byte 10: the text ends inside a group"},
      {"{\\rtf1 \\bin5 ab}", "Invalid rich text at byte 7: \\bin data runs past the end of the text"},
      {deep, "Invalid rich text at byte 261: groups nested deeper than 256"},
  };
  for (const Case& c : cases) {
    try {
      RichTextToPlain(c.rtf);
      ADD_FAILURE() << "no error for " << c.rtf;
    } catch (const ERichTextError& e) {
      EXPECT_STREQ(e.what(), c.message) << c.rtf;
    }
  }
}

TEST(RichTextTest, AcceptsTheDeepestNesting) {
  // The outer group plus 255 inner ones reach kMaxRichTextDepth exactly, which is still accepted.
  const std::size_t inner = kMaxRichTextDepth - 1;
  const std::string rtf = "{\\rtf1" + std::string(inner, '{') + "x" + std::string(inner, '}') + "}";
  EXPECT_EQ(RichTextToPlain(rtf), "x");
}

}  // namespace
}  // namespace korvel::platform
