// Signals in a one-shot run: what ends it, what it ignores, and the steps
// that a signal must not cut apart.
#ifndef KORVEL_PLATFORM_SIGNALS_H_
#define KORVEL_PLATFORM_SIGNALS_H_

#include <csignal>

namespace korvel::platform {

// Called first thing in main. From then on:
//  - SIGPIPE is ignored: a closed pipe on standard output or standard error
//    makes those writes fail (and be lost) instead of ending the run;
//  - SIGTERM, SIGINT and SIGHUP remove the run's registered temporary files
//    (RegisterTemporaryFile) and end the process by the same signal, so that
//    the starting program sees it killed by that signal (a shell reports
//    128 + its number). Nothing else is undone: a host abbreviation file
//    swapped out at that moment is put back by the next database run, whose
//    marker recovery finds it, and the saves of an import cut off then are
//    settled by the next import from the ledger's intents. Once the run's
//    outcome is committed (HoldEndingSignalsToTheEnd) they no longer act.
// A signal that was ignored when the process started (nohup, a background
// job) stays ignored. Calling it again changes nothing.
void InstallSignalHandling();

// While a SignalDeferral lives, SIGTERM, SIGINT and SIGHUP wait: one that
// arrives is held and acts (ending the run as above) when the outermost
// deferral ends. For steps that must be done together or not at all: the
// removal of a previous run's message files, and the commit of the message
// files with the ledger. Deferrals nest. Neither copied nor moved. It costs
// no system call (a counter the handler looks at). Without
// InstallSignalHandling it does nothing.
class SignalDeferral {
 public:
  SignalDeferral() noexcept;
  ~SignalDeferral();
  SignalDeferral(const SignalDeferral&) = delete;
  SignalDeferral& operator=(const SignalDeferral&) = delete;
};

// From this call to the end of the process, SIGTERM, SIGINT and SIGHUP are
// held and never act, and one held by a live SignalDeferral is dropped: for
// the moment a run's outcome has been committed (the message files in the
// exchange folder), after which the process must end with the job's own exit
// code, not be reported killed while its outcome says otherwise. What is
// left of the run (freeing the database, removing locks) is short. Never
// undone; async-signal-safe.
void HoldEndingSignalsToTheEnd() noexcept;

// The registry of temporary files that a terminating signal removes: a fixed
// table that the handler reads without allocating or locking. Register a
// file just after creating it and unregister it once it has been renamed
// away or removed. Returns the slot, or -1 when the table is full or the
// path too long (the file is then left to the cleaning of stale temporary
// files by a later run). Both are async-signal-safe and never throw.
int RegisterTemporaryFile(const char* path) noexcept;
void UnregisterTemporaryFile(int slot) noexcept;

}  // namespace korvel::platform

#endif  // KORVEL_PLATFORM_SIGNALS_H_
