// make_man_page TEMPLATE OUTPUT: writes the man page korvel(1) from its
// template, with the marker lines
//   .\" help: synopsis      the synopsis lines of --help
//   .\" help: description   the description paragraph of --help
//   .\" help: tables        a section for each table of --help
// replaced by what `korvel --help` shows, set in roff. Every marker must be
// there once; anything else is copied as it is. Exit code 0, or 1 with a
// message on standard error.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <string_view>

#include "app/usage.h"

namespace {

using korvel::app::HelpItem;
using korvel::app::HelpTable;

// Plain text as roff text: backslashes and hyphens escaped, and a line
// start that roff would read as a request guarded.
std::string Roff(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '\\') {
      out += "\\e";
    } else if (c == '-') {
      out += "\\-";
    } else {
      out += c;
    }
  }
  if (!out.empty() && (out[0] == '.' || out[0] == '\'')) out.insert(0, "\\&");
  return out;
}

std::string Upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

std::string Synopsis() {
  std::string out = ".nf\n";
  for (std::string_view line : korvel::app::UsageSynopsis()) {
    size_t space = line.find(' ');
    out += "\\fB" + Roff(line.substr(0, space)) + "\\fR";
    if (space != std::string_view::npos) out += Roff(line.substr(space));
    out += '\n';
  }
  return out + ".fi\n";
}

std::string Tables() {
  std::string out;
  for (const HelpTable& table : korvel::app::UsageTables()) {
    out += ".SH " + Upper(table.heading) + '\n';
    if (!table.intro.empty()) out += Roff(table.intro) + '\n';
    for (const HelpItem& item : table.items) {
      out += ".TP\n\\fB" + Roff(item.name) + "\\fR\n" + Roff(item.text) + '\n';
    }
    if (!table.outro.empty()) out += ".PP\n" + Roff(table.outro) + '\n';
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: make_man_page TEMPLATE OUTPUT\n");
    return 1;
  }
  std::ifstream in(argv[1]);
  if (!in) {
    std::fprintf(stderr, "make_man_page: cannot read %s\n", argv[1]);
    return 1;
  }
  const std::pair<std::string, std::string> markers[] = {
      {".\\\" help: synopsis", Synopsis()},
      {".\\\" help: description", Roff(korvel::app::UsageDescription()) + '\n'},
      {".\\\" help: tables", Tables()},
  };
  int found[std::size(markers)] = {};
  std::ostringstream out;
  std::string line;
  while (std::getline(in, line)) {
    bool replaced = false;
    for (size_t i = 0; i < std::size(markers); ++i) {
      if (line == markers[i].first) {
        out << markers[i].second;
        ++found[i];
        replaced = true;
      }
    }
    if (!replaced) out << line << '\n';
  }
  for (size_t i = 0; i < std::size(markers); ++i) {
    if (found[i] != 1) {
      std::fprintf(stderr, "make_man_page: %s: the line '%s' must be there once\n", argv[1],
                   markers[i].first.c_str());
      return 1;
    }
  }
  std::ofstream file(argv[2], std::ios::binary | std::ios::trunc);
  file << out.str();
  file.close();
  if (!file) {
    std::fprintf(stderr, "make_man_page: cannot write %s\n", argv[2]);
    return 1;
  }
  return 0;
}
