// The process's environment variables, read as UTF-8 texts on every system.
#ifndef KORVEL_PLATFORM_ENVIRONMENT_H_
#define KORVEL_PLATFORM_ENVIRONMENT_H_

#include <optional>
#include <string>

namespace korvel::platform {

// The value of the environment variable `name`, empty when it is set but
// empty; nothing when it is not set. On Windows the names are not case
// sensitive and the value is read in UTF-16 and given in UTF-8.
std::optional<std::string> EnvironmentVariable(const std::string& name);

// A path built into the program with the system's variables in it filled
// in: on Windows each %NAME% by the environment's value (a name not set
// stays as written); elsewhere the path as it stands.
std::string ExpandBuiltInPath(const std::string& path);

// The machine's 8-bit code page for texts: on Windows its ANSI code page
// (GetACP); elsewhere 1252, the host's.
int SystemAnsiCodePage();

}  // namespace korvel::platform

#endif  // KORVEL_PLATFORM_ENVIRONMENT_H_
