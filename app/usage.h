// The texts of `korvel --help` and `korvel --version`, and the tables they
// are made of. The man page korvel(1) is generated from the same tables
// (doc/make_man_page.cc), so that the two never tell different stories.
//
// Adding a setting: one row of the settings table
// (platform/settings_table.cc); --help and the man page both list it.
#ifndef KORVEL_APP_USAGE_H_
#define KORVEL_APP_USAGE_H_

#include <span>
#include <string>
#include <string_view>

namespace korvel::app {

// One entry of a help table: a name (a parameter, a word, a code, a
// setting) and what it means, as one paragraph of plain text.
struct HelpItem {
  std::string_view name;
  std::string_view text;
};

// A table of the help: its heading, a paragraph that introduces it (may be
// empty), its entries and a paragraph after them (may be empty). A table
// for the man page alone (the settings meant for tests) is not in --help.
struct HelpTable {
  std::string_view heading;
  std::string_view intro;
  std::span<const HelpItem> items;
  std::string_view outro;
  bool in_help = true;
};

// The synopsis lines, the one-paragraph description, and the tables in the
// order --help and the man page show them: parameters, run modes, job
// letters, exit codes, settings, settings for tests (man page only).
std::span<const std::string_view> UsageSynopsis();
std::string_view UsageDescription();
std::span<const HelpTable> UsageTables();

// The whole --help text, lines at most 79 columns wide.
std::string UsageText();

// "korvel <version>\n", the version of the build.
std::string VersionText();

}  // namespace korvel::app

#endif  // KORVEL_APP_USAGE_H_
