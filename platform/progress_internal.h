// What each system's side of the progress line (progress_posix.cc,
// progress_win32.cc) gives the shared drawing (progress.cc). Internal to
// platform/.
#ifndef KORVEL_PLATFORM_PROGRESS_INTERNAL_H_
#define KORVEL_PLATFORM_PROGRESS_INTERNAL_H_

#include <cstddef>
#include <string_view>

namespace korvel::platform::progress_internal {

// Whether standard error is a terminal that takes the line's control
// sequences ("\r", and ESC [ K to erase to the line's end), made ready for
// them when it needs to be.
bool PrepareTerminal();

// The columns of the terminal on standard error, 0 when unknown.
size_t TerminalColumns();

// Writes all of text to standard error, or as much as the terminal takes
// at once: a terminal that refuses it only loses the progress line. Safe in
// a signal handler (POSIX) and on the console event thread (Windows).
void WriteStandardError(std::string_view text) noexcept;

}  // namespace korvel::platform::progress_internal

#endif  // KORVEL_PLATFORM_PROGRESS_INTERNAL_H_
