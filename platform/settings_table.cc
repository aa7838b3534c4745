#include "platform/settings_table.h"

namespace korvel::platform {

namespace {

// The build defines KORVEL_SYSTEM_SETTINGS_FILE for this file.
constexpr SettingRow kRows[] = {
    {"KORVEL_HOST_LIBRARY", "", "a path",
     "the host database library (default: libhostdb32.so beside korvel)",
     SettingAudience::kEveryone},
    {"KORVEL_ACCESS_KEY", "", "four 32-bit words (decimal or 0x hex), comma-separated",
     "the host API access key; the shipped korvel.conf holds it", SettingAudience::kEveryone},
    {"KORVEL_CODEPAGE", "1252", "1252", "code page of the host's texts",
     SettingAudience::kEveryone},
    {"KORVEL_SHORT_DATE", "", "a date format",
     "short date format (default: the POSIX locale's; M/d/yyyy in C)",
     SettingAudience::kEveryone},
    {"KORVEL_LONG_TIME", "", "a time format",
     "long time format (default: the POSIX locale's; h:mm:ss AMPM in C)",
     SettingAudience::kEveryone},
    {"KORVEL_DECIMAL_SEPARATOR", "", "one character",
     "decimal separator (default: the POSIX locale's; . in C)", SettingAudience::kEveryone},
    {"KORVEL_TIME_SEPARATOR", "", "one character",
     "time separator (default: the POSIX locale's; : in C)", SettingAudience::kEveryone},
    {"KORVEL_UI", "auto", "auto, window or headless",
     "the form: auto is the window when a display can be opened", SettingAudience::kEveryone},
    {"KORVEL_CONFIRM", "ask", "ask, yes or no",
     "answers \"Database is Different\" (ask without a terminal or window answers No)",
     SettingAudience::kEveryone},
    {"KORVEL_LOCK_WAIT", "60", "seconds from 0 to 3600",
     "how long a run waits for another run's lock on the database's abbreviations or on the "
     "import ledger before it ends with exit code 1, having changed nothing",
     SettingAudience::kEveryone},
    {"KORVEL_DOCUMENT_LIMIT", "1073741824", "bytes from 1 up",
     "the longest first line of a device document; a longer one ends the job with exit code 1",
     SettingAudience::kEveryone},
    {"KORVEL_HISTORY", "", "a path, or empty for none",
     "the run history file (default: history.jsonl in $XDG_STATE_HOME/korvel/; for root "
     "running an installed korvel, in the folder of its error.txt)",
     SettingAudience::kEveryone},
    {"KORVEL_SYSTEM_CONF", KORVEL_SYSTEM_SETTINGS_FILE, "a path, or empty for none",
     "the system-wide settings file", SettingAudience::kEnvironmentOnly},
    {"KORVEL_IO_FAIL", "", "NAME:N or NAME:N:ERRNO items, comma-separated",
     "the N-th call of the file system call NAME (open, write, fsync, rename, link, ...) fails "
     "with ERRNO (EIO); with SIGTERM, SIGINT or SIGHUP as ERRNO, that signal is raised just "
     "before the call, which then runs",
     SettingAudience::kTests},
    {"KORVEL_IO_COUNTS", "", "a path",
     "a file that gets, when the run ends, how often each file system call was made",
     SettingAudience::kTests},
};

}  // namespace

std::span<const SettingRow> SettingRows() { return kRows; }

const SettingRow* FindSettingRow(std::string_view name) {
  for (const SettingRow& row : kRows) {
    if (row.name == name) return &row;
  }
  return nullptr;
}

}  // namespace korvel::platform
