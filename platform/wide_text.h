// UTF-8 inside, UTF-16 at the edge of the Win32 API: the two conversions
// that every Win32 side of platform/ uses for paths, settings and texts.
// Windows only; not for use outside platform/ (and the Windows entry point).
#ifndef KORVEL_PLATFORM_WIDE_TEXT_H_
#define KORVEL_PLATFORM_WIDE_TEXT_H_

#ifndef _WIN32
#error "platform/wide_text.h is for the Win32 side of platform/ only"
#endif

#include <windows.h>

#include <string>
#include <string_view>

namespace korvel::platform {

// The UTF-16 form of a UTF-8 text. Bytes that are not UTF-8 become U+FFFD
// (the system's rule), so a path that is not UTF-8 names no file rather
// than another one.
inline std::wstring Widen(std::string_view utf8) {
  if (utf8.empty()) return std::wstring();
  const int size = static_cast<int>(utf8.size());
  const int count = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, nullptr, 0);
  std::wstring wide(static_cast<size_t>(count), L'\0');
  if (count > 0) MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, wide.data(), count);
  return wide;
}

// The UTF-8 form of a UTF-16 text; a lone surrogate becomes U+FFFD.
inline std::string Narrow(std::wstring_view wide) {
  if (wide.empty()) return std::string();
  const int size = static_cast<int>(wide.size());
  const int count =
      WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, nullptr, 0, nullptr, nullptr);
  std::string utf8(static_cast<size_t>(count), '\0');
  if (count > 0)
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, utf8.data(), count, nullptr, nullptr);
  return utf8;
}

}  // namespace korvel::platform

#endif  // KORVEL_PLATFORM_WIDE_TEXT_H_
