// The progress line's terminal on POSIX: standard error's descriptor.
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/progress_internal.h"

namespace korvel::platform::progress_internal {

bool PrepareTerminal() { return ::isatty(STDERR_FILENO) == 1; }

size_t TerminalColumns() {
  winsize ws{};
  // A failing ioctl gives 0, the unknown width, and the drawn line is then not cut to fit.
  if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &ws) != 0) return 0;
  return ws.ws_col;
}

void WriteStandardError(std::string_view text) noexcept {
  while (!text.empty()) {
    ssize_t w = ::write(STDERR_FILENO, text.data(), text.size());
    // A write cut short by a signal is retried; any other failure or a zero count drops the rest.
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return;
    text.remove_prefix(static_cast<size_t>(w));
  }
}

}  // namespace korvel::platform::progress_internal
