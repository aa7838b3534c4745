// Settings: environment variables laid over the KEY=VALUE lines of two
// files, the system-wide korvel.conf and the korvel.conf beside the
// executable. The file beside the executable holds the shipped defaults (the
// host access key among them) and is replaced with the program; the system
// file is the machine administrator's and outlives upgrades, so its lines
// override the defaults; the environment, set by whoever starts a run,
// overrides both.
#ifndef KORVEL_PLATFORM_SETTINGS_H_
#define KORVEL_PLATFORM_SETTINGS_H_

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvel::platform {

// The environment variable that names the system-wide file instead of the
// path built in (normally /etc/korvel/korvel.conf); set but empty, no system
// file is read.
inline constexpr char kSystemSettingsVariable[] = "KORVEL_SYSTEM_CONF";

class Settings {
 public:
  // Reads korvel.conf in the executable's folder, then the system-wide file
  // over it, then the process environment over both. A file that does not
  // exist is fine. Throws korvel::Error for a line of a file that is neither
  // blank, a '#' comment nor KEY=VALUE: the message names the file, the line
  // number and the key when one can be read, never the line's text (it may
  // hold the access key).
  static Settings Load();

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

  // The value of a setting of the settings table (settings_table.h): Get's,
  // else the table's default (empty when it has none). A name that is not in
  // the table is a fault of the caller and throws korvel::Error.
  std::string Value(std::string_view name) const;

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
