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

// Live SignalDeferrals, and an ending signal that came during one. Plain
// flags rather than the signal mask: a deferral costs no system call, which
// matters where one is taken for every record saved.
std::atomic<int> g_deferrals{0};
std::atomic<int> g_pending{0};
std::atomic<bool> g_held_to_the_end{false};
static_assert(std::atomic<int>::is_always_lock_free);

void EndBySignal(int sig) {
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

void OnEndingSignal(int sig) {
  if (g_held_to_the_end.load()) return;
  if (g_deferrals.load() > 0) {
    g_pending.store(sig);  // the outermost deferral acts on it when it ends
    return;
  }
  EndBySignal(sig);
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

SignalDeferral::SignalDeferral() noexcept { g_deferrals.fetch_add(1); }

SignalDeferral::~SignalDeferral() {
  // A signal after the count reached 0 ends the run from its handler; one
  // before it was left here.
  if (g_deferrals.fetch_sub(1) != 1) return;
  const int sig = g_pending.exchange(0);
  if (sig != 0 && !g_held_to_the_end.load()) EndBySignal(sig);
}

void HoldEndingSignalsToTheEnd() noexcept {
  g_held_to_the_end.store(true);
  g_pending.store(0);
}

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
