// Settings: environment variables laid over a korvel.conf of KEY=VALUE lines
// beside the executable. The configuration file holds the shipped defaults
// (the host access key among them); the environment overrides any of them.
#ifndef KORVEL_PLATFORM_SETTINGS_H_
#define KORVEL_PLATFORM_SETTINGS_H_

#include <map>
#include <optional>
#include <string>

namespace korvel::platform {

class Settings {
 public:
  // Reads korvel.conf in the executable's folder (missing is fine) and the
  // process environment. Throws korvel::Error for a line of the file that is
  // neither blank, a '#' comment nor KEY=VALUE, naming the file and line.
  static Settings Load();

  // Settings from the given file only, with no environment (tests).
  static Settings FromFile(const std::string& conf_path);

  // The value of key: the environment's when set there, else the file's.
  std::optional<std::string> Get(const std::string& key) const;
  std::string Get(const std::string& key, const std::string& fallback) const;

  // Lays `value` over whatever the file and environment said (tests).
  void Set(const std::string& key, const std::string& value) { overrides_[key] = value; }

 private:
  bool use_environment_ = false;
  std::map<std::string, std::string> file_;
  std::map<std::string, std::string> overrides_;
};

}  // namespace korvel::platform

#endif  // KORVEL_PLATFORM_SETTINGS_H_
