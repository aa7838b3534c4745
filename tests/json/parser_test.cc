/*
 * Exercises ParseText and MalformedAt by feeding in texts and comparing the result, mostly by
 * writing the parsed root again with GenerateText. ParseText gives an empty optional unless the
 * text begins with one complete value, and anything after that value is ignored. Some cases pin
 * down lenient forms the parser also accepts, such as missing or trailing commas, leading plus
 * signs and zeros, and unknown escapes. Others pin down how a string that is not valid UTF-8
 * becomes empty while parsing continues. The nesting limit kMaxParseDepth is checked both at the
 * limit and one level past it.
 */
#include "json/parser.h"

#include <gtest/gtest.h>

#include "json/writer.h"

namespace korvel::json {
namespace {

// The parsed value written again, or "<none>".
std::string Reparsed(std::string_view text) {
  // A successful parse is taken to set a root, which is dereferenced without a check.
  std::optional<JsonDocument> doc = ParseText(text);
  if (!doc) return "<none>";
  return GenerateText(*doc->root());
}

// The text of the one string value in `json`, or u"<none>".
std::u16string StringValue(std::string_view json) {
  std::optional<JsonDocument> doc = ParseText(json);
  if (!doc) return u"<none>";
  // The cast assumes the root is a string node, so this is called only with texts whose value is
  // one string.
  return std::u16string(static_cast<const JsonString*>(doc->root())->text());
}

// Reading stops after the first complete value, so trailing words, a second value and a stray ']'
// are dropped. A UTF-8 byte-order mark is skipped, and bytes below 0x20 count as whitespace.
// Duplicate names survive the round trip, -0 and 1e-400 write as 0, and 123456789012345678 comes
// back with 15 significant digits.
TEST(ParseTextTest, AcceptsValuesAndIgnoresWhatFollows) {
  struct Case { std::string text; std::string written; };
  // The control-byte case is built with an explicit length of 20: the literal's 19 characters plus
  // its terminating NUL, which follows the value and is ignored. A plain literal would stop at the
  // first \x00.
  const Case cases[] = {
      {R"({"UserID":"5"} trailing words)", R"({"UserID":"5"})"},
      {"\xEF\xBB\xBF{}", "{}"},
      {"[]", "[]"},
      {std::string("\x00\x01\x1F \t\r\n[\x20\x00 1 ,\x10 2 ]", 20), "[1,2]"},
      {R"( { "a" : [ true , false , null ] , "b" : { } } )", R"({"a":[true,false,null],"b":{}})"},
      {"[-0,0.5,-1.25e2,1E2,1e-2,2.5E+1,1e-400]", "[0,0.5,-125,100,0.01,25,0]"},
      {"123456789012345678", "1.23456789012346E17"},
      {R"(["\"\\\/\b\f\n\r\t\'"])", R"(["\"\\\/\b\f\n\r\t'"])"},
      {R"({"a":1,"a":2})", R"({"a":1,"a":2})"},
      {"\"x\"\"y\"", "\"x\""},
      {"nullnull", "null"},
      {"[1]]", "[1]"},
      {"{\"a\":1}\n{\"b\":2}", "{\"a\":1}"},
      // Forms outside the standard grammar that device documents may use.
      {"[1 2]", "[1,2]"},
      {R"({"a":1 "b":2})", R"({"a":1,"b":2})"},
      {"[1,2,]", "[1,2]"},
      {R"({"a":1,})", R"({"a":1})"},
      {"truex", "true"},
      {"[+1,007,-007.50]", "[1,7,-7.5]"},
      {"\"a\tb\x01\"", R"("a\tb\u0001")"},
      {R"("a\qb\xc")", R"("abc")"},
  };
  for (const Case& c : cases) EXPECT_EQ(Reparsed(c.text), c.written) << c.text;
}

TEST(ParseTextTest, RejectsMalformedText) {
  const std::string cases[] = {
      "",
      "\xEF\xBB\xBF",
      "   \n ",
      "\xEF\xBB",
      "{",
      "[1,,2]",
      "[,1]",
      "[1,",
      "[1",
      "{\"a\":}",
      "{\"a\" 1}",
      "{\"a\"",
      "{1:2}",
      "{\"a\":1,,\"b\":2}",
      "{,}",
      "]",
      "1.",
      "1e",
      "1e+",
      "-",
      "+",
      ".5",
      "-.5",
      "1e400",
      "[-1e400]",
      "True",
      "nul",
      "tru",
      "NULL",
      "'a'",
      "\"abc",
      "\"abc\\",
      "\"\\u00G1\"",
      "\"\\u12\"",
      "\"\\u123",
      "[\"ok\",\"\\uZZZZ\"]",
      "{\"\\u00g1\":1}",
  };
  for (const std::string& text : cases) EXPECT_EQ(Reparsed(text), "<none>") << text;
}

// ParseText takes its input as one whole text, so an object spread over lines parses only when all
// of its lines are passed together.
TEST(ParseTextTest, FirstLineOfASpreadDocumentIsNotAValue) {
  EXPECT_FALSE(ParseText("{"));
  EXPECT_TRUE(ParseText("{\n}"));  // whole text: the line break is whitespace
}

TEST(ParseTextTest, DecodesUtf8AndEscapesToTheSameText) {
  EXPECT_EQ(StringValue(R"("caf\u00e9")"), u"caf\u00E9");
  EXPECT_EQ(StringValue("\"caf\xC3\xA9\""), u"caf\u00E9");
  EXPECT_EQ(StringValue(R"("caf\u00C3\u00A9")"), u"caf\u00C3\u00A9");
  EXPECT_EQ(StringValue(R"("\u20AC\u0000x")"), std::u16string(u"\u20AC\0x", 3));
  EXPECT_EQ(StringValue(R"("\ud83d\ude00")"), u"\U0001F600");
  EXPECT_EQ(StringValue("\"\xED\xA0\xBD\xED\xB8\x80\""), u"\U0001F600");
  EXPECT_EQ(StringValue("\"\xEF\xBF\xBF\xDF\xBF\""), u"\uFFFF\u07FF");
}

// The end of a string, an escape, a byte from 0x80 up: found wherever they
// stand in the text of a string, at every place a scan of several bytes a
// step can meet them.
TEST(ParseTextTest, FindsWhatEndsOrEscapesAStringWhereverItStands) {
  struct Tail {
    std::string text;
    std::u16string value;
  };
  const Tail tails[] = {{"", u""}, {"\\n", u"\n"}, {"\\\"", u"\""}, {"\xC3\xA9", u"\u00E9"}};
  for (size_t before = 0; before <= 40; ++before) {
    for (const Tail& tail : tails) {
      for (size_t after : {0, 7, 21}) {
        // before runs from 0 to 40 and after takes 0, 7 or 21, so 41 × 4 × 3 = 492 texts are
        // checked, each one with and without a stray byte.
        const std::string text =
            "\"" + std::string(before, 'a') + tail.text + std::string(after, 'b') + "\"";
        EXPECT_EQ(StringValue(text),
                  std::u16string(before, u'a') + tail.value + std::u16string(after, u'b'))
            << text;
        // A byte that is no UTF-8 makes the whole text empty, wherever it is.
        EXPECT_EQ(StringValue("\"" + std::string(before, 'a') + "\x80" + tail.text +
                              std::string(after, 'b') + "\""),
                  u"")
            << text;
      }
    }
  }
}

// A string that does not decode gives an empty value rather than a failed parse. Four-byte
// sequences are refused as well, and a lead byte is not completed by the bytes an escape decodes
// to.
TEST(ParseTextTest, InvalidUtf8GivesAnEmptyStringAndTheParseGoesOn) {
  const std::string cases[] = {
      "\"caf\xE9\"",                // Windows-1252, not UTF-8
      "\"\xF0\x9F\x98\x80\"",       // a four-byte sequence
      "\"ab\xC3\"",                 // lead byte at the end
      "\"\xE2\x82x\"",              // lead byte without its second continuation
      "\"\x80\"",                   // stray continuation byte
      "\"\xC0\xAF\"",               // overlong form of '/'
      "\"\xE0\x80\xAF\"",           // overlong three-byte form
      "\"\xFF\"",
      "\"\xC3\\u00A9\"",            // a lead byte followed by an escape's bytes C2 A9
  };
  for (const std::string& text : cases) EXPECT_EQ(StringValue(text), u"") << text;

  // Parsing continues past the bad value: Desc is empty and the following UserID keeps its text. A
  // name that does not decode likewise becomes the empty name.
  std::optional<JsonDocument> doc = ParseText("{\"Desc\":\"caf\xE9\",\"UserID\":\"5\"}");
  ASSERT_TRUE(doc);
  JsonObject* obj = AsObject(doc->root());
  EXPECT_EQ(obj->FieldByName(u"Desc")->Value().text(), u"");
  EXPECT_EQ(obj->FieldByName(u"UserID")->Value().text(), u"5");
  EXPECT_EQ(Reparsed("{\"k\xFF\":1}"), R"({"":1})");
}

// FieldByName returns the first of duplicate names and compares case-sensitively, so DBINFO yields
// the two-member object, not the later {} nor the lowercase dbinfo. AsBoolean of a missing member
// is nullptr. ToInt32 reads the string "5" and the number 7, and rounds 2.5 to 2.
TEST(ParseTextTest, ReadsTheDeviceDocumentLayout) {
  std::optional<JsonDocument> doc = ParseText(
      R"({"DBINFO":{"DBID":"12345","GZIP":true},"SLIPS":[{"UserID":"5","ClientID":7,)"
      R"("Time":2.5,"Hold":false},{"UserID":null}],"dbinfo":1,"DBINFO":{}})");
  ASSERT_TRUE(doc);
  JsonObject* top = AsObject(doc->root());
  JsonObject* info = AsObject(top->FieldByName(u"DBINFO"));
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->Count(), 2);  // the first of the two DBINFO members
  EXPECT_TRUE(AsBoolean(info->FieldByName(u"GZIP"))->value());
  EXPECT_EQ(AsBoolean(info->FieldByName(u"MISSING")), nullptr);
  JsonList* slips = AsList(top->FieldByName(u"SLIPS"));
  ASSERT_EQ(slips->Count(), 2);
  JsonObject* first = AsObject(slips->Child(0));
  EXPECT_EQ(first->FieldByName(u"UserID")->Value().ToInt32('.'), 5);
  EXPECT_EQ(first->FieldByName(u"ClientID")->Value().ToInt32('.'), 7);
  EXPECT_EQ(first->FieldByName(u"Time")->Value().ToInt32('.'), 2);
  EXPECT_FALSE(AsBoolean(first->FieldByName(u"Hold"))->value());
  EXPECT_THROW(AsBoolean(first->FieldByName(u"UserID")), EInvalidCast);
  EXPECT_TRUE(AsObject(slips->Child(1))->FieldByName(u"UserID")->Value().is_null());
  EXPECT_EQ(slips->Child(2), nullptr);
}

TEST(ParseTextTest, RepeatedNamesKeepTheirOwnText) {
  // Many distinct names, each repeated, so that names share and displace
  // each other's copies; escaped and raw spellings of one name agree.
  std::string text = "[";
  // 3 rounds of 2000 objects give 6000 entries, and entry e holds name n<e % 2000> with value e %
  // 2000, so each name recurs every 2000 entries.
  for (int round = 0; round < 3; ++round) {
    for (int i = 0; i < 2000; ++i) {
      text += "{\"n" + std::to_string(i) + "\":" + std::to_string(i) + ",\"\":0,\"k\":1,";
      text += "\"\\u006B\":2,\"K\\u00E9y\":3,\"K\xC3\xA9y\":4},";
    }
  }
  // Turns the final trailing comma into the closing bracket.
  text.back() = ']';
  std::optional<JsonDocument> doc = ParseText(text);
  ASSERT_TRUE(doc);
  JsonList* list = AsList(doc->root());
  ASSERT_EQ(list->Count(), 6000);
  for (int32_t e = 0; e < list->Count(); ++e) {
    const JsonObject* entry = AsObject(list->Child(e));
    const std::string n = "n" + std::to_string(e % 2000);
    ASSERT_EQ(entry->Count(), 6);
    EXPECT_EQ(entry->Member(0).name, std::u16string(n.begin(), n.end()));
    EXPECT_EQ(entry->Member(0).node->Value().number(), e % 2000);
    EXPECT_EQ(entry->Member(1).name, u"");
    EXPECT_EQ(entry->Member(2).name, u"k");
    EXPECT_EQ(entry->Member(3).name, u"k");
    EXPECT_EQ(entry->Member(4).name, u"K\u00E9y");
    EXPECT_EQ(entry->Member(5).name, u"K\u00E9y");
  }
}

// Parsed nodes belong to the returned document, so nodes made with doc->NewNull() can join parsed
// containers, and new members are appended after the parsed ones.
TEST(ParseTextTest, ParsedNodesCanBeExtended) {
  std::optional<JsonDocument> doc = ParseText(R"({"a":[1]})");
  ASSERT_TRUE(doc);
  JsonObject* obj = AsObject(doc->root());
  obj->AddString(u"b", "2");
  AsList(obj->FieldByName(u"a"))->AddItem(doc->NewNull());
  EXPECT_EQ(GenerateText(*obj), R"({"a":[1,null],"b":"2"})");
  EXPECT_THROW(obj->AddMember(u"c", obj->FieldByName(u"a")), Error);  // already in the tree
}

// Nesting exactly kMaxParseDepth deep round-trips and one level more is refused. Inputs a million
// levels deep, of lists or of objects, must return no document instead of crashing.
TEST(ParseTextTest, LimitsNestingDepthWithoutRecursion) {
  const int limit = kMaxParseDepth;
  std::string ok = std::string(limit, '[') + std::string(limit, ']');
  EXPECT_EQ(Reparsed(ok), ok);
  std::string deep = std::string(limit + 1, '[') + std::string(limit + 1, ']');
  EXPECT_EQ(Reparsed(deep), "<none>");
  EXPECT_EQ(Reparsed(std::string(1000000, '[')), "<none>");
  std::string objects;
  for (int i = 0; i < 1000000; ++i) objects += "{\"a\":";
  EXPECT_EQ(Reparsed(objects), "<none>");
}

// Where a text stops being JSON, and whether only the nesting is to blame.
TEST(MalformedAtTest, TellsTooDeepNestingFromBrokenText) {
  const std::string deepest = std::string(kMaxParseDepth, '[') + std::string(kMaxParseDepth, ']');
  const std::string deeper = "[" + deepest + "]";
  // at is the byte offset where the text stops being JSON. deeper fails at offset kMaxParseDepth.
  // Inside {"a": the five leading bytes shift that offset, and the object takes one level, so the
  // failing '[' comes one earlier, at 5 + kMaxParseDepth - 1. "[[" fails at 2, the end of the
  // text, before any limit is reached.
  struct Case {
    std::string text;
    std::optional<size_t> at;
    bool too_deep;
  } cases[] = {
      {deepest, std::nullopt, false},
      {deeper, kMaxParseDepth, true},  // the 513th '['
      {"{\"a\":" + deeper + "}", 5 + kMaxParseDepth - 1, true},
      {"[1,,2]", 3, false},
      {"{{", 1, false},  // a '{' where a name must be: broken, not deep
      {"[[", 2, false},  // the text ends first
  };
  for (const Case& c : cases) {
    const std::optional<JsonFault> fault = MalformedAt(c.text);
    ASSERT_EQ(fault.has_value(), c.at.has_value()) << c.text.substr(0, 20);
    if (!fault) continue;
    EXPECT_EQ(fault->at, *c.at) << c.text.substr(0, 20);
    EXPECT_EQ(fault->too_deep, c.too_deep) << c.text.substr(0, 20);
  }
}

// A tree holding every nonzero byte, empty text, astral and edge characters, lone surrogates,
// awkward doubles, nested empty containers and a duplicate name is written, parsed and written
// again, and both texts must match. Lone surrogates survive because each UTF-16 unit is written on
// its own and the parser reads those bytes back as units.
TEST(ParseTextTest, RoundTripsGeneratedText) {
  JsonDocument doc;
  JsonObject* root = doc.NewObject();
  std::string all;
  for (int b = 1; b < 256; ++b) all.push_back(static_cast<char>(b));
  root->AddString(u"ALL", all);
  root->AddString(u"EMPTY", "");
  root->AddWideString(u"WIDE", u"\u4E2D\U0001F600\uFFFF\u0800\u07FF");
  root->AddWideString(u"LONE", std::u16string{u'a', char16_t{0xD800}, u'b', char16_t{0xDFFF}});
  JsonList* list = root->AddList(u"L");
  list->AddItem(doc.NewNumber(0.1));
  list->AddItem(doc.NewNumber(-123456.789));
  list->AddItem(doc.NewNumber(1.5e-7));
  list->AddItem(doc.NewBoolean(true));
  list->AddItem(doc.NewNull());
  list->AddObject()->AddList(u"X")->AddList();
  root->AddString(u"ALL", "duplicate");

  const std::string text = GenerateText(*root);
  std::optional<JsonDocument> parsed = ParseText(text);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(GenerateText(*parsed->root()), text);
  JsonObject* obj = AsObject(parsed->root());
  // ToAnsi converts back through the code page, so all 255 bytes must return unchanged.
  EXPECT_EQ(obj->FieldByName(u"ALL")->Value().ToAnsi('.'), all);
  EXPECT_EQ(obj->FieldByName(u"LONE")->Value().text(),
            (std::u16string{u'a', char16_t{0xD800}, u'b', char16_t{0xDFFF}}));
}

}  // namespace
}  // namespace korvel::json
