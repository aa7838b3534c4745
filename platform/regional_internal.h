// What the shared regional formats (regional.cc) and each system's locale
// (regional_posix.cc, regional_win32.cc) give each other. Internal to
// platform/.
#ifndef KORVEL_PLATFORM_REGIONAL_INTERNAL_H_
#define KORVEL_PLATFORM_REGIONAL_INTERNAL_H_

#include <string>

#include "platform/regional.h"

namespace korvel::platform::regional_internal {

// Shared. Whether s is not empty and plain printable ASCII.
bool PlainAscii(const std::string& s);

// Shared. Puts word into target when it is plain printable ASCII (a word
// any code page holds); leaves target as it is otherwise.
void TakeWord(std::string& target, const std::string& word);

// Each system's. Lays the formats, words and separators of the system's
// locale over f (the C defaults): the POSIX locale of the environment; on
// Windows the user's default locale.
void ApplySystemLocale(RegionalFormats& f);

}  // namespace korvel::platform::regional_internal

#endif  // KORVEL_PLATFORM_REGIONAL_INTERNAL_H_
