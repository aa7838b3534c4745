/*
 * The POSIX side of the environment: getenv values as they stand, paths left unexpanded, and code
 * page 1252.
 */
#include <cstdlib>

#include "platform/environment.h"

namespace korvel::platform {

std::optional<std::string> EnvironmentVariable(const std::string& name) {
  if (const char* value = std::getenv(name.c_str())) return std::string(value);
  return std::nullopt;
}

std::string ExpandBuiltInPath(const std::string& path) { return path; }

int SystemAnsiCodePage() { return 1252; }

}  // namespace korvel::platform
