// Ending signals on POSIX: SIGTERM, SIGINT and SIGHUP, each caught by a
// handler that ends the process by the same signal.
#include <fcntl.h>
#include <sys/stat.h>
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

// Standard error that is a pipe (or FIFO) gets an open file description of
// its own that never blocks: a pipe that no one empties would otherwise
// hold the run, with its locks, at its next message for as long as it stays
// full; now such a message is lost instead. The description shared with the
// starting program keeps its own flags. A pipe that cannot be opened again
// stays as it is.
void KeepStandardErrorFromBlocking() {
  struct stat st;
  if (::fstat(STDERR_FILENO, &st) != 0 || !S_ISFIFO(st.st_mode)) return;
  const int fd = ::open("/proc/self/fd/2", O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return;
  if (fd != STDERR_FILENO) {
    ::dup2(fd, STDERR_FILENO);
    ::close(fd);
  }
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
  KeepStandardErrorFromBlocking();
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
