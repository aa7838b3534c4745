// The progress line's terminal on Windows: the console of standard error,
// with its virtual terminal sequences turned on (Windows 10 on; an older
// console draws no progress line).
#include <windows.h>

#include "platform/progress_internal.h"

namespace korvel::platform::progress_internal {

namespace {

// The console on standard error; null when it is a file, a pipe or none.
HANDLE ConsoleOfStandardError() {
  HANDLE handle = GetStdHandle(STD_ERROR_HANDLE);
  DWORD mode = 0;
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE || !GetConsoleMode(handle, &mode)) {
    return nullptr;
  }
  return handle;
}

}  // namespace

bool PrepareTerminal() {
  HANDLE console = ConsoleOfStandardError();
  if (console == nullptr) return false;
  DWORD mode = 0;
  GetConsoleMode(console, &mode);
  if ((mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0) return true;
  return SetConsoleMode(console, mode | ENABLE_PROCESSED_OUTPUT |
                                     ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
}

size_t TerminalColumns() {
  HANDLE console = ConsoleOfStandardError();
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (console == nullptr || !GetConsoleScreenBufferInfo(console, &info)) return 0;
  const int columns = info.srWindow.Right - info.srWindow.Left + 1;
  return columns > 0 ? static_cast<size_t>(columns) : 0;
}

void WriteStandardError(std::string_view text) noexcept {
  HANDLE handle = GetStdHandle(STD_ERROR_HANDLE);
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return;
  while (!text.empty()) {
    DWORD written = 0;
    if (!WriteFile(handle, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) ||
        written == 0) {
      return;
    }
    text.remove_prefix(written);
  }
}

}  // namespace korvel::platform::progress_internal
