/*
 * Exercises Variant conversions to 32-bit integers and to 8-bit text, and integer addition and
 * multiplication, with table-driven cases. Each case goes through Outcome, which folds either the
 * result or the caught exception's text into one string, so a table holds values and error
 * messages side by side. The separator character passed to each call decides how text with a
 * fraction is read and how a double is written. The last test checks that values taken from parsed
 * JSON convert according to their node kind.
 */
#include "json/variant.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "json/node.h"
#include "json/parser.h"

namespace korvel::json {
namespace {

// What a conversion gave: its value, or the exception's text.
template <typename T>
std::string Outcome(const std::function<T()>& convert) {
  // Only these three exception types are caught, so any other escapes and fails the test. Text
  // results are quoted so an empty string cannot be mistaken for an error text.
  try {
    if constexpr (std::is_same_v<T, std::string>) {
      return "\"" + convert() + "\"";
    } else {
      return std::to_string(convert());
    }
  } catch (const EVariantTypeCastError& e) {
    return std::string("cast: ") + e.what();
  } catch (const EVariantOverflowError& e) {
    return std::string("overflow: ") + e.what();
  } catch (const EInvalidOp& e) {
    return std::string("op: ") + e.what();
  }
}

std::string ToInt(const Variant& v, char sep = '.') {
  return Outcome<int32_t>([&] { return v.ToInt32(sep); });
}
std::string ToText(const Variant& v, char sep = '.') {
  return Outcome<std::string>([&] { return v.ToAnsi(sep); });
}
std::string ToTextOrEmpty(const Variant& v, char sep = '.') {
  return Outcome<std::string>([&] { return v.ToAnsiOrEmpty(sep); });
}

Variant Text(const char16_t* s) { return Variant::Text(s); }

// ToInt32 rounds halves to even (2.5 → 2, 3.5 → 4, -2.5 → -2) and keeps only the low 32 bits as
// signed: 4294967297 gives 1 and 2147483648 gives -2147483648. Doubles of ±9.3e18, infinity and
// NaN raise EInvalidOp instead. An Int64 past the Int32 range raises an overflow error, and Null
// raises a cast error.
TEST(VariantTest, ConvertsToInt32) {
  struct Case { Variant value; char sep; std::string expected; };
  // Text is trimmed and read with the given separator, and its fraction rounds the same way (13.5
  // → 14). true and FALSE give 1 and 0, unlike a Boolean variant's -1. Text that is not such a
  // number, such as 12.6 under ',', 1e3, a non-ASCII digit or empty text, fails with a cast error
  // naming Boolean.
  const Case cases[] = {
      {Variant(), '.', "0"},
      {Variant::Byte(0), '.', "0"},
      {Variant::Byte(255), '.', "255"},
      {Variant::Boolean(true), '.', "-1"},
      {Variant::Boolean(false), '.', "0"},
      {Variant::Double(2.5), '.', "2"},
      {Variant::Double(3.5), '.', "4"},
      {Variant::Double(-2.5), '.', "-2"},
      {Variant::Double(12.5), ',', "12"},
      {Variant::Double(4294967297.0), '.', "1"},
      {Variant::Double(2147483648.0), '.', "-2147483648"},
      {Variant::Double(-4294967297.0), '.', "-1"},
      {Variant::Double(9.2e18), '.', std::to_string(static_cast<int32_t>(
                                              static_cast<uint32_t>(9200000000000000000ULL)))},
      {Variant::Double(9.3e18), '.', "op: Invalid floating point operation"},
      {Variant::Double(-9.3e18), '.', "op: Invalid floating point operation"},
      {Variant::Double(std::numeric_limits<double>::infinity()), '.',
       "op: Invalid floating point operation"},
      {Variant::Double(std::nan("")), '.', "op: Invalid floating point operation"},
      {Variant::Integer(7), '.', "7"},
      {Variant::Integer(int64_t{1} << 31), '.',
       "overflow: Overflow while converting variant of type (Int64) into type (Integer)"},
      {Variant::Null(), '.',
       "cast: Could not convert variant of type (Null) into type (Integer)"},
      {Text(u"12"), '.', "12"},
      {Text(u" -12 "), '.', "-12"},
      {Text(u"12.5"), '.', "12"},
      {Text(u"13.5"), '.', "14"},
      {Text(u"12,5"), ',', "12"},
      {Text(u"12.6"), ',', "cast: Could not convert variant of type (OleStr) into type (Boolean)"},
      {Text(u"true"), '.', "1"},
      {Text(u"FALSE"), '.', "0"},
      {Text(u"yes"), '.', "cast: Could not convert variant of type (OleStr) into type (Boolean)"},
      {Text(u""), '.', "cast: Could not convert variant of type (OleStr) into type (Boolean)"},
      {Text(u"1e3"), '.', "cast: Could not convert variant of type (OleStr) into type (Boolean)"},
      {Text(u"\uFF11"), '.', "cast: Could not convert variant of type (OleStr) into type (Boolean)"},
      {Text(u"99999999999"), '.',
       "overflow: Overflow while converting variant of type (OleStr) into type (Integer)"},
      {Text(u"-2147483648"), '.', "-2147483648"},
  };
  for (const Case& c : cases) EXPECT_EQ(ToInt(c.value, c.sep), c.expected) << c.expected;
}

// Text characters outside the code page become '?'. Doubles use the given separator and an
// exponent form such as 1E20, and 0.1 + 0.2 prints as 0.3. Booleans write True or False. The
// strict and tolerant forms differ only on Null: ToAnsi throws and ToAnsiOrEmpty gives empty text,
// while an unassigned Variant() gives empty text in both.
TEST(VariantTest, ConvertsToText) {
  struct Case { Variant value; char sep; std::string strict; std::string tolerant; };
  const std::string null_error =
      "cast: Could not convert variant of type (Null) into type (String)";
  const Case cases[] = {
      {Text(u"caf\u00E9 \u20AC \u4E2D"), '.', "\"caf\xE9 \x80 ?\"", "\"caf\xE9 \x80 ?\""},
      {Variant::Double(12.5), '.', "\"12.5\"", "\"12.5\""},
      {Variant::Double(12.5), ',', "\"12,5\"", "\"12,5\""},
      {Variant::Double(1e20), '.', "\"1E20\"", "\"1E20\""},
      {Variant::Double(0.1 + 0.2), '.', "\"0.3\"", "\"0.3\""},
      {Variant::Boolean(true), '.', "\"True\"", "\"True\""},
      {Variant::Boolean(false), '.', "\"False\"", "\"False\""},
      {Variant::Byte(0), '.', "\"0\"", "\"0\""},
      {Variant::Integer(-42), '.', "\"-42\"", "\"-42\""},
      {Variant(), '.', "\"\"", "\"\""},
      {Variant::Null(), '.', null_error, "\"\""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ToText(c.value, c.sep), c.strict) << c.strict;
    EXPECT_EQ(ToTextOrEmpty(c.value, c.sep), c.tolerant) << c.tolerant;
  }
}

// The sum or product is converted by ToInt32 with the same separator, so rounding happens once at
// the end: 1.23456 × 10000 → 12346, 0.00005 × 10000 = 0.5 → 0, and 2.5 + 1 = 3.5 → 4. A true
// Boolean counts as -1. Text is read as a double, so " 2e1 " is 20 and gives 21. A product too
// large fails in ToInt32, and Null stays Null until ToInt32 rejects it.
TEST(VariantTest, ArithmeticWithAnInteger) {
  struct Case { Variant value; bool multiply; int32_t operand; char sep; std::string expected; };
  const Case cases[] = {
      {Variant::Byte(0), false, 1, '.', "1"},
      {Variant::Byte(0), true, 10000, '.', "0"},
      {Variant(), false, 1, '.', "1"},
      {Variant::Boolean(true), true, 10000, '.', "-10000"},
      {Variant::Boolean(true), false, 1, '.', "0"},
      {Variant::Double(1.23456), true, 10000, '.', "12346"},
      {Variant::Double(0.00005), true, 10000, '.', "0"},    // 0.5 rounds to even
      {Variant::Double(2.5), false, 1, '.', "4"},           // 3.5 rounds to even
      {Variant::Double(1e300), true, 10000, '.', "op: Invalid floating point operation"},
      {Text(u"1.5"), true, 10000, '.', "15000"},
      {Text(u"1,5"), true, 10000, ',', "15000"},
      {Text(u" 2e1 "), false, 1, '.', "21"},
      {Text(u"abc"), false, 1, '.',
       "cast: Could not convert variant of type (OleStr) into type (Double)"},
      {Text(u"1,5"), true, 10000, '.',
       "cast: Could not convert variant of type (OleStr) into type (Double)"},
      {Text(u"1e999"), false, 1, '.',
       "overflow: Overflow while converting variant of type (OleStr) into type (Double)"},
      {Variant::Null(), false, 1, '.',
       "cast: Could not convert variant of type (Null) into type (Integer)"},
  };
  for (const Case& c : cases) {
    std::string outcome = Outcome<int32_t>([&c] {
      Variant result =
          c.multiply ? c.value.Multiply(c.operand, c.sep) : c.value.Add(c.operand, c.sep);
      return result.ToInt32(c.sep);
    });
    EXPECT_EQ(outcome, c.expected) << c.expected;
  }
  // A Double or text operand gives a Double result, while a Byte gives an Integer.
  EXPECT_EQ(Variant::Double(2).Add(1, '.').kind(), VariantKind::kDouble);
  EXPECT_EQ(Text(u"2").Add(1, '.').kind(), VariantKind::kDouble);
  EXPECT_EQ(Variant::Byte(2).Add(1, '.').kind(), VariantKind::kInteger);
  EXPECT_TRUE(Variant::Null().Multiply(3, '.').is_null());
}

// Parsed numbers give Double and parsed strings OleStr, so both 12 and "12" convert to 12, and
// 12.5 gives 12 under either separator because a Double needs no text parsing. Null, object and
// list nodes all give a Null variant, hence the cast error from ToInt32 and the empty text from
// ToAnsiOrEmpty.
TEST(VariantTest, ParsedValuesConvertAsTheirKind) {
  std::optional<JsonDocument> doc = ParseText(
      R"({"n":12,"s":"12","f":12.5,"fs":"12.5","null":null,"obj":{},"list":[],"b":true})");
  ASSERT_TRUE(doc);
  JsonObject* o = AsObject(doc->root());
  // Dereferences FieldByName's result, so every name passed must exist in the parsed object.
  auto value = [o](const char16_t* name) { return o->FieldByName(name)->Value(); };
  EXPECT_EQ(value(u"n").ToInt32('.'), 12);
  EXPECT_EQ(value(u"s").ToInt32('.'), 12);
  EXPECT_EQ(value(u"f").ToInt32('.'), 12);
  EXPECT_EQ(value(u"f").ToInt32(','), 12);
  EXPECT_EQ(value(u"fs").ToInt32('.'), 12);
  EXPECT_EQ(value(u"b").ToInt32('.'), -1);
  for (const char16_t* name : {u"null", u"obj", u"list"}) {
    EXPECT_EQ(ToInt(value(name)),
              "cast: Could not convert variant of type (Null) into type (Integer)");
    EXPECT_EQ(ToTextOrEmpty(value(name)), "\"\"");
  }
  EXPECT_STREQ(value(u"s").TypeName(), "OleStr");
  EXPECT_STREQ(value(u"f").TypeName(), "Double");
}

}  // namespace
}  // namespace korvel::json
