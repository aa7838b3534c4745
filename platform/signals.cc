#include "platform/signals.h"

#include <unistd.h>

#include <atomic>
#include <cstring>

#include "platform/progress.h"

namespace korvel::platform {

namespace {

constexpr int kEndingSignals[] = {SIGTERM, SIGINT, SIGHUP};

// A slot goes free -> claimed (its path being copied) -> ready -> free. The
// handler removes only ready slots, so it never reads a half-copied path.
enum SlotState : int { kFree = 0, kClaimed = 1, kReady = 2 };

struct Slot {
  std::atomic<int> state{kFree};
  char path[4096];
};
static_assert(std::atomic<int>::is_always_lock_free);

constexpr int kSlots = 32;
Slot g_slots[kSlots];

void RemoveTemporaryFiles() {
  for (Slot& slot : g_slots) {
    if (slot.state.load() == kReady) ::unlink(slot.path);
  }
}

void OnEndingSignal(int sig) {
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

sigset_t EndingSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (int sig : kEndingSignals) sigaddset(&set, sig);
  return set;
}

}  // namespace

void InstallSignalHandling() {
  std::signal(SIGPIPE, SIG_IGN);
  for (int sig : kEndingSignals) {
    struct sigaction old;
    if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = OnEndingSignal;
    // While one ending signal is handled, the others wait (and never come).
    action.sa_mask = EndingSignals();
    sigaction(sig, &action, nullptr);
  }
}

SignalDeferral::SignalDeferral() noexcept {
  sigset_t set = EndingSignals();
  pthread_sigmask(SIG_BLOCK, &set, &previous_);
}

SignalDeferral::~SignalDeferral() { pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }

int RegisterTemporaryFile(const char* path) noexcept {
  const size_t length = std::strlen(path);
  if (length >= sizeof g_slots[0].path) return -1;
  for (int i = 0; i < kSlots; ++i) {
    int expected = kFree;
    if (!g_slots[i].state.compare_exchange_strong(expected, kClaimed)) continue;
    std::memcpy(g_slots[i].path, path, length + 1);
    g_slots[i].state.store(kReady);
    return i;
  }
  return -1;
}

void UnregisterTemporaryFile(int slot) noexcept {
  if (slot >= 0 && slot < kSlots) g_slots[slot].state.store(kFree);
}

}  // namespace korvel::platform
