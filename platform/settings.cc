#include "platform/settings.h"

#include <cerrno>
#include <optional>
#include <sstream>

#include "platform/environment.h"
#include "platform/error.h"
#include "platform/file_basics.h"
#include "platform/files.h"
#include "platform/settings_table.h"
#include "platform/syscalls.h"
#include "platform/text.h"

namespace korvel::platform {

namespace {

// Blanks, and the carriage return of a line that ended with "\r\n".
constexpr std::string_view kLineBlanks = " \t\r";

// A settings file is a few hundred bytes; one past this size is something
// else named by mistake.
constexpr int64_t kMaxSettingsFileSize = int64_t{1} << 20;

// The name at the start of a line that has no '=', when it plainly is one:
// capitals, digits and '_' with at least one '_' (every setting's name has
// one), ended by the line's end, a blank or ':'. Anything else may be part of
// a value, such as a word of the access key, and is never shown.
std::string KeyOfBrokenLine(std::string_view line) {
  size_t end = 0;
  bool underscore = false;
  while (end < line.size()) {
    char c = line[end];
    if (c == '_') {
      underscore = true;
    } else if (!(c >= 'A' && c <= 'Z') && !(end > 0 && c >= '0' && c <= '9')) {
      break;
    }
    ++end;
  }
  if (end == 0 || !underscore) return "";
  if (end < line.size() && line[end] != ' ' && line[end] != '\t' && line[end] != ':') return "";
  return std::string(line.substr(0, end));
}

// Where the system-wide file is: what the environment's KORVEL_SYSTEM_CONF
// says, else the path built in (the row's default).
std::string SystemSettingsFile() {
  const std::string name(setting::kSystemConf.row.name);
  if (auto v = EnvironmentVariable(name)) return *v;
  return ExpandBuiltInPath(std::string(setting::kSystemConf.row.default_value));
}

// The whole text of a settings file; nothing when no file is there.
std::optional<std::string> ReadSettingsText(const std::string& conf_path) {
  // Only a missing file is no file: one that is there but cannot be read
  // (the administrator's, readable by root alone) would otherwise leave its
  // settings out without a word. Looked at before it is opened: a FIFO
  // would block the run, a device be read without end.
  const std::string what = "the settings file " + conf_path;
  FileInfo st;
  if (sys::Stat(conf_path.c_str(), &st) != 0) {
    if (errno == ENOENT) return std::nullopt;
    ThrowPosixError("cannot read " + what, errno);
  }
  const auto check = [&what](const FileInfo& seen) {
    if (!seen.regular()) {
      throw Error("cannot read " + what + ": it is " + file_basics::KindOf(seen.kind) +
                  ", not a regular file");
    }
    if (seen.size > kMaxSettingsFileSize) {
      throw Error("cannot read " + what + ": it is larger than 1 MiB (" +
                  std::to_string(seen.size) + " bytes), too large for a settings file");
    }
  };
  check(st);
  const int fd = sys::Open(conf_path.c_str(), kOpenRead | kOpenNonBlock);
  if (fd < 0) ThrowPosixError("cannot read " + what, errno);
  Descriptor closer(fd);
  if (sys::Fstat(fd, &st) != 0) ThrowPosixError("cannot read " + what, errno);
  check(st);
  // One byte past the limit tells a file that grew since the look at it.
  std::string text(static_cast<size_t>(kMaxSettingsFileSize) + 1, '\0');
  size_t got = 0;
  while (got < text.size()) {
    const std::ptrdiff_t r = sys::Read(fd, text.data() + got, text.size() - got);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) ThrowPosixError("cannot read " + what, errno);
    if (r == 0) break;
    got += static_cast<size_t>(r);
  }
  if (got > static_cast<size_t>(kMaxSettingsFileSize)) {
    throw Error("cannot read " + what + ": it is larger than 1 MiB, too large for a settings file");
  }
  text.resize(got);
  return text;
}

}  // namespace

void Settings::ReadFile(const std::string& conf_path) {
  const std::optional<std::string> text = ReadSettingsText(conf_path);
  if (!text) return;
  std::istringstream in(*text);
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    ++number;
    const std::string_view t = TrimBlanks(line, kLineBlanks);
    if (t.empty() || t[0] == '#') continue;
    const size_t eq = t.find('=');
    const std::string key(eq == std::string_view::npos ? std::string_view()
                                                       : TrimBlanks(t.substr(0, eq), kLineBlanks));
    if (key.empty()) {
      // The line's text stays out of the message: it may hold the key.
      std::string where = conf_path + ":" + std::to_string(number) + ": ";
      if (eq != std::string_view::npos) {
        throw Error(where + "no name before '='; expected KEY=VALUE");
      }
      std::string name = KeyOfBrokenLine(t);
      if (!name.empty()) throw Error(where + "no '=' after " + name + "; expected KEY=VALUE");
      throw Error(where + "expected KEY=VALUE");
    }
    file_[key] = TrimBlanks(t.substr(eq + 1), kLineBlanks);
  }
}

Settings Settings::FromFile(const std::string& conf_path) { return FromFiles({conf_path}); }

Settings Settings::FromFiles(const std::vector<std::string>& conf_paths) {
  Settings s;
  for (const std::string& path : conf_paths) {
    if (!path.empty()) s.ReadFile(path);
  }
  return s;
}

Settings Settings::Load() {
  Settings s = FromFiles({ExecutableFolder() + "korvel.conf", SystemSettingsFile()});
  s.use_environment_ = true;
  return s;
}

std::optional<std::string> Settings::Get(const std::string& key) const {
  if (auto o = overrides_.find(key); o != overrides_.end()) return o->second;
  if (use_environment_) {
    if (auto v = EnvironmentVariable(key)) return v;
  }
  if (auto f = file_.find(key); f != file_.end()) return f->second;
  return std::nullopt;
}

std::string Settings::Get(const std::string& key, const std::string& fallback) const {
  auto v = Get(key);
  return v ? *v : fallback;
}

namespace {

// The text that stands for a setting: its set value, else the row's
// default, else nothing; then the row's parser.
template <typename T>
T Read(const Settings& settings, const Setting<T>& s) {
  std::optional<std::string> set = settings.Get(std::string(s.row.name));
  if (set) return s.parse(s.row, *set);
  if (!s.row.default_value.empty()) return s.parse(s.row, s.row.default_value);
  return s.parse(s.row, std::nullopt);
}

}  // namespace

std::string Settings::HostLibrary() const { return Read(*this, setting::kHostLibrary); }
std::array<uint32_t, 4> Settings::AccessKey() const { return Read(*this, setting::kAccessKey); }
int Settings::CodePage() const { return Read(*this, setting::kCodePage); }
std::optional<std::string> Settings::ShortDate() const { return Read(*this, setting::kShortDate); }
std::optional<std::string> Settings::LongTime() const { return Read(*this, setting::kLongTime); }
std::optional<char> Settings::DecimalSeparator() const {
  return Read(*this, setting::kDecimalSeparator);
}
std::optional<char> Settings::TimeSeparator() const { return Read(*this, setting::kTimeSeparator); }
UiMode Settings::Ui() const { return Read(*this, setting::kUi); }
ConfirmMode Settings::Confirm() const { return Read(*this, setting::kConfirm); }
std::chrono::milliseconds Settings::LockWait() const { return Read(*this, setting::kLockWait); }
uint64_t Settings::DocumentLimit() const { return Read(*this, setting::kDocumentLimit); }
std::optional<std::string> Settings::History() const { return Read(*this, setting::kHistory); }
std::string Settings::IoFail() const { return Read(*this, setting::kIoFail); }
std::string Settings::IoCounts() const { return Read(*this, setting::kIoCounts); }

}  // namespace korvel::platform
