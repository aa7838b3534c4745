// Numbers as text under the regional settings: the general floating-point
// format and the conversions of text to numbers. The decimal separator is an
// argument; callers take it from platform::RegionalFormats.
#ifndef KORVEL_PLATFORM_NUMBER_TEXT_H_
#define KORVEL_PLATFORM_NUMBER_TEXT_H_

#include <cstdint>
#include <string>
#include <string_view>

namespace korvel::platform {

// The general format: at most 15 significant digits, no trailing zeros, no
// separator when the value is whole; fixed notation while the rounded value
// is below 1E15 and not below 0.0001, otherwise scientific with the shortest
// exponent and no '+' ("1E15", "1E20", "1E-5", "1.5E-7", "-2.5E-10"). Zero
// (negative zero too) is "0"; NaN is "NAN", infinities "INF" and "-INF".
std::string FormatGeneralNumber(double value, char decimal_separator);

// The same text written to `out`, which has room for kGeneralNumberSize
// characters; returns one past the last character written (no terminator).
// Allocates nothing.
inline constexpr size_t kGeneralNumberSize = 32;
char* FormatGeneralNumber(double value, char decimal_separator, char* out);

enum class NumberTextResult {
  kOk,
  kNotANumber,  // the text is not a number of the accepted form
  kOverflow,    // it is one, but too large for the target
};

// Text to a signed 32-bit integer under the regional settings: optional
// blanks (spaces and tabs) around, an optional '+' or '-', digits with at
// most one decimal separator among or after them (at least one digit in
// all), no exponent; a fraction is rounded to the nearest integer with ties
// to the even neighbour. `*out` is set only on kOk.
NumberTextResult RegionalTextToInt32(std::string_view text, char decimal_separator,
                                     int32_t* out);

// A plain decimal integer: an optional '+' or '-' and one or more digits,
// nothing else. `*out` is set only on kOk.
NumberTextResult PlainTextToInt32(std::string_view text, int32_t* out);

// Text to a double: optional blanks around, an optional sign, digits with at
// most one decimal separator (at least one digit), an optional exponent ('e'
// or 'E', optional sign, digits). Correctly rounded; a value below the double
// range reads as (signed) zero, one above it is kOverflow. `*out` is set only
// on kOk.
NumberTextResult TextToDouble(std::string_view text, char decimal_separator, double* out);

}  // namespace korvel::platform

#endif  // KORVEL_PLATFORM_NUMBER_TEXT_H_
