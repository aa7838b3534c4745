// Signals in a one-shot run: what ends it, what it ignores, and the steps
// that a signal must not cut apart.
#ifndef KORVEL_PLATFORM_SIGNALS_H_
#define KORVEL_PLATFORM_SIGNALS_H_

#include <csignal>

namespace korvel::platform {

// Called first thing in main. From then on:
//  - SIGPIPE is ignored: a closed pipe on standard output or standard error
//    makes those writes fail (and be lost) instead of ending the run;
//  - SIGXFSZ is ignored: a write past the file size limit fails (EFBIG) and
//    is an error or, after the outcome is committed, a warning;
//  - SIGTERM, SIGINT and SIGHUP remove the run's registered temporary files
//    (RegisterTemporaryFile) and end the process by the same signal, so that
//    the starting program sees it killed by that signal (a shell reports
//    128 + its number). Nothing else is undone: a host abbreviation file
//    swapped out at that moment is put back by the next database run, whose
//    marker recovery finds it, and the saves of an import cut off then are
//    settled by the next import from the ledger's intents. Once the run's
//    outcome is committed (HoldEndingSignalsToTheEnd) they no longer act.
// A signal that was ignored when the process started (nohup, a background
// job) stays ignored. On POSIX, standard error, when it is a pipe, is
// opened again for this process alone so that writing to it never blocks: a
// message to a full pipe that no one reads is lost rather than holding the
// run (and its locks) for as long as the pipe stays full. Calling it again
// changes nothing.
//
// On Windows the ending signals are the console's control events, caught by
// a console control handler that the system runs on a thread of its own:
// Ctrl-C and Ctrl-Break (held as SIGINT and SIGBREAK), and the closing of
// the console, the user's logoff and the system's shutdown (held as
// SIGTERM). One that ends the run removes the registered temporary files
// and ends the process at once (TerminateProcess: no exit handlers, no
// library's detach code) with kEndedByConsoleEventExitCode, the code a
// console program gets from the system's own handling of Ctrl-C. Ctrl-C
// ignored by the starting program (a new process group) stays ignored.
// Writes to a closed pipe simply fail there; there is no SIGPIPE.
void InstallSignalHandling();

// The exit code of a run ended by a console control event on Windows:
// STATUS_CONTROL_C_EXIT. (Wine hands a Linux parent its low 8 bits, 58.)
inline constexpr unsigned long kEndedByConsoleEventExitCode = 0xC000013AUL;

// Delivers the ending signal `sig` to this process as the system would: by
// raise() on POSIX; on Windows as the console event it stands for (SIGINT:
// Ctrl-C, SIGBREAK: Ctrl-Break, SIGTERM: close), handled on the calling
// thread at once. For the tests' fault seam (platform/syscalls.cc).
void RaiseEndingSignal(int sig);

// While a SignalDeferral lives, SIGTERM, SIGINT and SIGHUP wait: one that
// arrives is held and acts (ending the run as above) when the outermost
// deferral ends. For steps that must be done together or not at all: the
// removal of a previous run's message files, and the commit of the message
// files with the ledger. Deferrals nest. Neither copied nor moved. It costs
// no system call (a counter the handler looks at). Without
// InstallSignalHandling it does nothing. On Windows (the console's events
// above), a close, logoff or shutdown that comes during a deferral keeps
// the system waiting, its handler not returning, until the deferral ends
// (or, once held to the end, until the run ends by itself); the system's
// own time limit for that event still applies.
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
