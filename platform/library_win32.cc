// Shared libraries on Windows: LoadLibraryExW, GetProcAddress, FreeLibrary.
#include <windows.h>

#include "platform/error.h"
#include "platform/library.h"
#include "platform/wide_text.h"

namespace korvel::platform {

namespace {

// The system's text for a Win32 error code, without its closing period and
// line break; the code itself when the system has no text.
std::string SystemErrorText(DWORD code) {
  wchar_t* buffer = nullptr;
  const DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::wstring text = n > 0 && buffer != nullptr ? std::wstring(buffer, n) : std::wstring();
  if (buffer != nullptr) LocalFree(buffer);
  while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n' ||
                           text.back() == L' ' || text.back() == L'.')) {
    text.pop_back();
  }
  if (text.empty()) return "error " + std::to_string(code);
  return Narrow(text);
}

bool HasSeparator(const std::wstring& path) {
  return path.find_first_of(L"\\/:") != std::wstring::npos;
}

// The whole form of a path relative to the current folder.
std::wstring FullPath(const std::wstring& path) {
  const DWORD n = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  if (n == 0) return path;
  std::wstring full(n, L'\0');
  const DWORD m = GetFullPathNameW(path.c_str(), n, full.data(), nullptr);
  if (m == 0 || m >= n) return path;
  full.resize(m);
  return full;
}

HMODULE Load(const std::wstring& path) {
  // No box from the system for a library it cannot map: the error is ours
  // to report.
  DWORD old_mode = 0;
  SetThreadErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX, &old_mode);
  HMODULE module;
  if (HasSeparator(path)) {
    // The libraries that this one needs are looked for beside it first.
    const std::wstring full = FullPath(path);
    module = LoadLibraryExW(full.c_str(), nullptr,
                            LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
    // A system without the LOAD_LIBRARY_SEARCH flags refuses them.
    if (module == nullptr && GetLastError() == ERROR_INVALID_PARAMETER) {
      module = LoadLibraryExW(full.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    }
  } else {
    // A bare name: beside the executable and in the system's folders,
    // never in the current folder, where anyone may have put a library.
    module = LoadLibraryExW(path.c_str(), nullptr, LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
  }
  const DWORD error = GetLastError();
  SetThreadErrorMode(old_mode, nullptr);
  SetLastError(error);
  return module;
}

}  // namespace

SharedLibrary SharedLibrary::Open(const std::string& path) {
  HMODULE module = Load(Widen(path));
  if (module == nullptr) {
    throw Error("cannot load " + path + ": " + SystemErrorText(GetLastError()));
  }
  SharedLibrary library;
  library.handle_ = reinterpret_cast<void*>(module);
  library.path_ = path;
  return library;
}

void* SharedLibrary::Symbol(const char* name) const {
  if (handle_ == nullptr) return nullptr;
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(handle_), name));
}

void SharedLibrary::Close() noexcept {
  if (handle_ != nullptr) {
    FreeLibrary(static_cast<HMODULE>(handle_));
    handle_ = nullptr;
  }
}

}  // namespace korvel::platform
