/*
 * Holds a value of one of seven kinds in a single class: a kind tag plus an integer, a double and
 * a UTF-16 text field, and each factory fills only the field for its kind. ToInt32, ToAnsi and
 * Arithmetic switch on the tag and either convert the field directly or pass it to the free
 * functions DoubleToInt32, AnsiTextToInt32 and AnsiTextToDouble. Those functions are shared with
 * readers that hold raw values, so they give the same results and errors. A text is always
 * narrowed through the code page by WideToAnsi before it is parsed with the caller's decimal
 * separator. Failures throw the three error classes, whose messages Named builds from TypeName.
 */
#include "json/variant.h"

#include <cmath>
#include <limits>

#include "platform/codepage.h"
#include "platform/number_text.h"

namespace korvel::json {

namespace {

using platform::NumberTextResult;

// For example, Named("Could not convert", "Null", "Integer") gives "Could not convert variant of
// type (Null) into type (Integer)".
std::string Named(const char* pattern_head, std::string_view from, std::string_view to) {
  std::string text(pattern_head);
  text.append(" variant of type (").append(from).append(") into type (").append(to).append(")");
  return text;
}

bool FitsInt32(int64_t v) {
  return v >= std::numeric_limits<int32_t>::min() && v <= std::numeric_limits<int32_t>::max();
}

// Only a's ASCII capitals are lowered and b is compared as it stands, so b must already be
// lowercase, as "true" and "false" are; "TRUE" matches "true", but "true" against "TRUE" fails.
bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i] >= 'A' && a[i] <= 'Z' ? static_cast<char>(a[i] + 32) : a[i];
    if (x != b[i]) return false;
  }
  return true;
}

}  // namespace

EVariantTypeCastError::EVariantTypeCastError(std::string_view from, std::string_view to)
    : Error(Named("Could not convert", from, to)) {}

EVariantOverflowError::EVariantOverflowError(std::string_view from, std::string_view to)
    : Error(Named("Overflow while converting", from, to)) {}

EInvalidOp::EInvalidOp() : Error("Invalid floating point operation") {}

int32_t DoubleToInt32(double value) {
  // Under the default rounding mode ties go to even: 2.5 gives 2 and 3.5 gives 4.
  double r = std::nearbyint(value);
  // The comparison is negated so that NaN, for which both tests are false, is caught too; the
  // bounds are plus and minus 2^63, which keeps the cast to int64_t defined.
  if (!(r >= -9223372036854775808.0 && r < 9223372036854775808.0)) throw EInvalidOp();
  // Only the low 32 bits survive, read as signed: 4294967297.0 gives 1 and 2147483648.0 gives
  // -2147483648.
  return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(static_cast<int64_t>(r))));
}

int32_t AnsiTextToInt32(std::string_view text, char decimal_separator) {
  // Regional number first, then a plain integer, then the truth words. A
  // character the code page cannot hold has become '?', which no number or
  // word contains.
  int32_t value = 0;
  NumberTextResult r = platform::RegionalTextToInt32(text, decimal_separator, &value);
  // The plain integer form is tried only when the regional form found no number; an overflow from
  // the regional form is kept.
  if (r == NumberTextResult::kNotANumber) r = platform::PlainTextToInt32(text, &value);
  if (r == NumberTextResult::kOk) return value;
  // An overflow from either parse throws here, before the truth words are tried.
  if (r == NumberTextResult::kOverflow) throw EVariantOverflowError("OleStr", "Integer");
  if (EqualsIgnoringCase(text, "true")) return 1;
  if (EqualsIgnoringCase(text, "false")) return 0;
  // The error names Boolean because the truth words were the last form tried.
  throw EVariantTypeCastError("OleStr", "Boolean");
}

double AnsiTextToDouble(std::string_view text, char decimal_separator) {
  double value = 0;
  switch (platform::TextToDouble(text, decimal_separator, &value)) {
    case NumberTextResult::kOk:
      return value;
    case NumberTextResult::kOverflow:
      throw EVariantOverflowError("OleStr", "Double");
    case NumberTextResult::kNotANumber:
      break;
  }
  throw EVariantTypeCastError("OleStr", "Double");
}

Variant::Variant(VariantKind kind, int64_t integer, double number, std::u16string text)
    : kind_(kind), integer_(integer), number_(number), text_(std::move(text)) {}

Variant Variant::Null() { return Variant(VariantKind::kNull, 0, 0, {}); }
Variant Variant::Byte(uint8_t value) { return Variant(VariantKind::kByte, value, 0, {}); }
Variant Variant::Integer(int64_t value) { return Variant(VariantKind::kInteger, value, 0, {}); }
Variant Variant::Double(double value) { return Variant(VariantKind::kDouble, 0, value, {}); }
Variant Variant::Boolean(bool value) {
  // True is held as -1, so ToInt32 of true gives -1 and Add(1) gives Integer 0.
  return Variant(VariantKind::kBoolean, value ? -1 : 0, 0, {});
}
Variant Variant::Text(std::u16string text) {
  return Variant(VariantKind::kOleStr, 0, 0, std::move(text));
}

const char* Variant::TypeName() const {
  switch (kind_) {
    case VariantKind::kEmpty: return "Empty";
    case VariantKind::kNull: return "Null";
    case VariantKind::kByte: return "Byte";
    // An integer outside 32 bits reports "Int64"; 3000000000 does, for example.
    case VariantKind::kInteger: return FitsInt32(integer_) ? "Integer" : "Int64";
    case VariantKind::kDouble: return "Double";
    case VariantKind::kBoolean: return "Boolean";
    case VariantKind::kOleStr: return "OleStr";
  }
  return "Unknown";
}

int32_t Variant::ToInt32(char decimal_separator) const {
  switch (kind_) {
    case VariantKind::kEmpty:
      return 0;
    case VariantKind::kNull:
      // Null leaves the switch and reaches the cast error below.
      break;
    case VariantKind::kByte:
    case VariantKind::kBoolean:
      return static_cast<int32_t>(integer_);
    case VariantKind::kInteger:
      if (!FitsInt32(integer_)) throw EVariantOverflowError(TypeName(), "Integer");
      return static_cast<int32_t>(integer_);
    case VariantKind::kDouble:
      return DoubleToInt32(number_);
    case VariantKind::kOleStr:
      // Characters the code page cannot hold become '?', which makes the text fail as a number.
      return AnsiTextToInt32(platform::WideToAnsi(text_), decimal_separator);
  }
  throw EVariantTypeCastError(TypeName(), "Integer");
}

std::string Variant::ToAnsi(char decimal_separator) const {
  switch (kind_) {
    case VariantKind::kEmpty:
      return "";
    case VariantKind::kNull:
      break;
    case VariantKind::kByte:
    case VariantKind::kInteger:
      return std::to_string(integer_);
    case VariantKind::kDouble:
      return platform::FormatGeneralNumber(number_, decimal_separator);
    case VariantKind::kBoolean:
      return integer_ != 0 ? "True" : "False";
    case VariantKind::kOleStr:
      return platform::WideToAnsi(text_);
  }
  throw EVariantTypeCastError(TypeName(), "String");
}

std::string Variant::ToAnsiOrEmpty(char decimal_separator) const {
  // Null is checked first, so the strict form's cast error is never thrown here.
  return kind_ == VariantKind::kNull ? std::string() : ToAnsi(decimal_separator);
}

namespace {

enum class Op { kAdd, kMultiply };

template <typename T>
T Apply(Op op, T a, T b) {
  return op == Op::kAdd ? a + b : a * b;
}

Variant Arithmetic(const Variant& v, Op op, int32_t operand, char decimal_separator) {
  switch (v.kind()) {
    case VariantKind::kNull:
      return Variant::Null();
    case VariantKind::kEmpty:
    case VariantKind::kByte:
    case VariantKind::kBoolean:
    case VariantKind::kInteger: {
      int64_t result = 0;
      // The operand is widened to 64 bits and the builtins report int64 overflow, so Integer
      // INT64_MAX with Add(1) throws. Empty carries integer 0 and gives the operand on Add and 0
      // on Multiply.
      bool overflow = op == Op::kAdd ? __builtin_add_overflow(v.integer(), int64_t{operand}, &result)
                                     : __builtin_mul_overflow(v.integer(), int64_t{operand}, &result);
      // The error reads Int64 to Integer whatever the source kind was.
      if (overflow) throw EVariantOverflowError("Int64", "Integer");
      return Variant::Integer(result);
    }
    case VariantKind::kDouble:
      return Variant::Double(Apply(op, v.number(), static_cast<double>(operand)));
    case VariantKind::kOleStr: {
      // A text is always parsed as a double, never as an integer, so "2" with Add(1) gives Double
      // 3.
      const double value = AnsiTextToDouble(platform::WideToAnsi(v.text()), decimal_separator);
      return Variant::Double(Apply(op, value, static_cast<double>(operand)));
    }
  }
  throw EVariantTypeCastError(v.TypeName(), "Double");
}

}  // namespace

Variant Variant::Add(int32_t operand, char decimal_separator) const {
  return Arithmetic(*this, Op::kAdd, operand, decimal_separator);
}

Variant Variant::Multiply(int32_t operand, char decimal_separator) const {
  return Arithmetic(*this, Op::kMultiply, operand, decimal_separator);
}

}  // namespace korvel::json
