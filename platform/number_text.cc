#include "platform/number_text.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

namespace korvel::platform {

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view TrimBlanks(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

// Consumes an optional sign; true when it was '-'.
bool TakeSign(std::string_view& s) {
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    bool negative = s.front() == '-';
    s.remove_prefix(1);
    return negative;
  }
  return false;
}

NumberTextResult FitInt32(bool negative, uint64_t magnitude, bool too_big, int32_t* out) {
  const uint64_t limit = negative ? 0x80000000u : 0x7FFFFFFFu;
  if (too_big || magnitude > limit) return NumberTextResult::kOverflow;
  *out = static_cast<int32_t>(negative ? -static_cast<int64_t>(magnitude)
                                       : static_cast<int64_t>(magnitude));
  return NumberTextResult::kOk;
}

}  // namespace

std::string FormatGeneralNumber(double value, char decimal_separator) {
  if (std::isnan(value)) return "NAN";
  if (std::isinf(value)) return value > 0 ? "INF" : "-INF";
  if (value == 0) return "0";

  // 15 significant digits, correctly rounded, in the form d.ddddddddddddddde±x;
  // to_chars ignores the C locale, unlike printf.
  char buf[40];
  auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific, 14);
  std::string_view sci(buf, static_cast<size_t>(res.ptr - buf));
  bool negative = sci.front() == '-';
  if (negative) sci.remove_prefix(1);
  size_t e_pos = sci.find('e');
  std::string digits;
  digits.push_back(sci[0]);
  digits.append(sci.substr(2, e_pos - 2));
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  int exponent = std::atoi(std::string(sci.substr(e_pos + 1)).c_str());

  std::string out = negative ? "-" : "";
  const int n = static_cast<int>(digits.size());
  if (exponent >= 15 || exponent < -4) {
    out.push_back(digits[0]);
    if (n > 1) {
      out.push_back(decimal_separator);
      out.append(digits, 1);
    }
    out.push_back('E');
    if (exponent < 0) out.push_back('-');
    out.append(std::to_string(std::abs(exponent)));
  } else if (exponent >= 0) {
    if (n <= exponent + 1) {
      out.append(digits);
      out.append(static_cast<size_t>(exponent + 1 - n), '0');
    } else {
      out.append(digits, 0, static_cast<size_t>(exponent + 1));
      out.push_back(decimal_separator);
      out.append(digits, static_cast<size_t>(exponent + 1));
    }
  } else {
    out.push_back('0');
    out.push_back(decimal_separator);
    out.append(static_cast<size_t>(-exponent - 1), '0');
    out.append(digits);
  }
  return out;
}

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
  if (i != s.size() || digit_count == 0) return NumberTextResult::kNotANumber;
  if (first > 5 || (first == 5 && (rest_nonzero || (magnitude & 1) != 0))) ++magnitude;
  return FitInt32(negative, magnitude, too_big, out);
}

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
      if (exp < 100000) exp = exp * 10 + (s[i] - '0');
    }
    if (i == exp_start) return NumberTextResult::kNotANumber;
    magnitude += exp_negative ? -exp : exp;
  }
  if (i != s.size()) return NumberTextResult::kNotANumber;
  if (!significant) {
    *out = negative ? -0.0 : 0.0;
    return NumberTextResult::kOk;
  }
  double value = 0;
  auto res = std::from_chars(plain.data(), plain.data() + plain.size(), value);
  if (res.ec == std::errc::result_out_of_range) {
    if (magnitude > 0) return NumberTextResult::kOverflow;
    value = negative ? -0.0 : 0.0;
  } else if (res.ec != std::errc() || res.ptr != plain.data() + plain.size()) {
    return NumberTextResult::kNotANumber;
  }
  *out = value;
  return NumberTextResult::kOk;
}

}  // namespace korvel::platform
