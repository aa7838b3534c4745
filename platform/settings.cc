#include "platform/settings.h"

#include <cerrno>
#include <cstdlib>
#include <fstream>

#include "platform/error.h"
#include "platform/files.h"
#include "platform/settings_table.h"
#include "platform/text.h"

namespace korvel::platform {

namespace {

// Blanks, and the carriage return of a line that ended with "\r\n".
constexpr std::string_view kLineBlanks = " \t\r";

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

// Where the system-wide file is: what kSystemSettingsVariable says, else
// the path built in.
std::string SystemSettingsFile() {
  if (const char* v = std::getenv(kSystemSettingsVariable)) return v;
  return KORVEL_SYSTEM_SETTINGS_FILE;
}

}  // namespace

void Settings::ReadFile(const std::string& conf_path) {
  // Only a missing file is no file: one that is there but cannot be read
  // (the administrator's, readable by root alone) would otherwise leave its
  // settings out without a word.
  errno = 0;
  std::ifstream in(conf_path);
  if (!in) {
    if (errno == ENOENT) return;
    ThrowPosixError("cannot read the settings file " + conf_path, errno != 0 ? errno : EIO);
  }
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
    if (const char* v = std::getenv(key.c_str())) return std::string(v);
  }
  if (auto f = file_.find(key); f != file_.end()) return f->second;
  return std::nullopt;
}

std::string Settings::Get(const std::string& key, const std::string& fallback) const {
  auto v = Get(key);
  return v ? *v : fallback;
}

std::string Settings::Value(std::string_view name) const {
  const SettingRow* row = FindSettingRow(name);
  if (row == nullptr) throw Error("no setting " + std::string(name) + " in the settings table");
  return Get(std::string(name), std::string(row->default_value));
}

}  // namespace korvel::platform
