// Every setting korvel reads, in one table: its name, its default, the
// values it takes, what it does and who it is for. The table feeds the
// defaults of the code that reads the settings (Settings::Value), the
// settings tables of `korvel --help` and of the man page (app/usage.cc), and
// a test holds the shipped korvel.conf to it. A new setting is one row here.
#ifndef KORVEL_PLATFORM_SETTINGS_TABLE_H_
#define KORVEL_PLATFORM_SETTINGS_TABLE_H_

#include <span>
#include <string_view>

namespace korvel::platform {

enum class SettingAudience {
  kEveryone,         // in the files and the environment; in --help
  kEnvironmentOnly,  // read from the environment alone; in --help
  kTests,            // for the tests of korvel itself; in the man page only
};

struct SettingRow {
  std::string_view name;
  // What a run takes when neither file nor environment sets it; empty when
  // the setting has none (or one that depends on the machine, said in help).
  std::string_view default_value;
  // The values it takes, as the reader of the setting checks them.
  std::string_view values;
  std::string_view help;
  SettingAudience audience;
};

std::span<const SettingRow> SettingRows();

// The row of a setting; nullptr for a name that is not in the table.
const SettingRow* FindSettingRow(std::string_view name);

}  // namespace korvel::platform

#endif  // KORVEL_PLATFORM_SETTINGS_TABLE_H_
