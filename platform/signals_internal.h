// What the shared part of the signal handling (signals.cc) and each
// system's side (signals_posix.cc, signals_win32.cc) give each other.
// Internal to platform/.
#ifndef KORVEL_PLATFORM_SIGNALS_INTERNAL_H_
#define KORVEL_PLATFORM_SIGNALS_INTERNAL_H_

namespace korvel::platform::signals_internal {

// Shared. What an ending signal (or console event) `sig` does now: nothing
// once the run is held to the end; held for the outermost deferral during
// one; else the run ends by EndBySignal. Returns only when it did not end
// the run: true when the signal was held for a deferral, false when it was
// dropped. Async-signal-safe.
bool OnEndingSignal(int sig) noexcept;

// Shared. Whether the run is held to the end (HoldEndingSignalsToTheEnd).
bool HeldToTheEnd() noexcept;

// Shared. Removes every registered temporary file (RemoveFileForSignal on
// each). Async-signal-safe.
void RemoveTemporaryFiles() noexcept;

// Each system's. Removes one file, from a signal handler (POSIX) or the
// console event thread (Windows): no allocation, no lock.
void RemoveFileForSignal(const char* path) noexcept;

// Each system's. Removes the registered temporary files, clears a progress
// line and ends the process as killed by `sig`. Never returns.
[[noreturn]] void EndBySignal(int sig) noexcept;

}  // namespace korvel::platform::signals_internal

#endif  // KORVEL_PLATFORM_SIGNALS_INTERNAL_H_
