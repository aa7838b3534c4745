// Every setting korvel reads, in one table: its name, its default, the
// values it takes, what it does, who it is for, and the parser that turns
// its text into what the code uses. The table feeds the typed getters of
// Settings (settings.h), the settings tables of `korvel --help` and of the
// man page (app/usage.cc), and a test holds the shipped korvel.conf to it.
// A setting's default, its parsing and its error for a bad value stand in
// its row and its parser (settings_table.cc) and nowhere else; a new setting
// is a row there, its typed constant below and its getter in Settings.
#ifndef KORVEL_PLATFORM_SETTINGS_TABLE_H_
#define KORVEL_PLATFORM_SETTINGS_TABLE_H_

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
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
  // The values it takes, as its parser checks them; shown in the help.
  std::string_view values;
  std::string_view help;
  SettingAudience audience;
  // The row's parser run on `text` as a set value: throws korvel::Error
  // naming the setting when the setting does not take it.
  void (*check)(const SettingRow& row, std::string_view text) = nullptr;
};

// A row and its typed parser, which the row's check runs too. The parser
// gets the text that stands for the setting: its set value, else the row's
// default; nothing when it is not set and the row has no default. It
// returns what the text means, or throws korvel::Error naming the setting.
template <typename T>
struct Setting {
  SettingRow row;
  T (*parse)(const SettingRow& row, std::optional<std::string_view> text);
};

// How the Yes/No question is answered (KORVEL_CONFIRM).
enum class ConfirmMode { kAsk, kYes, kNo };

// The form asked for (KORVEL_UI): the window when there is a display, the
// window or an error, or never the window.
enum class UiMode { kAuto, kWindow, kHeadless };

// The settings, one constant each; Settings reads them (settings.h).
namespace setting {
extern const Setting<std::string> kHostLibrary;  // a path: the set one, else beside korvel
extern const Setting<std::array<uint32_t, 4>> kAccessKey;
extern const Setting<int> kCodePage;
extern const Setting<std::optional<std::string>> kShortDate;  // nothing: the locale's
extern const Setting<std::optional<std::string>> kLongTime;
extern const Setting<std::optional<char>> kDecimalSeparator;
extern const Setting<std::optional<char>> kTimeSeparator;
extern const Setting<UiMode> kUi;
extern const Setting<ConfirmMode> kConfirm;
extern const Setting<std::chrono::milliseconds> kLockWait;
extern const Setting<uint64_t> kDocumentLimit;
extern const Setting<std::optional<std::string>> kHistory;  // nothing: the machine's place
extern const Setting<std::string> kSystemConf;
extern const Setting<std::string> kIoFail;
extern const Setting<std::string> kIoCounts;
}  // namespace setting

std::span<const SettingRow> SettingRows();

// The row of a setting; nullptr for a name that is not in the table.
const SettingRow* FindSettingRow(std::string_view name);

}  // namespace korvel::platform

#endif  // KORVEL_PLATFORM_SETTINGS_TABLE_H_
