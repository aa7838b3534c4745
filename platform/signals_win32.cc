// Ending signals on Windows: the console's control events, which the system
// hands to a console control handler on a thread of its own while the job
// goes on. Ctrl-C and Ctrl-Break are answered from the handler; for the
// close, logoff and shutdown events the system ends the process as soon as
// the handler returns, so while those are held the handler does not return.
#include <windows.h>

#include <atomic>
#include <csignal>

#include "platform/progress.h"
#include "platform/signals.h"
#include "platform/signals_internal.h"

namespace korvel::platform {

namespace {

// What a console event stands for, as an ending signal; 0 for one that is
// not ours.
int SignalOfEvent(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
      return SIGINT;
    case CTRL_BREAK_EVENT:
      return SIGBREAK;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      return SIGTERM;
    default:
      return 0;
  }
}

BOOL WINAPI OnConsoleEvent(DWORD event) {
  const int sig = SignalOfEvent(event);
  if (sig == 0) return FALSE;  // the next handler's, or the system's
  // Ends the process here unless the run holds the event.
  signals_internal::OnEndingSignal(sig);
  if (sig == SIGTERM) {
    // Held: returning would let the system end the process now. The job's
    // thread ends it instead, when the deferral ends or the run is over;
    // the system's own time limit for the event still stands.
    for (;;) Sleep(INFINITE);
  }
  return TRUE;
}

std::atomic<bool> g_installed{false};

}  // namespace

namespace signals_internal {

void RemoveFileForSignal(const char* path) noexcept {
  // The slot's path is UTF-8 of fewer than 4096 bytes: as many UTF-16
  // units at most. Converted on the stack; nothing is allocated here.
  wchar_t wide[4096];
  const int n = MultiByteToWideChar(CP_UTF8, 0, path, -1, wide, 4096);
  if (n > 0) DeleteFileW(wide);
}

void EndBySignal(int) noexcept {
  RemoveTemporaryFiles();
  ClearProgressLineForSignal();  // the console's next line starts clean
  // At once, as the system's own handling of the event would: no exit
  // handlers and no library's detach code run on a job cut off midway.
  TerminateProcess(GetCurrentProcess(), static_cast<UINT>(kEndedByConsoleEventExitCode));
  ExitProcess(static_cast<UINT>(kEndedByConsoleEventExitCode));
}

}  // namespace signals_internal

void InstallSignalHandling() {
  if (g_installed.exchange(true)) return;
  // Ctrl-C that the starting program made this process ignore (a new
  // process group, or its own choice, inherited) never reaches the handler.
  SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

void RaiseEndingSignal(int sig) {
  // The handler's work on this thread: a held close event does not wait
  // here, as the job's thread never waits on the real one either.
  if (sig == SIGINT || sig == SIGBREAK || sig == SIGTERM) signals_internal::OnEndingSignal(sig);
}

}  // namespace korvel::platform
