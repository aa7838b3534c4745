// The progress line, drawn the same on every system; progress_posix.cc and
// progress_win32.cc know the terminal.
#include "platform/progress.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <string_view>

#include "platform/progress_internal.h"

namespace korvel::platform {

namespace {

using progress_internal::TerminalColumns;
using progress_internal::WriteStandardError;

std::atomic<bool> g_enabled{false};
// Whether a line stands on the terminal now, for the signal-safe clear.
volatile std::sig_atomic_t g_drawn = 0;

constexpr auto kRedrawInterval = std::chrono::milliseconds(100);
constexpr char kClear[] = "\r\x1b[K";  // to the line's start, then erase it

void ClearLine() noexcept {
  if (g_drawn == 0) return;
  WriteStandardError(kClear);
  g_drawn = 0;
}

}  // namespace

void EnableProgressLine(bool headless) {
  g_enabled = headless && progress_internal::PrepareTerminal();
}

bool ProgressLineEnabled() { return g_enabled; }

void ClearProgressLineForSignal() noexcept {
  const int saved = errno;
  ClearLine();
  errno = saved;
}

ProgressLine::ProgressLine(const char* what, int64_t total)
    : enabled_(g_enabled), what_(what), total_(total) {
  if (enabled_) start_ = next_draw_ = std::chrono::steady_clock::now();
}

ProgressLine::~ProgressLine() {
  if (enabled_) ClearLine();
}

void ProgressLine::MaybeDraw() {
  const auto now = std::chrono::steady_clock::now();
  if (now < next_draw_) return;
  next_draw_ = now + kRedrawInterval;

  std::string line = "\rkorvel: ";
  line += what_;
  line += ": ";
  line += std::to_string(done_);
  if (total_ >= 0) {
    line += " of " + std::to_string(total_);
    if (total_ > 0) line += " (" + std::to_string(done_ * 100 / total_) + "%)";
  }
  const double seconds = std::chrono::duration<double>(now - start_).count();
  if (seconds >= 0.1) {
    line += ", " + std::to_string(static_cast<int64_t>(static_cast<double>(done_) / seconds)) +
            " a second";
  }
  // A line longer than the terminal would wrap, and the next redraw would
  // then start on the wrong line.
  if (size_t columns = TerminalColumns(); columns > 1 && line.size() - 1 > columns - 1) {
    line.resize(columns);
  }
  line += "\x1b[K";
  WriteStandardError(line);
  g_drawn = 1;
}

}  // namespace korvel::platform
