/*
 * Turns doubles into text and text into 32-bit integers or doubles. Formatting and the regional
 * parsers take the decimal separator from the caller rather than the C locale. Formatting writes
 * up to 15 significant digits into the caller's buffer, and uses an E exponent for very large or
 * very small values. The integer parsers build a magnitude, capped at 0xFFFFFFFF, and hand it with
 * its sign to FitInt32 for the int32 range check. TextToDouble rewrites its input into the form
 * std::from_chars reads.
 */
#include "platform/number_text.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>

#include "platform/text.h"

namespace korvel::platform {

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Consumes an optional sign; true when it was '-'.
bool TakeSign(std::string_view& s) {
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    bool negative = s.front() == '-';
    s.remove_prefix(1);
    return negative;
  }
  return false;
}

// The negative limit is one larger, so "-2147483648" fits and "2147483648" overflows; too_big
// covers a magnitude that was capped while it was being read.
NumberTextResult FitInt32(bool negative, uint64_t magnitude, bool too_big, int32_t* out) {
  const uint64_t limit = negative ? 0x80000000u : 0x7FFFFFFFu;
  if (too_big || magnitude > limit) return NumberTextResult::kOverflow;
  *out = static_cast<int32_t>(negative ? -static_cast<int64_t>(magnitude)
                                       : static_cast<int64_t>(magnitude));
  return NumberTextResult::kOk;
}

}  // namespace

char* FormatGeneralNumber(double value, char decimal_separator, char* out) {
  auto put = [&out](std::string_view s) {
    for (char c : s) *out++ = c;
    return out;
  };
  // These three cases never reach to_chars.
  if (std::isnan(value)) return put("NAN");
  if (std::isinf(value)) return put(value > 0 ? "INF" : "-INF");
  if (value == 0) return put("0");

  // 15 significant digits, correctly rounded, in the form d.ddddddddddddddde±x;
  // to_chars ignores the C locale, unlike printf.
  char sci[32];
  // Precision 14 after the point gives 15 significant digits; for example, 1234.5 comes out as
  // "1.23450000000000e+03".
  const char* sci_end = std::to_chars(sci, sci + sizeof sci, value, std::chars_format::scientific, 14).ptr;
  const char* s = sci;
  if (*s == '-') {
    *out++ = '-';
    ++s;
  }
  const char* e = std::find(s, sci_end, 'e');
  int exponent = 0;
  // from_chars does not accept a leading '+', so it is skipped; a '-' is read as part of the
  // exponent.
  std::from_chars(e[1] == '+' ? e + 2 : e + 1, sci_end, exponent);
  // The significant digits without the point and without trailing zeros.
  char digits[16];
  int n = 0;
  // For 1234.5 the digits become "12345", n = 5; s[1] is the point, so the loop starts at s + 2.
  digits[n++] = s[0];
  for (const char* d = s + 2; d < e; ++d) digits[n++] = *d;
  while (n > 1 && digits[n - 1] == '0') --n;

  auto put_digits = [&out, &digits](int from, int to) {
    for (int i = from; i < to; ++i) *out++ = digits[i];
  };
  // Exponents 15 and up, or below -4, use the E form: 1e15 gives "1E15" and 1.5e-5 gives "1.5E-5".
  if (exponent >= 15 || exponent < -4) {
    *out++ = digits[0];
    if (n > 1) {
      *out++ = decimal_separator;
      put_digits(1, n);
    }
    *out++ = 'E';
    if (exponent < 0) *out++ = '-';
    return std::to_chars(out, out + 8, std::abs(exponent)).ptr;
  }
  if (exponent >= 0) {
    // With 1e14 there is only one digit (n = 1), so 14 zeros follow it; with 1234.5 the point
    // comes after exponent + 1 = 4 digits, giving "1234" then "5".
    if (n <= exponent + 1) {
      put_digits(0, n);
      for (int i = n; i < exponent + 1; ++i) *out++ = '0';
    } else {
      put_digits(0, exponent + 1);
      *out++ = decimal_separator;
      put_digits(exponent + 1, n);
    }
    return out;
  }
  *out++ = '0';
  *out++ = decimal_separator;
  // For 0.00012 the exponent is -4, so three zeros come after "0." and before "12".
  for (int i = 0; i < -exponent - 1; ++i) *out++ = '0';
  put_digits(0, n);
  return out;
}

std::string FormatGeneralNumber(double value, char decimal_separator) {
  char text[kGeneralNumberSize];
  return std::string(text, FormatGeneralNumber(value, decimal_separator, text));
}

// The input has surrounding blanks trimmed. A fraction is allowed, but the result is rounded to a
// whole number.
NumberTextResult RegionalTextToInt32(std::string_view text, char decimal_separator,
                                     int32_t* out) {
  std::string_view s = TrimBlanks(text);
  bool negative = TakeSign(s);
  uint64_t magnitude = 0;
  bool too_big = false;
  size_t i = 0;
  int digit_count = 0;
  for (; i < s.size() && IsDigit(s[i]); ++i, ++digit_count) {
    magnitude = magnitude * 10 + static_cast<uint64_t>(s[i] - '0');
    if (magnitude > 0xFFFFFFFFu) {
      too_big = true;
      magnitude = 0xFFFFFFFFu;
    }
  }
  // The fraction only decides the rounding: its first digit, and whether any
  // later digit is non-zero when that first digit is exactly 5.
  int first = -1;
  bool rest_nonzero = false;
  if (i < s.size() && s[i] == decimal_separator) {
    for (++i; i < s.size() && IsDigit(s[i]); ++i, ++digit_count) {
      if (first < 0) {
        first = s[i] - '0';
      } else if (s[i] != '0') {
        rest_nonzero = true;
      }
    }
  }
  // digit_count also counts fraction digits, so ".5" and "5." are both accepted, while "", "-" and
  // "." are not.
  if (i != s.size() || digit_count == 0) return NumberTextResult::kNotANumber;
  // The rounding is half to even, applied to the magnitude: "2.5" gives 2, "3.5" gives 4, "2.51"
  // gives 3 and "-3.5" gives -4. Rounding up can push 2147483647 past the limit, and FitInt32 then
  // reports an overflow.
  if (first > 5 || (first == 5 && (rest_nonzero || (magnitude & 1) != 0))) ++magnitude;
  return FitInt32(negative, magnitude, too_big, out);
}

// No blanks are trimmed and no fraction is allowed here; anything but a sign and digits is not a
// number.
NumberTextResult PlainTextToInt32(std::string_view text, int32_t* out) {
  std::string_view s = text;
  bool negative = TakeSign(s);
  if (s.empty()) return NumberTextResult::kNotANumber;
  uint64_t magnitude = 0;
  bool too_big = false;
  for (char c : s) {
    if (!IsDigit(c)) return NumberTextResult::kNotANumber;
    magnitude = magnitude * 10 + static_cast<uint64_t>(c - '0');
    if (magnitude > 0xFFFFFFFFu) {
      too_big = true;
      magnitude = 0xFFFFFFFFu;
    }
  }
  return FitInt32(negative, magnitude, too_big, out);
}

NumberTextResult TextToDouble(std::string_view text, char decimal_separator, double* out) {
  std::string_view s = TrimBlanks(text);
  bool negative = TakeSign(s);
  // Rewrite into the locale-free form from_chars reads, checking the shape
  // on the way and estimating the decimal magnitude, which tells an overflow
  // from an underflow when from_chars reports the value out of range.
  std::string plain;
  plain.reserve(s.size() + 1);
  if (negative) plain.push_back('-');
  size_t i = 0;
  int digit_count = 0;
  // For example, "123" gives 3 and "0.001" gives -2. An exponent then adds to it, so "1e400" ends
  // at 401.
  long magnitude = 0;  // position of the first significant digit
  bool significant = false;
  for (; i < s.size() && IsDigit(s[i]); ++i, ++digit_count) {
    plain.push_back(s[i]);
    if (s[i] != '0') significant = true;
    if (significant) ++magnitude;
  }
  if (i < s.size() && s[i] == decimal_separator) {
    plain.push_back('.');
    for (++i; i < s.size() && IsDigit(s[i]); ++i, ++digit_count) {
      plain.push_back(s[i]);
      if (!significant) {
        if (s[i] != '0') {
          significant = true;
        } else {
          --magnitude;
        }
      }
    }
  }
  if (digit_count == 0) return NumberTextResult::kNotANumber;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    plain.push_back('e');
    ++i;
    bool exp_negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
      exp_negative = s[i] == '-';
      plain.push_back(s[i++]);
    }
    size_t exp_start = i;
    long exp = 0;
    for (; i < s.size() && IsDigit(s[i]); ++i) {
      plain.push_back(s[i]);
      // The exponent is capped so that a very long exponent cannot overflow the long; the text
      // itself is still passed on whole.
      if (exp < 100000) exp = exp * 10 + (s[i] - '0');
    }
    if (i == exp_start) return NumberTextResult::kNotANumber;
    magnitude += exp_negative ? -exp : exp;
  }
  if (i != s.size()) return NumberTextResult::kNotANumber;
  // Only zeros were read, so the result is a zero with the sign of the input.
  if (!significant) {
    *out = negative ? -0.0 : 0.0;
    return NumberTextResult::kOk;
  }
  double value = 0;
  auto res = std::from_chars(plain.data(), plain.data() + plain.size(), value);
  if (res.ec == std::errc::result_out_of_range) {
    // A positive estimate means the value was too large. Otherwise it was too small and becomes a
    // signed zero, so "1e-400" gives 0.
    if (magnitude > 0) return NumberTextResult::kOverflow;
    value = negative ? -0.0 : 0.0;
  } else if (res.ec != std::errc() || res.ptr != plain.data() + plain.size()) {
    return NumberTextResult::kNotANumber;
  }
  *out = value;
  return NumberTextResult::kOk;
}

}  // namespace korvel::platform
