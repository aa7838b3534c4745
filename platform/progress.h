// The progress line: while a long loop runs in a headless run whose standard
// error is a terminal, one line there shows what the loop does, how many
// steps are done of how many, and the rate, e.g.
//   korvel: reading CLIENTS: 120000 of 1000000 (12%), 85000 a second
// It is redrawn in place at most ten times a second and cleared when the
// loop ends, so that the lines written before and after it stand as they
// would without it. Anywhere else (a file, a pipe, the window form) nothing
// is written, and a step costs one test.
//
// Use: one ProgressLine for the loop, Step() once a step:
//   platform::ProgressLine progress("storing the slips", count);
//   for (...) { ...; progress.Step(); }
// The destructor clears the line, also when an error leaves the loop.
#ifndef KORVEL_PLATFORM_PROGRESS_H_
#define KORVEL_PLATFORM_PROGRESS_H_

#include <chrono>
#include <cstdint>
#include <string>

namespace korvel::platform {

// Turns the progress line on for this process when `headless` is true and
// standard error is a terminal, off otherwise. Off until called;
// CreateMainForm calls it for the form it makes.
void EnableProgressLine(bool headless);

// Whether progress lines are drawn.
bool ProgressLineEnabled();

// Clears a progress line that is on the terminal now, for a signal handler
// that ends the process in the middle of a loop. Async-signal-safe.
void ClearProgressLineForSignal() noexcept;

class ProgressLine {
 public:
  // The total when the number of steps is not known in advance: the line
  // then shows the steps done and the rate.
  static constexpr int64_t kUnknownTotal = -1;

  // `what` names the loop; total is the number of steps or kUnknownTotal.
  explicit ProgressLine(const char* what, int64_t total = kUnknownTotal);
  ~ProgressLine();
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;

  // One more step done; redraws the line when a tenth of a second has passed
  // since it was last drawn (the first step draws it at once).
  void Step() {
    ++done_;
    if (enabled_) MaybeDraw();
  }

 private:
  void MaybeDraw();

  const bool enabled_;
  const char* what_;
  const int64_t total_;
  int64_t done_ = 0;
  std::chrono::steady_clock::time_point start_;
  std::chrono::steady_clock::time_point next_draw_;
};

}  // namespace korvel::platform

#endif  // KORVEL_PLATFORM_PROGRESS_H_
