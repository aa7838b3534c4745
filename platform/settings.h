// Settings: environment variables laid over the KEY=VALUE lines of two
// files, the system-wide korvel.conf and the korvel.conf beside the
// executable. The file beside the executable holds the shipped defaults (the
// host access key among them) and is replaced with the program; the system
// file is the machine administrator's and outlives upgrades, so its lines
// override the defaults; the environment, set by whoever starts a run,
// overrides both.
#ifndef KORVEL_PLATFORM_SETTINGS_H_
#define KORVEL_PLATFORM_SETTINGS_H_

#include <array>
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/settings_table.h"

namespace korvel::platform {

class Settings {
 public:
  // Reads korvel.conf in the executable's folder, then the system-wide file
  // (the environment's KORVEL_SYSTEM_CONF, else the path built in; set but
  // empty, none) over it, then the process environment over both. A file
  // that does not exist is fine. Throws korvel::Error for a line of a file
  // that is neither blank, a '#' comment nor KEY=VALUE: the message names
  // the file, the line number and the key when one can be read, never the
  // line's text (it may hold the access key).
  static Settings Load();

  // No files and no environment: every setting reads as its default.
  Settings() = default;

  // Settings from the given file only, with no environment (tests).
  static Settings FromFile(const std::string& conf_path);

  // Settings from the given files, each laid over the ones before it, with
  // no environment. Missing files are skipped; a file that is there but
  // cannot be read throws EInOutError naming it; other errors as Load.
  static Settings FromFiles(const std::vector<std::string>& conf_paths);

  // The value of key: the environment's when set there, else the last
  // file's that has it.
  std::optional<std::string> Get(const std::string& key) const;
  std::string Get(const std::string& key, const std::string& fallback) const;

  // The settings of the settings table (settings_table.h), each read by its
  // row's parser from Get's text, else the row's default: they throw
  // korvel::Error naming the setting for a value it does not take. Each is
  // read where a run needs it, so that a bad value ends the run there.

  // The host database library's path: the set one, else libhostdb32.so in
  // the executable's folder.
  std::string HostLibrary() const;
  // The host API access key's four words; an error when it is not set.
  std::array<uint32_t, 4> AccessKey() const;
  // The code page of the host's texts: 1252, the only one there is.
  int CodePage() const;
  // The regional formats; nothing when not set or empty (the locale's).
  std::optional<std::string> ShortDate() const;
  std::optional<std::string> LongTime() const;
  std::optional<char> DecimalSeparator() const;
  std::optional<char> TimeSeparator() const;
  UiMode Ui() const;
  ConfirmMode Confirm() const;
  // The wait of every lock between runs.
  std::chrono::milliseconds LockWait() const;
  // The longest first line of a device document, in bytes.
  uint64_t DocumentLimit() const;
  // The run history file as set (empty: keep none); nothing when not set,
  // for the caller to choose the place.
  std::optional<std::string> History() const;
  // The tests' file system faults (platform/syscalls.h parses them) and the
  // file of the call counts; empty when not set.
  std::string IoFail() const;
  std::string IoCounts() const;

  // Lays `value` over whatever the files and environment said (tests).
  void Set(const std::string& key, const std::string& value) { overrides_[key] = value; }

 private:
  void ReadFile(const std::string& conf_path);

  bool use_environment_ = false;
  std::map<std::string, std::string> file_;
  std::map<std::string, std::string> overrides_;
};

}  // namespace korvel::platform

#endif  // KORVEL_PLATFORM_SETTINGS_H_
