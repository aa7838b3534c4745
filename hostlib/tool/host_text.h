// Texts between the fixture's and the dump's UTF-8 and the host's 8-bit code
// page (Windows-1252).
#ifndef KORVEL_HOSTLIB_TOOL_HOST_TEXT_H_
#define KORVEL_HOSTLIB_TOOL_HOST_TEXT_H_

#include <string>
#include <string_view>

namespace korvel::hostlib {

// Converts UTF-8 to the host code page. Returns false, with *problem saying
// why, when utf8 is not valid UTF-8 or holds a character the code page
// cannot hold; *out is then unspecified.
bool Utf8ToHost(std::string_view utf8, std::string* out, std::string* problem);

// Converts host bytes to UTF-8. Never fails: every byte maps to a character.
std::string HostToUtf8(std::string_view host);

}  // namespace korvel::hostlib

#endif  // KORVEL_HOSTLIB_TOOL_HOST_TEXT_H_
