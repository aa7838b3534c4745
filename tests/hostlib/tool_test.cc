// korvel-hostdb, run as a program: fixtures through create and dump,
// refused fixtures, and sample databases.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/hostlib/host_copy.h"

namespace korvel::test {
namespace {

// Splits text at each '\n', which ends the line before it, so "a\nb\n" gives {"a", "b"} and ""
// gives no lines; the tool's dumps end each record with one.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\n', at);
    lines.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return lines;
}

// Joins lines with commas, as the items of a JSON list: {"x", "y"} gives "x,y".
std::string Join(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& l : lines) out += (out.empty() ? "" : ",") + l;
  return out;
}

// The records of one table as the tool dumps them, one JSON object per line; a failing dump is
// noted as a test failure and its output is still returned.
std::string Dump(const std::string& db, const std::string& table) {
  RunResult r = HostTool({"dump", db, table});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  return r.out;
}

TEST(HostToolTest, FixtureRoundTripsThroughCreateAndDump) {
  TempDir dir;
  // The fixture gives fields in several forms: plain field numbers, "T:F" for field F of a related
  // table T, escapes in strings, true for a number field, and "defaults" in table 60; the second
  // record of table 22 gives only field 1.
  std::string db = MakeDatabase(dir, R"({
    "uniqueId": 77,
    "records": {
      "22": [{"1": 7, "101": "CAF\u00c9", "103": "Caf\u00e9 \"Rouge\" A\/B \\ \u20ac\u0153",
              "108": true, "30:103": "Line one\r\nLine two\ttab", "35:102": 255,
              "43:10020": "last value", "46:1001": -5},
             {"1": 8}],
      "60": [{"1": 3, "2001": 5, "2009": 2500, "1014": "x", "defaults": 25079}],
      "45": [{"1": 1, "1001": 7, "1002": "REF", "1004": 1}]
    },
    "abbreviations": [{"10": "hw", "12": "{\\rtf1 home\\'e9work}"}]
  })");

  std::string clients = Dump(db, "22");
  std::vector<std::string> lines = Lines(clients);
  ASSERT_EQ(lines.size(), 2u) << clients;
  for (const char* part :
       {R"({"1":7,"101":"CAFÉ","102":"","103":"Café \"Rouge\" A/B \\ €œ","108":1,)",
        R"("30:103":"Line one\r\nLine two\ttab",)", R"("35:102":255,)",
        R"("43:10020":"last value","46:1001":-5,"46:1003":0,"46:1004":0})"}) {
    EXPECT_NE(lines[0].find(part), std::string::npos) << part << "\n" << lines[0];
  }
  EXPECT_EQ(Dump(db, "45"), "{\"1\":1,\"1001\":7,\"1002\":\"REF\",\"1003\":\"\",\"1004\":1}\n");
  // Table 80 holds the fixture's "abbreviations"; the backslashes of field 12 come back escaped
  // again.
  EXPECT_EQ(Dump(db, "80"), "{\"10\":\"hw\",\"11\":\"\",\"12\":\"{\\\\rtf1 home\\\\'e9work}\"}\n");
  std::string slips = Dump(db, "60");
  EXPECT_NE(slips.find("\"2009\":2500,"), std::string::npos) << slips;
  EXPECT_NE(slips.find(",\"defaults\":25079}"), std::string::npos) << slips;
  // A table with no records dumps as empty output, not as a fault.
  EXPECT_EQ(Dump(db, "172"), "");

  // The dumped records are themselves fixture records: a database made of
  // them dumps the same.
  std::filesystem::create_directory(dir.File("again"));
  // The second database goes in its own folder because create refuses when an ABBREV.DB already
  // lies beside the new database, as NeverReplacesAnExistingFile shows.
  std::string again =
      MakeDatabase(dir,
                   "{\"records\": {\"22\": [" + Join(lines) + "], \"60\": [" + Join(Lines(slips)) +
                       "]}, \"abbreviations\": [" + Join(Lines(Dump(db, "80"))) + "]}",
                   "again/host.db");
  EXPECT_EQ(Dump(again, "22"), clients);
  EXPECT_EQ(Dump(again, "60"), slips);
  EXPECT_EQ(Dump(again, "80"), Dump(db, "80"));
}

TEST(HostToolTest, RefusesFixturesThatAreNotValidAndSaysWhere) {
  struct Case {
    const char* fixture;
    const char* message;  // after "korvel-hostdb: FILE: "
  };
  const Case cases[] = {
      {"{\n  \"uniqueId\": 12,,\n}",
       "not valid JSON at line 2, column 18: expected a name in quotes"},
      {"{\"records\": {\"22\": [{\"103\": \"Acme",
       "not valid JSON at line 1, column 34: the text ends inside a string"},
      {"[]", "$: the fixture must be a JSON object"},
      {"{\"uniqueID\": 5}", "$.uniqueID: unknown key"},
      {"{\"records\": {\"22\": [{\"1\": 1}, {\"103\": \"\u4e2d\"}]}}",
       "table 22, record 2, field \"103\": the character U+4E2D cannot be stored in the host "
       "code page (Windows-1252)"},
      {"{\"records\": {\"22\": [{\"103\": \"\xff\"}]}}",
       "table 22, record 1, field \"103\": the text is not valid UTF-8"},
      {"{\"records\": {\"22\": [{\"101\": \"0123456789012345678901234567890\"}]}}",
       "table 22, record 1, field \"101\": a text of 31 characters does not fit the field's size "
       "of 30"},
      {"{\"records\": {\"22\": [{\"1\": \"7\"}]}}",
       "table 22, record 1, field \"1\": expected a whole number"},
      {"{\"records\": {\"22\": [{\"103\": 5}]}}",
       "table 22, record 1, field \"103\": expected a string"},
      {"{\"records\": {\"22\": [{\"108\": \"yes\"}]}}",
       "table 22, record 1, field \"108\": expected true, false or a whole number"},
      {"{\"records\": {\"22\": [{\"35:102\": 256}]}}",
       "table 22, record 1, field \"35:102\": 256 is not between 0 and 255"},
      {"{\"records\": {\"22\": [{\"44:102\": 1}]}}",
       "table 22, record 1, field \"44:102\": table 44 is not related to table 22"},
      {"{\"fields\": [{\"table\": 30, \"field\": 322, \"type\": null}],"
       " \"records\": {\"22\": [{\"30:322\": \"a@b.example\"}]}}",
       "table 22, record 1, field \"30:322\": no field 322 in table 30"},
      {"{\"records\": {\"22\": [{\"101\": \"A\", \"22:101\": \"B\"}]}}",
       "table 22, record 1, field \"22:101\": the field is given twice"},
      {"{\"records\": {\"22\": [{\"101\": \"A\", \"101\": \"B\"}]}}",
       "$.records.\"22\"[0]: the name \"101\" appears twice"},
      {"{\"records\": {\"30\": []}}",
       "$.records.\"30\": table 30 is a related table: give its fields as \"30:F\" in the records "
       "of its main table"},
      {"{\"records\": {\"99\": []}}", "$.records.\"99\": no table 99"},
      {"{\"fields\": [{\"table\": 31, \"field\": 200, \"type\": 16}]}",
       "$.fields[0]: type 16 needs a \"size\""},
      {"{\"terminology\": {\"0\": [\"User\"]}}",
       "$.terminology.\"0\": expected [singular, plural]"},
      {"{\"abbreviations\": [{\"10\": \"toolongtoken\"}]}",
       "abbreviation 1, field \"10\": a text of 12 characters does not fit the field's size of 8"},
  };
  for (const Case& c : cases) {
    // A new folder for each case, so the checks that nothing was written cannot pass or fail on
    // files left by another case.
    TempDir dir;
    WriteFile(dir.File("f.json"), c.fixture);
    RunResult r = HostTool({"create", dir.File("host.db"), dir.File("f.json")});
    EXPECT_EQ(r.exit_code, 1) << c.fixture;
    // Each message follows the tool's name and the fixture's path and ends in one line end; JSON
    // faults give a line and column, and other faults a JSON path ($...) or the table, record and
    // field.
    EXPECT_EQ(r.err, "korvel-hostdb: " + dir.File("f.json") + ": " + c.message + "\n") << c.fixture;
    // A refused fixture leaves neither the database nor the ABBREV.DB that create writes beside
    // it.
    EXPECT_FALSE(Exists(dir.File("host.db"))) << c.fixture;
    EXPECT_FALSE(Exists(dir.File("ABBREV.DB"))) << c.fixture;
  }
}

TEST(HostToolTest, NeverReplacesAnExistingFile) {
  TempDir dir;
  WriteFile(dir.File("f.json"), "{}");
  WriteFile(dir.File("host.db"), "mine");
  RunResult r = HostTool({"create", dir.File("host.db"), dir.File("f.json")});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "korvel-hostdb: " + dir.File("host.db") + " already exists\n");
  EXPECT_EQ(ReadFile(dir.File("host.db")), "mine");

  // An ABBREV.DB in the folder counts as an existing file for a create of any database there: the
  // create is refused and new.db is not made.
  WriteFile(dir.File("ABBREV.DB"), "theirs");
  r = HostTool({"create", dir.File("new.db"), dir.File("f.json")});
  EXPECT_EQ(r.err, "korvel-hostdb: " + dir.File("ABBREV.DB") + " already exists\n");
  EXPECT_FALSE(Exists(dir.File("new.db")));
  EXPECT_EQ(ReadFile(dir.File("ABBREV.DB")), "theirs");

  // The abbrev command is refused as well and leaves the existing file as it was.
  r = HostTool({"abbrev", dir.File("ABBREV.DB"), dir.File("f.json")});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(ReadFile(dir.File("ABBREV.DB")), "theirs");
}

TEST(HostToolTest, SampleIsTheSameForTheSameSeed) {
  TempDir one, two;
  for (const TempDir* dir : {&one, &two}) {
    // Two runs with the same seed and counts, each into its own folder, whose dumps must then be
    // equal.
    RunResult r = HostTool(
        {"sample", dir->File("s.db"), "--clients", "120", "--references", "20", "--seed", "7"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
  }
  std::string clients = Dump(one.File("s.db"), "22");
  EXPECT_EQ(Lines(clients).size(), 120u);
  EXPECT_EQ(clients, Dump(two.File("s.db"), "22"));
  EXPECT_EQ(Lines(Dump(one.File("s.db"), "45")).size(), 20u);
  // The sample holds 10 abbreviations; none of the options given here sets that count.
  EXPECT_EQ(Lines(Dump(one.File("s.db"), "80")).size(), 10u);
  EXPECT_NE(clients.find("\"103\":\"O'Brien \\\"Quick\\\" Repairs\""), std::string::npos);
  EXPECT_NE(Dump(one.File("s.db"), "24").find("\"31:114\":\"{\\\\rtf1"), std::string::npos);

  // A bad option value is a usage fault with exit code 2, where refused data gives 1, and the
  // first line of standard error names the option and the value.
  RunResult usage = HostTool({"sample", one.File("t.db"), "--clients", "many"});
  EXPECT_EQ(usage.exit_code, 2);
  EXPECT_EQ(Lines(usage.err)[0],
            "korvel-hostdb: --clients takes a whole number from 0 to 2147483647, not \"many\"");
  // A related table's fields are given only with its main table, so dumping it alone is refused.
  EXPECT_EQ(
      HostTool({"dump", one.File("s.db"), "30"}).err,
      "korvel-hostdb: table 30 is a related table: its fields are dumped with its main table\n");
}

// The sample's device document belongs to the sample database: a headless
// import stores its slips and its timer. A document that is already there is
// refused, and then no database is made either.
TEST(HostToolTest, SampleWritesADeviceDocumentThatItsDatabaseImports) {
  TempDir dir;
  ASSERT_EQ(HostTool({"sample", dir.File("s.db"), "--clients", "3", "--device-document",
                      dir.File("device.json")})
                .exit_code,
            0);
  Install install;
  // Runs the main program headless on the sample database and its device document; the program
  // writes its result to msgstovantro.json in dir.
  RunResult r = test::Run(install.korvel(),
                    {dir.File("s.db"), "", "IMP EXP", dir.File("device.json"), dir.path(),
                     dir.File("export.json"), ""},
                    {{"KORVEL_UI", "headless"}});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(ReadFile(dir.File("msgstovantro.json")),
            R"({"MSGS":{"MSG":"Success","NUMSLIPS":"3","NUMTIMERS":"1"}})");
  EXPECT_EQ(Lines(Dump(dir.File("s.db"), "60")).size(), 3u);

  // device.json now exists, so this second sample is refused with exit code 1 and t.db is not made
  // either.
  RunResult again = HostTool({"sample", dir.File("t.db"), "--device-document",
                              dir.File("device.json")});
  EXPECT_EQ(again.exit_code, 1);
  EXPECT_NE(again.err.find("cannot create " + dir.File("device.json")), std::string::npos)
      << again.err;
  EXPECT_FALSE(Exists(dir.File("t.db")));
}

// The words of a text with every run of blanks and line ends made one space.
std::string Words(const std::string& text) {
  // Blanks are ' ', '\n' and '\t'; leading blanks are dropped and each later run becomes one
  // space, so "  a \n\tb " gives "a b ".
  std::string out;
  for (char c : text) {
    bool blank = c == ' ' || c == '\n' || c == '\t';
    if (!blank) {
      out += c;
    } else if (!out.empty() && out.back() != ' ') {
      out += ' ';
    }
  }
  return out;
}

// --help (or -h) and --version go to standard output, and the man page's
// synopsis holds each form of the usage word for word.
TEST(HostToolTest, HelpPrintsTheUsageThatTheManPageShows) {
  RunResult help = HostTool({"--help"});
  EXPECT_EQ(help.exit_code, 0);
  EXPECT_EQ(help.err, "");
  // rfind from position 0 can match only at the start, so this checks that the help text begins
  // with the usage line.
  ASSERT_EQ(help.out.rfind("Usage: korvel-hostdb ", 0), 0u) << help.out;
  // Every help line must fit in 79 columns.
  for (const std::string& line : Lines(help.out)) EXPECT_LE(line.size(), 79u) << line;
  EXPECT_EQ(HostTool({"-h"}).out, help.out);
  RunResult version = HostTool({"--version"});
  EXPECT_EQ(version.exit_code, 0);
  EXPECT_EQ(version.out, "korvel-hostdb " KORVEL_VERSION "\n");

  std::string man = ReadFile(SourceDir() + "doc/korvel-hostdb.1.in");
  // Removes the roff font changes, three characters each such as \fB, then turns each "\-" into
  // "-", so the page's text can be compared with plain help text.
  for (const char* roff : {"\\fB", "\\fI", "\\fR"}) {
    for (size_t at; (at = man.find(roff)) != std::string::npos;) man.erase(at, 3);
  }
  for (size_t at; (at = man.find("\\-")) != std::string::npos;) man.erase(at, 1);
  man = Words(man);

  // Words() on both texts makes their line breaks and indents count alike, as one space.
  const std::string usage = Words(help.out.substr(std::string("Usage:").size()));
  size_t forms = 0;
  // Each usage form runs from one "korvel-hostdb " to the next or to the end; the space Words()
  // leaves before the next form is trimmed before the form is looked for in the page.
  for (size_t at = usage.find("korvel-hostdb "); at != std::string::npos; ++forms) {
    size_t next = usage.find("korvel-hostdb ", at + 1);
    std::string form = usage.substr(at, next == std::string::npos ? next : next - at);
    while (!form.empty() && form.back() == ' ') form.pop_back();
    EXPECT_NE(man.find(form), std::string::npos) << form;
    at = next;
  }
  // Five forms in all, so a form dropped from the help text fails here too.
  EXPECT_EQ(forms, 5u);
}

}  // namespace
}  // namespace korvel::test
