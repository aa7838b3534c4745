#include "platform/settings_table.h"

#include <charconv>
#include <utility>
#include <vector>

#include "platform/environment.h"
#include "platform/error.h"
#include "platform/executable_folder.h"
#include "platform/library.h"
#include "platform/text.h"

namespace korvel::platform {

namespace {

using Text = std::optional<std::string_view>;

std::string Quoted(std::string_view text) { return "\"" + std::string(text) + "\""; }

// Any text; nothing set is empty.
std::string AnyText(const SettingRow&, Text text) { return std::string(text.value_or("")); }

// Any text; nothing set, or empty, is nothing.
std::optional<std::string> TextOrNothing(const SettingRow&, Text text) {
  if (!text || text->empty()) return std::nullopt;
  return std::string(*text);
}

// One of the words of `choices`; the message lists the row's values.
template <typename E, size_t N>
E OneOf(const SettingRow& row, std::string_view text,
        const std::pair<std::string_view, E> (&choices)[N]) {
  for (const auto& [word, value] : choices) {
    if (text == word) return value;
  }
  throw Error(std::string(row.name) + " must be " + std::string(row.values) + ", not " +
              Quoted(text));
}

std::string HostLibraryPath(const SettingRow&, Text text) {
  if (text && !text->empty()) return std::string(*text);
  return ExecutableFolder() + KORVEL_HOST_LIBRARY_NAME;
}

// One word of the access key: decimal or 0x hexadecimal, no sign.
bool ParseKeyWord(std::string_view text, uint32_t& value) {
  int base = 10;
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    text.remove_prefix(2);
    base = 16;
  }
  if (text.empty() || text[0] == '+' || text[0] == '-') return false;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  return ec == std::errc() && end == text.data() + text.size();
}

// "W1,W2,W3,W4", blanks around the words allowed. The key is a secret: the
// messages say which word is wrong, never what it is.
std::array<uint32_t, 4> AccessKey(const SettingRow& row, Text text) {
  const std::string name(row.name);
  if (!text || TrimBlanks(*text).empty()) throw Error(name + " is not set");
  std::vector<std::string_view> parts;
  for (size_t start = 0;;) {
    size_t comma = text->find(',', start);
    parts.push_back(TrimBlanks(text->substr(start, comma - start)));
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  std::array<uint32_t, 4> key{};
  if (parts.size() != key.size()) {
    throw Error(name + " must hold four 32-bit words separated by commas");
  }
  for (size_t i = 0; i < key.size(); ++i) {
    if (!ParseKeyWord(parts[i], key[i])) {
      throw Error(name + ": word " + std::to_string(i + 1) +
                  " is not a 32-bit number (decimal or 0x hex)");
    }
  }
  return key;
}

// Not set (on Windows, where the row has no default): the machine's ANSI
// code page, which must then be 1252 too.
int CodePage(const SettingRow& row, Text text) {
  if (!text) {
    const int machine = SystemAnsiCodePage();
    if (machine != 1252) {
      throw Error(std::string(row.name) + " is not set and the machine's ANSI code page " +
                  std::to_string(machine) +
                  " is not supported: the only supported code page is 1252 (Windows-1252); "
                  "set " + std::string(row.name) + "=1252");
    }
    return 1252;
  }
  const std::string_view value = *text;
  if (TrimBlanks(value) != "1252") {
    throw Error(std::string(row.name) + "=" + std::string(value) +
                " is not supported: the only supported code page is 1252 (Windows-1252)");
  }
  return 1252;
}

// One character; nothing set, or empty, is nothing (the locale's).
std::optional<char> Separator(const SettingRow& row, Text text) {
  if (!text || text->empty()) return std::nullopt;
  if (text->size() != 1) {
    throw Error(std::string(row.name) + " must be a single character, found " + Quoted(*text));
  }
  return (*text)[0];
}

UiMode Ui(const SettingRow& row, Text text) {
  static constexpr std::pair<std::string_view, UiMode> kWords[] = {
      {"auto", UiMode::kAuto}, {"window", UiMode::kWindow}, {"headless", UiMode::kHeadless}};
  return OneOf(row, text.value_or(""), kWords);
}

// Empty counts as ask.
ConfirmMode Confirm(const SettingRow& row, Text text) {
  static constexpr std::pair<std::string_view, ConfirmMode> kWords[] = {
      {"", ConfirmMode::kAsk},
      {"ask", ConfirmMode::kAsk},
      {"yes", ConfirmMode::kYes},
      {"no", ConfirmMode::kNo}};
  return OneOf(row, text.value_or(""), kWords);
}

// The row's values say the same bound.
constexpr int kMaxLockWaitSeconds = 3600;

// Seconds as a decimal number, fractions allowed.
std::chrono::milliseconds LockWait(const SettingRow& row, Text text) {
  const std::string_view t = text.value_or("");
  double seconds = -1;
  const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), seconds);
  if (ec != std::errc() || end != t.data() + t.size() || !(seconds >= 0) ||
      seconds > kMaxLockWaitSeconds) {
    throw Error(std::string(row.name) + " must be a number of " + std::string(row.values));
  }
  return std::chrono::milliseconds(static_cast<int64_t>(seconds * 1000));
}

// Bytes, from 1 up; a number of more than 18 digits is told apart from one
// that is not a number.
uint64_t DocumentLimit(const SettingRow& row, Text text) {
  const std::string_view t = text.value_or("");
  const uint64_t value = PositiveNumber(t);
  const bool digits = !t.empty() && t.find_first_not_of("0123456789") == std::string_view::npos;
  if (value == 0 && digits && t.find_first_not_of('0') != std::string_view::npos) {
    throw Error(std::string(row.name) + " is " + Quoted(t) +
                ": more bytes than any file holds; give at most 18 digits (the default is " +
                std::string(row.default_value) + ", 1 GiB)");
  }
  if (value == 0) {
    throw Error(std::string(row.name) + " must be a number of " + std::string(row.values) +
                ", not " + Quoted(t));
  }
  return value;
}

// Set, even empty (no history), or nothing: the place depends on the run.
std::optional<std::string> SetOrNothing(const SettingRow&, Text text) {
  if (!text) return std::nullopt;
  return std::string(*text);
}

// The setting of `row`, read by Parse; the row checks a value with Parse too.
template <auto Parse>
constexpr auto ReadBy(SettingRow row) {
  row.check = [](const SettingRow& r, std::string_view text) { Parse(r, text); };
  return Setting<decltype(Parse(row, std::nullopt))>{row, Parse};
}

}  // namespace

namespace setting {

#ifdef _WIN32
// Windows has a code page of its own: unset, the setting is that one.
#define KORVEL_CODEPAGE_DEFAULT ""
#define KORVEL_CODEPAGE_HELP " (default: the machine's ANSI code page)"
#else
#define KORVEL_CODEPAGE_DEFAULT "1252"
#define KORVEL_CODEPAGE_HELP ""
#endif

constexpr Setting<std::string> kHostLibrary = ReadBy<HostLibraryPath>(
    {"KORVEL_HOST_LIBRARY", "", "a path",
     "the host database library (default: " KORVEL_HOST_LIBRARY_NAME " beside korvel)",
     SettingAudience::kEveryone});
constexpr Setting<std::array<uint32_t, 4>> kAccessKey = ReadBy<AccessKey>(
    {"KORVEL_ACCESS_KEY", "", "four 32-bit words (decimal or 0x hex), comma-separated",
     "the host API access key; the shipped korvel.conf holds it", SettingAudience::kEveryone});
constexpr Setting<int> kCodePage = ReadBy<CodePage>(
    {"KORVEL_CODEPAGE", KORVEL_CODEPAGE_DEFAULT, "1252", "code page of the host's texts" KORVEL_CODEPAGE_HELP,
     SettingAudience::kEveryone});
constexpr Setting<std::optional<std::string>> kShortDate = ReadBy<TextOrNothing>(
    {"KORVEL_SHORT_DATE", "", "a date format",
     "short date format (default: the POSIX locale's; M/d/yyyy in C)",
     SettingAudience::kEveryone});
constexpr Setting<std::optional<std::string>> kLongTime = ReadBy<TextOrNothing>(
    {"KORVEL_LONG_TIME", "", "a time format",
     "long time format (default: the POSIX locale's; h:mm:ss AMPM in C)",
     SettingAudience::kEveryone});
constexpr Setting<std::optional<char>> kDecimalSeparator = ReadBy<Separator>(
    {"KORVEL_DECIMAL_SEPARATOR", "", "one character",
     "decimal separator (default: the POSIX locale's; . in C)", SettingAudience::kEveryone});
constexpr Setting<std::optional<char>> kTimeSeparator = ReadBy<Separator>(
    {"KORVEL_TIME_SEPARATOR", "", "one character",
     "time separator (default: the POSIX locale's; : in C)", SettingAudience::kEveryone});
constexpr Setting<UiMode> kUi = ReadBy<Ui>(
    {"KORVEL_UI", "auto", "auto, window or headless",
     "the form: auto is the window when a display can be opened", SettingAudience::kEveryone});
constexpr Setting<ConfirmMode> kConfirm = ReadBy<Confirm>(
    {"KORVEL_CONFIRM", "ask", "ask, yes or no",
     "answers \"Database is Different\" (ask without a terminal or window answers No)",
     SettingAudience::kEveryone});
constexpr Setting<std::chrono::milliseconds> kLockWait = ReadBy<LockWait>(
    {"KORVEL_LOCK_WAIT", "60", "seconds from 0 to 3600",
     "how long a run waits for another run's lock on the database's abbreviations or on the "
     "import ledger before it ends with exit code 1, having changed nothing",
     SettingAudience::kEveryone});
constexpr Setting<uint64_t> kDocumentLimit = ReadBy<DocumentLimit>(
    {"KORVEL_DOCUMENT_LIMIT", "1073741824", "bytes from 1 up",
     "the longest first line of a device document; a longer one ends the job with exit code 1",
     SettingAudience::kEveryone});
constexpr Setting<std::optional<std::string>> kHistory = ReadBy<SetOrNothing>(
    {"KORVEL_HISTORY", "", "a path, or empty for none",
     "the run history file (default: history.jsonl in $XDG_STATE_HOME/korvel/; for root "
     "running an installed korvel, in the folder of its error.txt)",
     SettingAudience::kEveryone});
#ifdef _WIN32
// The machine's settings for every user; Settings fills in the variable.
#define KORVEL_SYSTEM_CONF_DEFAULT "%ProgramData%\\Korvel\\korvel.conf"
#else
// The build defines KORVEL_SYSTEM_SETTINGS_FILE for this file.
#define KORVEL_SYSTEM_CONF_DEFAULT KORVEL_SYSTEM_SETTINGS_FILE
#endif
constexpr Setting<std::string> kSystemConf = ReadBy<AnyText>(
    {"KORVEL_SYSTEM_CONF", KORVEL_SYSTEM_CONF_DEFAULT, "a path, or empty for none",
     "the system-wide settings file", SettingAudience::kEnvironmentOnly});
// Read as text here; platform/syscalls.cc parses the items of the fault list.
constexpr Setting<std::string> kIoFail = ReadBy<AnyText>(
    {"KORVEL_IO_FAIL", "", "NAME:N or NAME:N:ERRNO items, comma-separated",
     "the N-th call of the file system call NAME (open, write, fsync, rename, link, ...) fails "
     "with ERRNO (EIO); with SIGTERM, SIGINT, SIGHUP or SIGSTOP as ERRNO, that signal is "
     "raised just before the call, which then runs (after a SIGCONT, for SIGSTOP)",
     SettingAudience::kTests});
constexpr Setting<std::string> kIoCounts = ReadBy<AnyText>(
    {"KORVEL_IO_COUNTS", "", "a path",
     "a file that gets, when the run ends, how often each file system call was made",
     SettingAudience::kTests});

}  // namespace setting

namespace {

// In the order of --help and the man page.
constexpr SettingRow kRows[] = {
    setting::kHostLibrary.row,
    setting::kAccessKey.row,
    setting::kCodePage.row,
    setting::kShortDate.row,
    setting::kLongTime.row,
    setting::kDecimalSeparator.row,
    setting::kTimeSeparator.row,
    setting::kUi.row,
    setting::kConfirm.row,
    setting::kLockWait.row,
    setting::kDocumentLimit.row,
    setting::kHistory.row,
    setting::kSystemConf.row,
    setting::kIoFail.row,
    setting::kIoCounts.row,
};

static_assert(setting::kLockWait.row.values == "seconds from 0 to 3600" &&
                  kMaxLockWaitSeconds == 3600,
              "KORVEL_LOCK_WAIT's values and its parser's bound differ");

}  // namespace

std::span<const SettingRow> SettingRows() { return kRows; }

const SettingRow* FindSettingRow(std::string_view name) {
  for (const SettingRow& row : kRows) {
    if (row.name == name) return &row;
  }
  return nullptr;
}

}  // namespace korvel::platform
