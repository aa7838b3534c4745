// The 8-bit code page of Korvel's texts: Windows-1252 (the one the setting
// KORVEL_CODEPAGE takes), converted to and from UTF-16 by table. The host's
// texts, and every 8-bit text Korvel composes, are in this code page; JSON
// trees hold UTF-16.
#ifndef KORVEL_PLATFORM_CODEPAGE_H_
#define KORVEL_PLATFORM_CODEPAGE_H_

#include <string>
#include <string_view>

namespace korvel::platform {

// UTF-16 code unit of one Windows-1252 byte. Every byte maps: the five bytes
// the code page leaves undefined (0x81, 0x8D, 0x8F, 0x90, 0x9D) map to the C1
// control of the same value, as Windows does.
char16_t AnsiCharToWide(unsigned char c);

// Windows-1252 byte of one UTF-16 code unit, or '?' when the code page
// cannot hold it (surrogate units included). Exact inverse of
// AnsiCharToWide on its 256 results.
char WideCharToAnsi(char16_t c);

// Whole texts. AnsiToWide never fails and yields one unit per byte.
// WideToAnsi yields one byte per character: a character the code page cannot
// hold becomes '?', a valid surrogate pair (one character outside the Basic
// Multilingual Plane) becomes a single '?', and a lone surrogate unit '?'.
std::u16string AnsiToWide(std::string_view text);
std::string WideToAnsi(std::u16string_view text);

}  // namespace korvel::platform

#endif  // KORVEL_PLATFORM_CODEPAGE_H_
