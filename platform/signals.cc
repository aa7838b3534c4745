// The part of the signal handling that every system shares: the registry of
// temporary files and the deferrals. signals_posix.cc and signals_win32.cc
// install the handlers and end the process.
#include "platform/signals.h"

#include <atomic>
#include <cstring>

#include "platform/signals_internal.h"

namespace korvel::platform {

namespace {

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

// Live SignalDeferrals, and an ending signal that came during one. Plain
// flags rather than the signal mask: a deferral costs no system call, which
// matters where one is taken for every record saved.
std::atomic<int> g_deferrals{0};
std::atomic<int> g_pending{0};
std::atomic<bool> g_held_to_the_end{false};
static_assert(std::atomic<int>::is_always_lock_free);

}  // namespace

namespace signals_internal {

void RemoveTemporaryFiles() noexcept {
  for (Slot& slot : g_slots) {
    if (slot.state.load() == kReady) RemoveFileForSignal(slot.path);
  }
}

bool HeldToTheEnd() noexcept { return g_held_to_the_end.load(); }

bool OnEndingSignal(int sig) noexcept {
  if (g_held_to_the_end.load()) return false;
  if (g_deferrals.load() > 0) {
    g_pending.store(sig);  // the outermost deferral acts on it when it ends
    return true;
  }
  EndBySignal(sig);
}

}  // namespace signals_internal

SignalDeferral::SignalDeferral() noexcept { g_deferrals.fetch_add(1); }

SignalDeferral::~SignalDeferral() {
  // A signal after the count reached 0 ends the run from its handler; one
  // before it was left here.
  if (g_deferrals.fetch_sub(1) != 1) return;
  const int sig = g_pending.exchange(0);
  if (sig != 0 && !g_held_to_the_end.load()) signals_internal::EndBySignal(sig);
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
