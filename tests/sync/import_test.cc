// The import of the device's slips and timers, through the korvel program
// against the host database stand-in; the stored records are read back with
// korvel-hostdb dump.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "json/json.h"
#include "platform/regional.h"
#include "sync/import_entry.h"
#include "tests/support/sandbox.h"

namespace korvel::test {
namespace {

// A stored record: field id (as the dump names it) to its value as text.
using Record = std::map<std::string, std::string>;

// The doubled backslashes make the expected text hold a backslash followed by n, not a line break,
// so stderr must carry the question with those two characters where its paragraphs part.
constexpr char kQuestion[] =
    "korvel: Database is Different: The database on the device was not synced with the "
    "database you currently have selected.\\n\\nDo you want to use the current database to "
    "update this device?";

// Each test gets a fresh installation and working directory, and starts from a host database whose
// uniqueId 12345 matches the DBID "12345" used by most device documents below.
class ImportTest : public ::testing::Test {
 protected:
  void SetUp() override { MakeDatabase(R"({"uniqueId": 12345})"); }

  // Removing host.db and ABBREV.DB first makes create start from nothing, so records from an
  // earlier run in the same test cannot leak into the next case; an ASSERT failure here returns
  // only from this helper.
  void MakeDatabase(const std::string& fixture) {
    std::remove(Db().c_str());
    std::remove(work_.File("ABBREV.DB").c_str());
    WriteFile(work_.File("fixture.json"), fixture);
    RunResult made = test::Run(install_.hostdb_tool(), {"create", Db(), work_.File("fixture.json")});
    ASSERT_EQ(made.exit_code, 0) << made.err;
  }
  std::string Db() const { return work_.File("host.db"); }

  // Runs korvel on the database with the device document `device`.
  RunResult Import(const std::string& device, const std::string& jobs = "IMP",
                   const EnvList& env = {}) {
    // The output files are removed before each run so that Messages, NoMessageFiles and the
    // error.txt checks see only what this run wrote; error.txt lives in the installation
    // directory, not the working one.
    WriteFile(work_.File("device.json"), device);
    std::remove(work_.File("msgstovantro.json").c_str());
    std::remove(work_.File("createmsg.txt").c_str());
    std::remove(install_.File("error.txt").c_str());
    return test::Run(install_.korvel(),
               {Db(), "", jobs, work_.File("device.json"), work_.path(), work_.File("out.json"), ""},
               env, {}, work_.path());
  }

  // The dump prints one JSON object per line; each becomes a Record in dump order, and a line that
  // does not parse, such as an empty one, is skipped.
  std::vector<Record> Dump(int table) {
    RunResult r = test::Run(install_.hostdb_tool(), {"dump", Db(), std::to_string(table)});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    std::vector<Record> records;
    size_t start = 0;
    while (start < r.out.size()) {
      size_t end = r.out.find('\n', start);
      if (end == std::string::npos) end = r.out.size();
      std::optional<json::JsonDocument> line = json::ParseText(r.out.substr(start, end - start));
      // Advancing past the newline before the parse check keeps the loop moving even when a line
      // is skipped; after a final newline start equals the output size and the loop ends.
      start = end + 1;
      if (!line) continue;
      const json::JsonObject* object = json::AsObject(line->root());
      Record record;
      for (int32_t i = 0; i < object->Count(); ++i) {
        std::string name(object->Member(i).name.begin(), object->Member(i).name.end());
        json::Variant value = object->Member(i).node->Value();
        // A JSON null is stored as the text "null", so tests can tell it apart from an empty
        // string.
        record[name] = value.is_null() ? "null" : value.ToAnsi('.');
      }
      records.push_back(record);
    }
    return records;
  }

  // Imports one entry for each case, made of the case's members followed by
  // user 1, client 2 and activity 3 (of a repeated name only the first
  // member is read), and returns the slips stored.
  template <typename Cases>
  std::vector<Record> ImportOneSlipEach(const Cases& cases) {
    // The fresh database from SetUp holds no slips, so the dumped slips line up with the cases by
    // index.
    std::string document = R"({"DBINFO":{"DBID":"12345"},"SLIPS":[)";
    for (const auto& c : cases) {
      // For members "\"Hold\":true" this adds
      // {"Hold":true,"UserID":1,"ClientID":2,"ActivityID":3},; an empty members string gets no
      // leading comma.
      document += std::string("{") + c.members + (*c.members ? "," : "") +
                  R"("UserID":1,"ClientID":2,"ActivityID":3},)";
    }
    // Every entry ends with a comma, so the last one is overwritten with the list's closing
    // bracket.
    document.back() = ']';
    RunResult r = Import(document + "}");
    EXPECT_EQ(r.exit_code, 0) << r.err;
    return Dump(60);
  }

  std::string Messages() { return ReadFile(work_.File("msgstovantro.json")); }
  bool NoMessageFiles() {
    return !Exists(work_.File("msgstovantro.json")) && !Exists(work_.File("createmsg.txt"));
  }
  // The message file must match this exact text, with both counts written as JSON strings;
  // Success(2, 2) is {"MSGS":{"MSG":"Success","NUMSLIPS":"2","NUMTIMERS":"2"}}.
  std::string Success(int slips, int timers) {
    return R"({"MSGS":{"MSG":"Success","NUMSLIPS":")" + std::to_string(slips) +
           R"(","NUMTIMERS":")" + std::to_string(timers) + R"("}})";
  }

  Install install_;
  TempDir work_;
};

// A complete entry: user 1, client 2, activity 3.
constexpr char kSlip[] = R"({"UserID":1,"ClientID":2,"ActivityID":3})";

// A matching, absent, null or numeric DBID imports silently; "012345" is not taken as 12345, and
// any mismatch with slips to import ends with 10 without asking. A mismatch with an empty or
// missing list asks the question, and KORVEL_CONFIRM answers it: "yes" gives 0, "no" gives 11.
TEST_F(ImportTest, TheIdentityDecidesWhetherTheDocumentIsImported) {
  const std::string one_slip = std::string(R"(,"SLIPS":[)") + kSlip + "]}";
  struct Case {
    std::string document;
    const char* confirm;
    int exit_code;
    bool asked;
    size_t slips;
  } cases[] = {
      {R"({"DBINFO":{"DBID":"12345"})" + one_slip, "no", 0, false, 1},
      {R"({"DBINFO":{})" + one_slip, "no", 0, false, 1},                 // no identity
      {R"({"DBINFO":{"DBID":null})" + one_slip, "no", 0, false, 1},      // none either
      {R"({"DBINFO":{"DBID":12345})" + one_slip, "no", 0, false, 1},     // a number
      {R"({"DBINFO":{"DBID":"012345"})" + one_slip, "yes", 10, false, 0},
      {R"({"DBINFO":{"DBID":"999"})" + one_slip, "yes", 10, false, 0},
      {R"({"DBINFO":{"DBID":"999"},"SLIPS":[]})", "yes", 0, true, 0},
      {R"({"DBINFO":{"DBID":"999"},"SLIPS":[]})", "no", 11, true, 0},
      {R"({"DBINFO":{"DBID":"999"}})", "yes", 0, true, 0},
      {R"({"DBINFO":{"DBID":"999"},"SLIPS":{"0":{}}})", "no", 11, true, 0},  // no list
  };
  for (const auto& c : cases) {
    // Each case gets a new database, so the slip count of one case does not add to the next.
    MakeDatabase(R"({"uniqueId": 12345})");
    RunResult r = Import(c.document, "IMP", {{"KORVEL_CONFIRM", c.confirm}});
    SCOPED_TRACE(c.document + " " + c.confirm + "\n" + r.err);
    EXPECT_EQ(r.exit_code, c.exit_code);
    EXPECT_EQ(r.err.find(kQuestion) != std::string::npos, c.asked);
    EXPECT_EQ(Dump(60).size(), c.slips);
    if (c.exit_code == 0) {
      EXPECT_EQ(Messages(), Success(static_cast<int>(c.slips), 0));
    } else {
      // A refused or unconfirmed run must leave no message files at all, not a failure message.
      EXPECT_TRUE(NoMessageFiles());
    }
  }
}

// The id comparison is on signed text: uniqueId -7 must match "-7".
TEST_F(ImportTest, ANegativeDatabaseIdMatchesItsSignedText) {
  MakeDatabase(R"({"uniqueId": -7})");
  RunResult r = Import(std::string(R"({"DBINFO":{"DBID":"-7"},"SLIPS":[)") + kSlip + "]}");
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(Dump(60).size(), 1u);
}

TEST_F(ImportTest, WithoutTheRightToAddSlipsTheRunEndsWithTwelve) {
  // The fixture denies the right for ids 60 and 1; the run is then expected to end with 12 even
  // for an empty list, and the export job named after IMP is not run, since out.json stays absent.
  MakeDatabase(R"({"uniqueId": 1, "security": [{"ids": [60, 1], "allowed": false}]})");
  for (const std::string& slips : {std::string("[]"), "[" + std::string(kSlip) + "]"}) {
    RunResult r = Import(R"({"DBINFO":{},"SLIPS":)" + slips + "}", "IMP EXP");
    EXPECT_EQ(r.exit_code, 12) << slips << r.err;
    EXPECT_TRUE(NoMessageFiles());
    EXPECT_FALSE(Exists(work_.File("out.json")));
    EXPECT_TRUE(Dump(60).empty());
  }
  // Without a slip list the right is not asked for.
  RunResult r = Import(R"({"DBINFO":{}})");
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(Messages(), Success(0, 0));
}

TEST_F(ImportTest, ImportThenExportKeepsTheClientLimitOfTheDeviceGZipFlag) {
  std::remove(Db().c_str());
  std::remove(work_.File("ABBREV.DB").c_str());
  // The sample database is built with 501 clients, one more than fits in the document without the
  // GZIP flag.
  RunResult made = test::Run(install_.hostdb_tool(), {"sample", Db(), "--clients", "501"});
  ASSERT_EQ(made.exit_code, 0) << made.err;
  // Without the flag 500 clients fit in the document and the 501st goes to
  // an overflow file; with it the limit is lifted.
  for (bool gzip : {false, true}) {  // the second run is the device's next synchronisation
    std::remove(work_.File("out.json").c_str());
    std::remove(work_.File("clientstovantro1.json").c_str());
    // The jobs are given as "EXP IMP", and each run adds the one slip of its document.
    RunResult r = Import(std::string(R"({"DBINFO":{"GZIP":)") + (gzip ? "true" : "false") +
                             R"(},"SLIPS":[)" + kSlip + "]}",
                         "EXP IMP");
    ASSERT_EQ(r.exit_code, 0) << gzip << r.err;
    EXPECT_TRUE(Exists(work_.File("out.json")));
    EXPECT_EQ(Exists(work_.File("clientstovantro1.json")), !gzip);
    EXPECT_EQ(Messages(), Success(1, 0)) << gzip;
  }
  // Two slips are left, one from each of the two runs.
  EXPECT_EQ(Dump(60).size(), 2u);
}

// Expected conversions, traced: a date under 7000 is shifted by 36890 (6999 becomes 43889, -5
// becomes 36885) while 7000 is kept. Rate and Price are scaled by 10000 (12.5 becomes 125000),
// Quantity by 1000. A fractional id rounds half to even (2.5 gives 2, 3.5 gives 4), and
// BillingStatus is stored plus one.
TEST_F(ImportTest, EachValueIsConvertedAsTheSlipFieldTakesIt) {
  struct Case {
    const char* members;  // added to user 1, client 2, activity 3
    const char* field;
    const char* stored;
  } cases[] = {
      {R"("StartDate":6999)", "1003", "43889"},
      {R"("StartDate":7000)", "1003", "7000"},
      {R"("EndDate":-5)", "2004", "36885"},
      {R"("Rate":12.5)", "2016", "125000"},
      {R"("Rate":"12.5")", "2016", "125000"},
      {R"("Quantity":2.5)", "2009", "2500"},
      {R"("Price":-1.25)", "2010", "-12500"},
      {R"("UserID":2.5)", "2001", "2"},
      {R"("UserID":3.5)", "2001", "4"},
      {R"("ClientID":"7")", "1004", "7"},
      {R"("ReferenceID":4294967301)", "2003", "5"},  // low 32 bits
      {R"("Time":3600,"UnbillableTime":true)", "2007", "-1"},
      {R"("Time":3600)", "2005", "3600"},
      {R"("ActivityID":9)", "2002", "9"},
      {"", "2011", "1"},                               // absent BillingStatus
      {R"("BillingStatus":2)", "2011", "3"},
      {R"("BillingStatus":255)", "2011", "0"},        // one byte: 256 keeps 0
      {"", "2014", "1"},                               // absent RateSource
      {R"("RateLevel":3,"RateType":2)", "2015", "3"},
      {R"("RateLevel":3,"RateType":2)", "2017", "2"},
      {R"("Extra":"ABCDEFGHIJKLMNOPQRST")", "2025", "ABCDEFGHIJKLMNO"},
      {R"("Extra":123)", "2025", "123"},
      {"", "1014", "0"},                               // absent Desc
      {R"("Desc":"Design review")", "1014", "Design review"},
      {R"("Desc":"Caf\u00e9 \u20ac5")", "1014", "Caf\xE9 \x80" "5"},  // Windows-1252
      {R"("Desc":12.5)", "1014", "12.5"},
      {R"("Desc":true)", "1014", "True"},
      {R"("Desc":null)", "1014", ""},
      {R"("Desc":[1])", "1014", ""},
      {"", "1001", "1"},
      {"", "1005", "1"},
      {R"("IsExpense":true)", "1005", "2"},          // an expense is a slip too
      {R"("Hold":true)", "2012", "1"},
      {R"("Recurring":true)", "2013", "1"},
      {R"("Hold":false,"Recurring":false)", "2012", "0"},
      {R"("TimerDateTime":43000)", "2008", "43000"},
  };
  // Every case is one entry of a single document, so one run covers all of them.
  std::vector<Record> slips = ImportOneSlipEach(cases);
  ASSERT_EQ(slips.size(), std::size(cases));
  for (size_t i = 0; i < slips.size(); ++i) {
    EXPECT_EQ(slips[i][cases[i].field], cases[i].stored) << cases[i].members;
  }
  // Each case makes a slip, so the count equals the number of cases.
  EXPECT_EQ(Messages(), Success(static_cast<int>(std::size(cases)), 0));
}

// From base 0x21F7, a TimerDateTime above zero adds 0x4000 (giving 0x61F7) while 0 or -3 add
// nothing. Any of ChRateSource, ChRateLevel and ChRateType adds 0x200, and ChRate adds 0x600. Bits
// combine, so TimerDateTime 5 with ChRate gives 0x67F7, and adding ChRateSource or TimerOn leaves
// it there.
TEST_F(ImportTest, TheDefaultsFlagsFollowTheTimerAndTheRateChanges) {
  struct Case {
    const char* members;
    int flags;
  } cases[] = {
      {"", 0x21F7},
      {R"("TimerDateTime":0,"ChRateSource":false,"ChRateLevel":false,"ChRate":false,"ChRateType":false)",
       0x21F7},
      {R"("TimerDateTime":-3)", 0x21F7},
      {R"("TimerDateTime":1)", 0x61F7},
      {R"("ChRateSource":true)", 0x23F7},
      {R"("ChRateLevel":true)", 0x23F7},
      {R"("ChRateType":true)", 0x23F7},
      {R"("ChRate":true)", 0x27F7},
      {R"("TimerDateTime":5,"ChRate":true)", 0x67F7},
      {R"("TimerDateTime":5,"ChRate":true,"ChRateSource":true,"TimerOn":true)", 0x67F7},
  };
  std::vector<Record> slips = ImportOneSlipEach(cases);
  ASSERT_EQ(slips.size(), std::size(cases));
  for (size_t i = 0; i < slips.size(); ++i) {
    EXPECT_EQ(slips[i]["defaults"], std::to_string(cases[i].flags)) << cases[i].members;
  }
}

TEST_F(ImportTest, EntriesBecomeSlipsTimersOrNothingAndTheCountsAreWhatWasAdded) {
  // The fixture already holds one slip and two timers, so the dumps hold 3 and 4 records while the
  // counts report only the 2 slips and 2 timers this run added.
  MakeDatabase(R"({"uniqueId": 1, "records": {
      "60": [{"1": 1, "2001": 9}], "172": [{"1": 1, "105": 9}, {"1": 2, "105": 9}]}})");
  // Slips and expenses with a client become slips. With no client, ClientID 0 or absent, an entry
  // becomes a timer, but an expense becomes nothing. A user of 0 or -1 drops the entry, and a
  // missing ActivityID still yields a timer.
  RunResult r = Import(
      R"({"DBINFO":{},"SLIPS":[)"
      R"({"UserID":1,"ClientID":2,"ActivityID":3,"Desc":"slip"},)"
      R"({"UserID":1,"ClientID":2,"ActivityID":3,"IsExpense":true,"Desc":"expense"},)"
      R"({"UserID":3,"ClientID":0,"ActivityID":9,"ReferenceID":4,"Desc":"timer",)"
      R"("StartDate":6999,"Time":90,"EndDate":1,"Rate":5},)"
      R"({"UserID":3,"ClientID":0,"ActivityID":9,"IsExpense":true,"Desc":"expense, no client"},)"
      R"({"UserID":0,"ClientID":2,"ActivityID":3,"Desc":"no user"},)"
      R"({"UserID":-1,"ClientID":2,"ActivityID":3},)"
      R"({"UserID":5,"ClientID":6,"Desc":"no activity"}]})"
      "\n{\"this line\": \"is never read\"}\n");
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(Messages(), Success(2, 2));
  // createmsg.txt carries the same two counts, one per line with CRLF endings.
  EXPECT_EQ(ReadFile(work_.File("createmsg.txt")), "2\r\n2\r\n");

  std::vector<Record> slips = Dump(60);
  ASSERT_EQ(slips.size(), 3u);
  EXPECT_EQ(slips[1]["1014"], "slip");
  EXPECT_EQ(slips[2]["1014"], "expense");

  std::vector<Record> timers = Dump(172);
  ASSERT_EQ(timers.size(), 4u);
  // Index 2 is the first timer this run added, after the two from the fixture; its StartDate 6999
  // is stored shifted to 43889 like a slip's.
  Record timer = timers[2];
  EXPECT_EQ(timer["105"], "3");
  EXPECT_EQ(timer["106"], "0");
  EXPECT_EQ(timer["107"], "9");
  EXPECT_EQ(timer["108"], "4");
  EXPECT_EQ(timer["109"], "timer");
  EXPECT_EQ(timer["110"], "43889");
  EXPECT_EQ(timer["104"], "90");
  // The description holds the moment of the run, so only its form is checked.
  EXPECT_TRUE(std::regex_match(timer["100"], std::regex("Vantro - [1-9][0-9]{5,12}"))) << timer["100"];
  EXPECT_EQ(timers[3]["109"], "no activity");
  EXPECT_EQ(timers[3]["106"], "6");
}

TEST(TimerDescriptionTest, RunsMonthDayHourMinuteSecondMillisecondTogether) {
  platform::DateTimeParts when;
  when.year = 2024;
  when.month = 7;
  when.day = 4;
  when.hour = 9;
  when.minute = 5;
  when.second = 3;
  when.millisecond = 7;
  // Month 7, day 4, hour 9, minute 5, second 3 and millisecond 7 give 749537: the year is left out
  // and no part is padded with zeros.
  EXPECT_EQ(sync::TimerDescription(when, platform::RegionalFormats()), "Vantro - 749537");
  when = {2023, 12, 31, 0, 23, 59, 58, 999};
  EXPECT_EQ(sync::TimerDescription(when, platform::RegionalFormats()), "Vantro - 1231235958999");
}

TEST_F(ImportTest, DocumentsWithNothingToImportReportSuccessWithZeroCounts) {
  // A blank first line is no document, whatever follows it.
  for (const char* document : {
           "",
           " \t\r\n",
           "\n{\"DBINFO\":{},\"SLIPS\":[{\"UserID\":1,\"ClientID\":2,\"ActivityID\":3}]}",
       }) {
    // An empty or whitespace-only first line counts as no document; the third one's slip on line
    // two is never read.
    RunResult r = Import(document);
    EXPECT_EQ(r.exit_code, 0) << document << r.err;
    EXPECT_EQ(Messages(), Success(0, 0)) << document;
  }
  std::remove(work_.File("device.json").c_str());
  // A device document that does not exist is also treated as nothing to import, and an empty
  // output path is accepted.
  RunResult r = test::Run(install_.korvel(),
                    {Db(), "", "IMP", work_.File("missing.json"), work_.path(), "", ""});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(Messages(), Success(0, 0));
  EXPECT_TRUE(Dump(60).empty());
}

// A first line that is not blank and does not parse (a transfer cut short,
// a document spread over lines) is refused: "Success" would have the device
// drop entries that were never read.
TEST_F(ImportTest, AFirstLineThatIsNotJsonEndsTheJobNamingWhereItStops) {
  // The message names the device file by its full path, so it is built from the same path Import
  // writes.
  const std::string file = work_.File("device.json");
  struct Case {
    std::string document;
    // Byte counts, traced: {"DBINFO":{"DBID":"1 is 20 bytes, the line before the newline in the
    // third case is 13, and in the fifth case byte 28 is the x.
    std::string message;
  } cases[] = {
      {R"({"DBINFO":{"DBID":"1)", "its first line ends after 20 bytes, before its JSON value does"},
      {std::string(R"({"DBINFO":{},"SLIPS":[)") + kSlip + ",",
       "its first line ends after 63 bytes, before its JSON value does"},
      {"{\"DBINFO\":{},\n\"SLIPS\":[]}", "its first line ends after 13 bytes,"},
      {"not json", "its first line stops being JSON at byte 1 of 8"},
      {R"({"DBINFO":{}, "SLIPS":[1 2 x]})", "its first line stops being JSON at byte 28 of 30"},
      // Valid JSON, nested deeper than korvel reads (the 512th '[' is the
      // 513th level, at byte 17 + 512): told as such, not as broken JSON.
      {R"({"DBINFO":{},"X":)" + std::string(512, '[') + std::string(512, ']') +
           R"(,"SLIPS":[]})",
       "its first line nests lists and objects deeper than 512 levels (at byte 529 of 1053)"},
  };
  for (const auto& c : cases) {
    // EXP follows IMP, so absence of out.json shows that a refused document also stops the export
    // job.
    RunResult r = Import(c.document, "IMP EXP");
    SCOPED_TRACE(c.document + "\n" + r.err);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.err.find("korvel: error: device document " + file + ": " + c.message),
              std::string::npos);
    EXPECT_TRUE(NoMessageFiles());
    EXPECT_FALSE(Exists(work_.File("out.json")));
    EXPECT_TRUE(Dump(60).empty());
  }
}

TEST_F(ImportTest, MalformedDocumentsEndTheJobWithOneAndStoreNothing) {
  // Entry 1 is good: nothing of it may be stored when a later value is bad.
  // The members of a bad entry come first, so that they are the ones read.
  auto Second = [](const std::string& members) {
    return std::string(R"({"DBINFO":{},"SLIPS":[)") + kSlip + "," + members + "]}";
  };
  auto Bad = [&](const std::string& members) {
    // The bad members come before the complete ones, so under the first-one-read rule the bad
    // value is the one used.
    return Second("{" + members + R"(,"UserID":1,"ClientID":2,"ActivityID":3})");
  };
  const std::string cast = "Invalid class typecast";
  const std::string null_to_int = "Could not convert variant of type (Null) into type (Integer)";
  struct Case {
    std::string document;
    std::string message;
  } cases[] = {
      {"[1]", "device document: " + cast},
      {R"({"DBINFO":[],"SLIPS":[]})", "DBINFO: " + cast},
      {R"({"DBINFO":{"GZIP":1},"SLIPS":[]})", "DBINFO, \"GZIP\": " + cast},
      {R"({"DBINFO":{"GZIP":"true"}})", "DBINFO, \"GZIP\": " + cast},
      {R"({"SLIPS":[]})", "device document: \"DBINFO\" is missing; nothing was imported"},
      {Second("7"), "SLIPS entry 2: " + cast},
      {Second("[]"), "SLIPS entry 2: " + cast},
      {Bad(R"("UserID":null)"), "SLIPS entry 2, \"UserID\": " + null_to_int},
      {Bad(R"("ClientID":[1])"), "SLIPS entry 2, \"ClientID\": " + null_to_int},
      {Bad(R"("ReferenceID":{})"), "SLIPS entry 2, \"ReferenceID\": " + null_to_int},
      {Bad(R"("ActivityID":"nine")"),
       "SLIPS entry 2, \"ActivityID\": Could not convert variant of type (OleStr) into type "
       "(Boolean)"},
      {Bad(R"("StartDate":1e300)"), "SLIPS entry 2, \"StartDate\": Invalid floating point operation"},
      {Bad(R"("BillingStatus":null)"), "SLIPS entry 2, \"BillingStatus\": " + null_to_int},
      {Bad(R"("Rate":"cheap")"),
       "SLIPS entry 2, \"Rate\": Could not convert variant of type (OleStr) into type (Double)"},
      {Bad(R"("Quantity":{"n":1})"), "SLIPS entry 2, \"Quantity\": " + null_to_int},
      {Bad(R"("IsExpense":0)"), "SLIPS entry 2, \"IsExpense\": " + cast},
      {Bad(R"("Hold":"yes")"), "SLIPS entry 2, \"Hold\": " + cast},
      {Bad(R"("TimerOn":1)"), "SLIPS entry 2, \"TimerOn\": " + cast},
      {Bad(R"("ChRateType":null)"), "SLIPS entry 2, \"ChRateType\": " + cast},
      // The first bad value in reading order is the one reported.
      {Bad(R"("ChRate":1,"Desc":"x","UserID":null)"), "SLIPS entry 2, \"UserID\": " + null_to_int},
  };
  for (const auto& c : cases) {
    RunResult r = Import(c.document, "IMP EXP");
    SCOPED_TRACE(c.document + "\n" + r.err);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.err.find("korvel: error: " + c.message + "\n"), std::string::npos);
    EXPECT_TRUE(NoMessageFiles());
    EXPECT_FALSE(Exists(work_.File("out.json")));
    // A malformed document is reported on stderr only; error.txt is kept for host database errors.
    EXPECT_FALSE(Exists(install_.File("error.txt")));
    EXPECT_TRUE(Dump(60).empty());
    EXPECT_TRUE(Dump(172).empty());
  }
}

// The second DB_GetTable is made to fail with error 4. That opening is for the timers table, so
// the timer entry is passed over while the run still ends with 0, the slip is kept, and the error
// goes to error.txt.
TEST_F(ImportTest, ATimersTableThatCannotBeOpenedLeavesTheSlips) {
  // Table 60 is the first DB_GetTable of the run, 172 the second.
  RunResult r = Import(std::string(R"({"DBINFO":{},"SLIPS":[)") + kSlip +
                           R"(,{"UserID":1,"ActivityID":3}]})",
                       "IMP", {{"HOSTDB_FAIL", "DB_GetTable:2:4"}});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(Messages(), Success(1, 0));
  EXPECT_EQ(Dump(60).size(), 1u);
  EXPECT_TRUE(Dump(172).empty());
  EXPECT_NE(ReadFile(install_.File("error.txt")).find("Error: 4 System ID: 0\r\n"),
            std::string::npos);
}

TEST_F(ImportTest, AHostErrorWhileWritingKeepsOnlyWholeRecordsSavedBeforeIt) {
  const std::string document =
      R"({"DBINFO":{},"SLIPS":[)"
      R"({"UserID":1,"ClientID":2,"ActivityID":3,"Desc":"first","Rate":1.5},)"
      R"({"UserID":1,"ActivityID":3,"Desc":"timer","StartDate":10},)"
      R"({"UserID":1,"ClientID":2,"ActivityID":3,"Desc":"second","Hold":true}]})";
  // The run without failures gives the reference records: two slips and one timer in order.
  RunResult clean = Import(document);
  ASSERT_EQ(clean.exit_code, 0) << clean.err;
  const std::vector<Record> all_slips = Dump(60);
  const std::vector<Record> all_timers = Dump(172);
  ASSERT_EQ(all_slips.size(), 2u);
  ASSERT_EQ(all_timers.size(), 1u);

  // Every call of every entry the writing reaches, failed in turn: the run
  // either succeeds or ends with 1, and keeps whole records only, in order.
  for (const char* entry : {"DB_GetTable", "DB_GetNumRecords", "DB_NewRecord",
                            "DB_GetFieldInfo", "DB_SetField", "DB_SaveRecord"}) {
    // No entry is called more than a few dozen times for three entries.
    bool past_the_last_call = false;
    // HOSTDB_FAIL fails the n-th call of one entry. Once n is past the last call nothing fails,
    // and a run ending with 0 and no error.txt marks the end of that entry's calls; the limit of
    // 200 keeps a loop that never gets there from running on.
    for (int n = 1; n <= 200 && !past_the_last_call; ++n) {
      MakeDatabase(R"({"uniqueId": 12345})");
      std::string fail = std::string(entry) + ":" + std::to_string(n);
      RunResult r = Import(document, "IMP", {{"HOSTDB_FAIL", fail}});
      SCOPED_TRACE(fail + "\n" + r.err);
      std::vector<Record> slips = Dump(60);
      std::vector<Record> timers = Dump(172);
      // Whatever failed, the stored records must be a prefix of the reference ones, each whole,
      // with no partial record written.
      ASSERT_LE(slips.size(), all_slips.size());
      ASSERT_LE(timers.size(), all_timers.size());
      for (size_t i = 0; i < slips.size(); ++i) EXPECT_EQ(slips[i], all_slips[i]);
      for (size_t i = 0; i < timers.size(); ++i) {
        Record stored = timers[i], expected = all_timers[i];
        stored.erase("100");  // the description holds the moment of the run
        expected.erase("100");
        EXPECT_EQ(stored, expected);
      }
      if (r.exit_code == 0) {
        // A run ending with 0 that did write error.txt failed on opening the timers table, which
        // is passed over, so the loop goes on to the next n.
        past_the_last_call = !Exists(install_.File("error.txt"));
        continue;  // otherwise a timers table that failed, which is passed over
      }
      ASSERT_EQ(r.exit_code, 1);
      // Any other failure must end with 1 and name the injected failure on stderr and in
      // error.txt, and the run must write no message files.
      EXPECT_NE(r.err.find("injected failure"), std::string::npos);
      EXPECT_NE(ReadFile(install_.File("error.txt")).find("injected failure"), std::string::npos);
      EXPECT_TRUE(NoMessageFiles());
    }
    EXPECT_TRUE(past_the_last_call) << entry;
  }
}

TEST_F(ImportTest, ASaveThatFailsKeepsTheSlipsSavedBeforeIt) {
  // The second save fails with error 6, so only the first of the three slips is stored.
  RunResult r = Import(std::string(R"({"DBINFO":{},"SLIPS":[)") + kSlip + "," + kSlip + "," +
                           kSlip + "]}",
                       "IMP EXP", {{"HOSTDB_FAIL", "DB_SaveRecord:2:6"}});
  EXPECT_EQ(r.exit_code, 1);
  // The message shows the error code line and the host's text parted by a newline on stderr, while
  // error.txt parts them with CRLF.
  EXPECT_NE(r.err.find("korvel: error: Error: 6 System ID: 0\ninjected failure"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(ReadFile(install_.File("error.txt")), "Error: 6 System ID: 0\r\ninjected failure");
  EXPECT_EQ(Dump(60).size(), 1u);
  EXPECT_TRUE(NoMessageFiles());
  EXPECT_FALSE(Exists(work_.File("out.json")));
}

}  // namespace
}  // namespace korvel::test
