// Small pieces of plain-text handling that settings, the fault-injection lists,
// number texts and the forms share.
#ifndef KORVEL_PLATFORM_TEXT_H_
#define KORVEL_PLATFORM_TEXT_H_

#include <cstdint>
#include <string>
#include <string_view>

namespace korvel::platform {

// Spaces and tabs: the blanks a value may have around it.
inline constexpr std::string_view kBlanks = " \t";

// `text` without the characters of `blanks` at either end; the empty text
// when it holds nothing else. A view into `text`.
std::string_view TrimBlanks(std::string_view text, std::string_view blanks = kBlanks);

// The value of a decimal number of 1 to 18 digits and nothing else, from 1
// up; 0 when `text` is not one (empty, too long, another character, zero).
uint64_t PositiveNumber(std::string_view text);

// `text` as shown to a person: the host ends its report's lines with "\r\n",
// which a terminal shows as a stray carriage return and a message box as a
// visible mark. Each "\r\n" becomes "\n", and a lone '\r' a line break too.
std::string ForPerson(std::string_view text);

}  // namespace korvel::platform

#endif  // KORVEL_PLATFORM_TEXT_H_
