#include <windows.h>

#include <string>

#include "platform/executable_folder.h"
#include "platform/wide_text.h"

namespace korvel::platform {

std::string ExecutableFolder() {
  // The buffer grows until the whole path fits (long paths exceed MAX_PATH).
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (n == 0) return ".\\";
    if (n < path.size()) {
      path.resize(n);
      break;
    }
    if (path.size() >= 32768) return ".\\";
    path.resize(path.size() * 2);
  }
  const size_t separator = path.find_last_of(L"\\/");
  if (separator == std::wstring::npos) return ".\\";
  return Narrow(std::wstring_view(path).substr(0, separator + 1));
}

}  // namespace korvel::platform
