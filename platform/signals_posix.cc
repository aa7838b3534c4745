// Ending signals on POSIX: SIGTERM, SIGINT and SIGHUP, each caught by a
// handler that ends the process by the same signal.
#include <unistd.h>

#include <csignal>
#include <cstring>

#include "platform/progress.h"
#include "platform/signals.h"
#include "platform/signals_internal.h"

namespace korvel::platform {

namespace {

constexpr int kEndingSignals[] = {SIGTERM, SIGINT, SIGHUP};

void OnSignal(int sig) { signals_internal::OnEndingSignal(sig); }

sigset_t EndingSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (int sig : kEndingSignals) sigaddset(&set, sig);
  return set;
}

}  // namespace

namespace signals_internal {

void RemoveFileForSignal(const char* path) noexcept { ::unlink(path); }

void EndBySignal(int sig) noexcept {
  RemoveTemporaryFiles();
  ClearProgressLineForSignal();  // the terminal's next line starts clean
  // Ends the process by the signal itself: default action, unblocked (the
  // handler runs with it blocked), raised again.
  std::signal(sig, SIG_DFL);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, sig);
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  raise(sig);
  _exit(128 + sig);
}

}  // namespace signals_internal

void InstallSignalHandling() {
  std::signal(SIGPIPE, SIG_IGN);
  // A write past the file size limit (ulimit -f) fails with EFBIG, an error
  // like any other, instead of ending the run, whose outcome may already
  // be committed.
  std::signal(SIGXFSZ, SIG_IGN);
  for (int sig : kEndingSignals) {
    struct sigaction old;
    if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = OnSignal;
    // While one ending signal is handled, the others wait (and never come).
    action.sa_mask = EndingSignals();
    sigaction(sig, &action, nullptr);
  }
}

void RaiseEndingSignal(int sig) { raise(sig); }

}  // namespace korvel::platform
