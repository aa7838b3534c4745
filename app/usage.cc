/*
 * Builds the --help and --version texts from constant tables: synopsis lines, a description
 * paragraph, and help tables whose settings rows come from the settings table on first use.
 * UsageText puts "Usage: " before the first synopsis line and a matching indent before the rest,
 * then wraps the description. Each table marked in_help follows, laid out as a heading, a wrapped
 * intro, name-and-text rows aligned on one column, and a wrapped outro. UsageTables hands out the
 * same tables unchanged, including those --help leaves out.
 */
#include "app/usage.h"

#include <algorithm>
#include <string>
#include <vector>

#include "platform/settings_table.h"

namespace korvel::app {

namespace {

constexpr std::string_view kSynopsis[] = {
    "korvel DATABASE MODE JOBS DEVICE-DOC EXCHANGE-DIR EXPORT-DOC EXTRA-ABBREV",
    "korvel --history [N] [--json]",
    "korvel --check [--verbose] DEVICE-DOC [DATABASE [EXCHANGE-DIR]]",
    "korvel -h | --help | --version",
};

constexpr std::string_view kDescription =
    "Synchronises a host time-and-billing database with the Vantro device: one job a run, "
    "reported through result files and the exit code.";

constexpr HelpItem kParametersHelp[] = {
    {"1 DATABASE", "path of the host database (list job: the file the list is written to)"},
    {"2 MODE", "the run mode (below)"},
    {"3 JOBS", "the job letters (below)"},
    {"4 DEVICE-DOC", "the device's document to import (JSON on its first line)"},
    {"5 EXCHANGE-DIR",
     "folder of msgstovantro.json, createmsg.txt, the overflow files "
     "clientstovantro<N>.json and the import ledger importledger.txt; used as a prefix, so "
     "end it with '/'"},
    {"6 EXPORT-DOC", "path of the export document"},
    {"7 EXTRA-ABBREV", "a second abbreviation file to export after the host's own"},
};

constexpr HelpItem kModesHelp[] = {
    {"DEMO", "demo job, no database"},
    {"PREMIUMDATABASES", "list job: writes the network database list to DATABASE"},
    {"PREMIUM", "database job on a local database"},
    {"REMOTE", "database job on a remote database"},
    {"anything else", "database job on a local database"},
};

constexpr HelpItem kJobsHelp[] = {
    {"IMP", "import the device's slips and timers"},
    {"EXP", "export the database for the device"},
};

constexpr HelpItem kExitCodesHelp[] = {
    {"0", "the job ran to its end, or the database path was not found"},
    {"1", "an error ended the job; its message went to the error box or stderr"},
    {"9", "the database cannot be opened"},
    {"10", "the device document belongs to another database and holds slips"},
    {"11", "the device document belongs to another database and the answer was No"},
    {"12", "the current user has no right to add slips"},
    {"14", "the network database list file was written"},
};

// The settings' help, made once from the settings table
// (platform/settings_table.h): what each does, the values it takes and its
// default. The settings for tests go to a table of their own.
struct SettingsHelp {
  std::vector<std::string> texts;
  std::vector<HelpItem> everyone;
  std::vector<HelpItem> tests;
};

// Made once, on the first call, and kept for the program's life, because the help items hold views
// into its texts and the tables of Tables keep spans of its item vectors.
const SettingsHelp& SettingsHelpItems() {
  static const SettingsHelp help = [] {
    using platform::SettingAudience;
    SettingsHelp h;
    const auto rows = platform::SettingRows();
    // Reserving room for every string up front keeps the vector from reallocating as rows are
    // added, so a view taken from back() still points at its text after later rows are pushed.
    h.texts.reserve(rows.size());  // the items point into these strings
    for (const platform::SettingRow& row : rows) {
      std::string text;
      // For example, a row with help "x", values "1 or 0" and default "0" becomes "x. Values: 1 or
      // 0. Default: 0."; an empty default adds nothing.
      if (row.audience == SettingAudience::kEnvironmentOnly) text = "environment only: ";
      text += std::string(row.help) + ". Values: " + std::string(row.values) + ".";
      if (!row.default_value.empty()) text += " Default: " + std::string(row.default_value) + ".";
      h.texts.push_back(std::move(text));
      (row.audience == SettingAudience::kTests ? h.tests : h.everyone)
          .push_back({row.name, h.texts.back()});
    }
    return h;
  }();
  return help;
}

constexpr HelpItem kSupportHelp[] = {
    {"--history [N]",
     "prints the last N runs (20) of the run history: time (UTC), job, database, slips/timers "
     "in the host, exit code and error; with --json, the history's own lines"},
    {"--check DEVICE-DOC",
     "a dry run of an import that writes nothing: whether the document parses (or where it "
     "stops being JSON), what each "
     "entry would become and why entries are left out or cannot be read; with DATABASE the "
     "identity check, the right to add slips and the users, clients and activities the "
     "database lacks; with EXCHANGE-DIR what the import ledger would skip. Exit 0: a real "
     "run would succeed with every entry in the host; 1: it would fail; 2: it would leave "
     "entries out. --verbose gives one line an entry"},
};

// A static array, so the spans returned to callers stay valid; its first call also builds the
// settings help.
std::span<const HelpTable> Tables() {
  static const HelpTable tables[] = {
      {"Parameters", "Positional; a parameter not given reads as empty.", kParametersHelp, ""},
      {"Run modes", "MODE chooses the job:", kModesHelp,
       "REMOTE and every other word first check that DATABASE exists: a missing path shows "
       "\"Path Not Found\" and ends with 0."},
      {"Job letters", "JOBS is searched for these letters (case matters; both may be given):",
       kJobsHelp, "When both are given, the import runs first."},
      {"Exit codes", "", kExitCodesHelp, ""},
      {"For support", "Each run given a job adds one line to the run history.", kSupportHelp,
       ""},
      {"Settings",
       "Environment variables override the system-wide " KORVEL_SYSTEM_SETTINGS_FILE
       ", which overrides the korvel.conf beside the executable; both files hold KEY=VALUE "
       "lines.",
       SettingsHelpItems().everyone, ""},
      {"Settings for tests", "Read like the others; meant for the tests of Korvel itself.",
       SettingsHelpItems().tests, "", false},
  };
  return tables;
}

constexpr size_t kWidth = 79;

// Appends text wrapped at kWidth, the first line from column `first`
// (the caller has filled the line up to it), the others indented by
// `indent`. Words are never split.
void AppendWrapped(std::string& out, std::string_view text, size_t first, size_t indent) {
  // column counts the characters already on the current line. line_empty stops a space before each
  // line's first word, and it lets a word wider than the line stand alone instead of forcing
  // endless line breaks.
  size_t column = first;
  bool line_empty = true;
  while (!text.empty()) {
    size_t end = text.find(' ');
    std::string_view word = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    // A run of spaces yields empty words, which are dropped, so the output has single spaces only.
    if (word.empty()) continue;
    // Example: at column 75, the word "table" would end at 81, past 79, so it starts a new line at
    // the indent instead.
    if (!line_empty && column + 1 + word.size() > kWidth) {
      out += '\n';
      out.append(indent, ' ');
      column = indent;
      line_empty = true;
    }
    if (!line_empty) {
      out += ' ';
      ++column;
    }
    out += word;
    column += word.size();
    line_empty = false;
  }
  out += '\n';
}

void AppendTable(std::string& out, const HelpTable& table) {
  out += '\n';
  out += table.heading;
  out += ":\n";
  if (!table.intro.empty()) {
    out += "  ";
    AppendWrapped(out, table.intro, 2, 2);
  }
  size_t longest = 0;
  for (const HelpItem& item : table.items) longest = std::max(longest, item.name.size());
  // Text starts two columns after the longest name, with the name width capped at 24: names "0"
  // and "10" give column 6. A name longer than the cap gets a line of its own, with its text below
  // at the column.
  const size_t column = 2 + std::min<size_t>(longest, 24) + 2;
  for (const HelpItem& item : table.items) {
    out += "  ";
    out += item.name;
    if (2 + item.name.size() + 2 > column) {
      out += '\n';
      out.append(column, ' ');
    } else {
      out.append(column - 2 - item.name.size(), ' ');
    }
    AppendWrapped(out, item.text, column, column);
  }
  if (!table.outro.empty()) {
    out += "  ";
    AppendWrapped(out, table.outro, 2, 2);
  }
}

}  // namespace

std::span<const std::string_view> UsageSynopsis() { return kSynopsis; }
std::string_view UsageDescription() { return kDescription; }
std::span<const HelpTable> UsageTables() { return Tables(); }

std::string UsageText() {
  std::string out;
  for (size_t i = 0; i < std::size(kSynopsis); ++i) {
    // The seven-character "Usage: " prefix is matched by seven spaces, so the synopsis lines
    // align.
    out += i == 0 ? "Usage: " : "       ";
    out += kSynopsis[i];
    out += '\n';
  }
  out += '\n';
  AppendWrapped(out, kDescription, 0, 0);
  for (const HelpTable& table : Tables()) {
    // The tests' settings table has in_help false, so --help leaves it out while UsageTables still
    // hands it out.
    if (table.in_help) AppendTable(out, table);
  }
  return out;
}

// The build defines KORVEL_VERSION (the project's version) and
// KORVEL_SYSTEM_SETTINGS_FILE for this file.
std::string VersionText() { return std::string("korvel ") + KORVEL_VERSION + "\n"; }

}  // namespace korvel::app
