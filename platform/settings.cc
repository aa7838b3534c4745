#include "platform/settings.h"

#include <cstdlib>
#include <fstream>

#include "platform/error.h"
#include "platform/files.h"

namespace korvel::platform {

namespace {

std::string Trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t\r");
  if (b == std::string::npos) return "";
  size_t e = s.find_last_not_of(" \t\r");
  return s.substr(b, e - b + 1);
}

}  // namespace

Settings Settings::FromFile(const std::string& conf_path) {
  Settings s;
  std::ifstream in(conf_path);
  if (!in) return s;
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    ++number;
    std::string t = Trim(line);
    if (t.empty() || t[0] == '#') continue;
    auto eq = t.find('=');
    std::string key = eq == std::string::npos ? "" : Trim(t.substr(0, eq));
    if (key.empty()) {
      throw Error(conf_path + ":" + std::to_string(number) +
                  ": expected KEY=VALUE, found \"" + t + "\"");
    }
    s.file_[key] = Trim(t.substr(eq + 1));
  }
  return s;
}

Settings Settings::Load() {
  Settings s = FromFile(ExecutableFolder() + "korvel.conf");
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

}  // namespace korvel::platform
