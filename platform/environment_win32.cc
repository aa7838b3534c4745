// The environment on Windows, read through the wide API: the narrow one
// would give the texts in the ANSI code page, losing what it cannot hold.
#include <windows.h>

#include "platform/environment.h"
#include "platform/wide_text.h"

namespace korvel::platform {

std::optional<std::string> EnvironmentVariable(const std::string& name) {
  const std::wstring wide_name = Widen(name);
  std::wstring value(64, L'\0');
  for (;;) {
    SetLastError(ERROR_SUCCESS);
    const DWORD n =
        GetEnvironmentVariableW(wide_name.c_str(), value.data(), static_cast<DWORD>(value.size()));
    if (n == 0) {
      if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
      return std::string();  // set, but empty
    }
    if (n < value.size()) {
      value.resize(n);
      return Narrow(value);
    }
    value.resize(n);  // n counts the closing null: room for it all now
  }
}

std::string ExpandBuiltInPath(const std::string& path) {
  const std::wstring wide = Widen(path);
  const DWORD n = ExpandEnvironmentStringsW(wide.c_str(), nullptr, 0);
  if (n == 0) return path;
  std::wstring expanded(n, L'\0');
  const DWORD m = ExpandEnvironmentStringsW(wide.c_str(), expanded.data(), n);
  if (m == 0 || m > n) return path;
  expanded.resize(m - 1);
  return Narrow(expanded);
}

int SystemAnsiCodePage() { return static_cast<int>(GetACP()); }

}  // namespace korvel::platform
