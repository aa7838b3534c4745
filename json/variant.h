// The variant a JSON node's Value yields, and its conversions to a 32-bit
// integer, to 8-bit (Windows-1252) text and in arithmetic with an integer.
//
// Conversions that read or write numbers as text take the regional decimal
// separator as an argument; this folder never reads settings itself.
//
// Errors, each a korvel::Error with a fixed text:
//   EVariantTypeCastError  "Could not convert variant of type (FROM) into type (TO)"
//   EVariantOverflowError  "Overflow while converting variant of type (FROM) into type (TO)"
//   EInvalidOp             "Invalid floating point operation"
// FROM is the variant's TypeName(); TO is "Integer", "Double" or "String", or
// "Boolean" for a text that is neither a number nor a truth word (the last
// try of a text-to-integer conversion is the truth words).
#ifndef KORVEL_JSON_VARIANT_H_
#define KORVEL_JSON_VARIANT_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/error.h"

namespace korvel::json {

class EVariantTypeCastError : public Error {
 public:
  EVariantTypeCastError(std::string_view from, std::string_view to);
};

class EVariantOverflowError : public Error {
 public:
  EVariantOverflowError(std::string_view from, std::string_view to);
};

class EInvalidOp : public Error {
 public:
  EInvalidOp();
};

enum class VariantKind : uint8_t {
  kEmpty,    // "Empty"
  kNull,     // "Null"
  kByte,     // "Byte": unsigned 8-bit integer
  kInteger,  // "Integer" (or "Int64" when out of 32-bit range): integer arithmetic results
  kDouble,   // "Double"
  kBoolean,  // "Boolean": true held as -1, false as 0
  kOleStr,   // "OleStr": wide (UTF-16) text
};

// The conversions of Variant, for readers that hold a value as it came
// (a number, or a text already through the code page) rather than as a
// variant; each gives the same result and the same error as the variant.
//
// A Double's ToInt32: rounded to the nearest integer, ties to even, its low
// 32 bits; EInvalidOp when NaN, infinite or beyond the 64-bit range.
int32_t DoubleToInt32(double value);
// A text's ToInt32, given the text through the code page (WideToAnsi).
int32_t AnsiTextToInt32(std::string_view ansi_text, char decimal_separator);
// The double an OleStr gives in Add and Multiply, given the text through the
// code page.
double AnsiTextToDouble(std::string_view ansi_text, char decimal_separator);

class Variant {
 public:
  Variant() = default;  // empty
  static Variant Null();
  static Variant Byte(uint8_t value);
  static Variant Integer(int64_t value);
  static Variant Double(double value);
  static Variant Boolean(bool value);
  static Variant Text(std::u16string text);

  VariantKind kind() const { return kind_; }
  bool is_null() const { return kind_ == VariantKind::kNull; }

  // The kind's name as conversion errors give it: "Empty", "Null", "Byte",
  // "Integer", "Int64", "Double", "Boolean" or "OleStr".
  const char* TypeName() const;

  // Raw contents; each is meaningful only for its own kind.
  int64_t integer() const { return integer_; }  // kByte, kInteger; kBoolean: -1 or 0
  double number() const { return number_; }     // kDouble
  const std::u16string& text() const { return text_; }  // kOleStr

  // To a signed 32-bit integer:
  //   empty 0; Byte its value; Boolean -1 or 0;
  //   Integer its value, EVariantOverflowError when out of 32-bit range;
  //   Double rounded to the nearest integer, ties to even, of which the low
  //     32 bits count; NaN, infinite or beyond the 64-bit range: EInvalidOp;
  //   text: under the regional settings (blanks, sign, digits, the decimal
  //     separator, a fraction rounded ties-to-even), then a plain decimal
  //     integer, then "true"/"false" in any letter case giving 1/0; a number
  //     too large gives EVariantOverflowError (OleStr, Integer), anything else
  //     EVariantTypeCastError (OleStr, Boolean);
  //   null: EVariantTypeCastError (Null, Integer).
  int32_t ToInt32(char decimal_separator) const;

  // To 8-bit text, strict form: text through the code page ('?' for what it
  // cannot hold); Double in the general number format with the decimal
  // separator; Byte and Integer in decimal; Boolean "True" or "False";
  // empty ""; null: EVariantTypeCastError (Null, String).
  std::string ToAnsi(char decimal_separator) const;
  // Tolerant form: null gives "", everything else as ToAnsi.
  std::string ToAnsiOrEmpty(char decimal_separator) const;

  // Arithmetic with an integer. Byte, Integer, Boolean (-1/0) and empty (0)
  // give an Integer by integer arithmetic; Double gives a Double; text is
  // first converted to a double under the regional settings (failure:
  // EVariantTypeCastError (OleStr, Double); a number beyond the double range:
  // EVariantOverflowError (OleStr, Double)) and gives a Double; null gives
  // null, which fails only when converted further.
  Variant Add(int32_t operand, char decimal_separator) const;
  Variant Multiply(int32_t operand, char decimal_separator) const;

 private:
  Variant(VariantKind kind, int64_t integer, double number, std::u16string text);

  VariantKind kind_ = VariantKind::kEmpty;
  int64_t integer_ = 0;
  double number_ = 0;
  std::u16string text_;
};

}  // namespace korvel::json

#endif  // KORVEL_JSON_VARIANT_H_
