// Feeds arbitrary bytes to the settings reader as a korvel.conf. A file
// either reads, and then every key it names has a value, or fails with an
// error that names the file and the line and shows no text of the line but a
// key's name (a line may hold the access key). The value of each setting of
// the table that a file sets goes through the setting's parser, which takes
// it or fails with an error that starts with the setting's name.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz/input_file.h"
#include "platform/error.h"
#include "platform/settings.h"
#include "platform/settings_table.h"

namespace {

bool IsKeyName(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    if (!(c >= 'A' && c <= 'Z') && !(c >= '0' && c <= '9') && c != '_') return false;
  }
  return true;
}

// "<path>:<line>: " followed by one of the reader's own texts.
bool IsLineError(std::string_view message, const std::string& path) {
  if (message.substr(0, path.size() + 1) != path + ":") return false;
  message.remove_prefix(path.size() + 1);
  size_t digits = 0;
  while (digits < message.size() && message[digits] >= '0' && message[digits] <= '9') ++digits;
  if (digits == 0 || message.substr(digits, 2) != ": ") return false;
  message.remove_prefix(digits + 2);
  constexpr std::string_view kEnd = "; expected KEY=VALUE";
  if (message == "expected KEY=VALUE" || message == "no name before '='" + std::string(kEnd)) {
    return true;
  }
  constexpr std::string_view kNoEq = "no '=' after ";
  if (message.substr(0, kNoEq.size()) != kNoEq || message.size() < kNoEq.size() + kEnd.size() ||
      message.substr(message.size() - kEnd.size()) != kEnd) {
    return false;
  }
  return IsKeyName(message.substr(kNoEq.size(), message.size() - kNoEq.size() - kEnd.size()));
}

// Each setting of the table that `settings` sets, through its parser.
void ParseEverySetting(const korvel::platform::Settings& settings) {
  for (const korvel::platform::SettingRow& row : korvel::platform::SettingRows()) {
    const std::optional<std::string> value = settings.Get(std::string(row.name));
    if (!value) continue;
    try {
      row.check(row, *value);
    } catch (const korvel::Error& e) {
      if (std::string_view(e.what()).substr(0, row.name.size()) != row.name) std::abort();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string& path = korvel::fuzz::WriteInputFile("settings", data, size);
  try {
    korvel::platform::Settings settings = korvel::platform::Settings::FromFile(path);
    // Every KEY=VALUE line's key reads back.
    std::string_view text(reinterpret_cast<const char*>(data), size);
    for (size_t at = 0; at < text.size();) {
      size_t end = text.find('\n', at);
      std::string_view line = text.substr(at, end == std::string_view::npos ? end : end - at);
      at = end == std::string_view::npos ? text.size() : end + 1;
      size_t eq = line.find('=');
      if (eq == std::string_view::npos) continue;
      std::string_view key = line.substr(0, eq);
      while (!key.empty() && (key.front() == ' ' || key.front() == '\t')) key.remove_prefix(1);
      while (!key.empty() && (key.back() == ' ' || key.back() == '\t' || key.back() == '\r')) {
        key.remove_suffix(1);
      }
      if (key.empty() || key.front() == '#' || key.find('\r') != std::string_view::npos) continue;
      if (!settings.Get(std::string(key))) std::abort();
    }
    ParseEverySetting(settings);
  } catch (const korvel::Error& e) {
    if (!IsLineError(e.what(), path)) std::abort();
  }
  return 0;
}
