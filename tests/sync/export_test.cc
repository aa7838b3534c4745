// The export through the korvel program, against the host database
// stand-in: the document byte for byte, the split of the clients over
// overflow files, the rules of the single sections, the second abbreviation
// file with its swap, and host errors.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "json/json.h"
#include "tests/support/sandbox.h"

namespace korvel::test {
namespace {

namespace fs = std::filesystem;

// Formats of the field texts do not depend on the machine's locale.
const EnvList kFormats = {{"KORVEL_TIME_SEPARATOR", ":"}, {"KORVEL_DECIMAL_SEPARATOR", "."}};

class ExportTest : public ::testing::Test {
 protected:
  // A database made from a fixture, in a folder of its own (its ABBREV.DB
  // lives beside it).
  std::string MakeDatabase(const std::string& name, const std::string& fixture) {
    fs::create_directories(work_.File(name));
    std::string db = work_.File(name + "/host.db");
    WriteFile(work_.File(name + ".json"), fixture);
    RunResult made = test::Run(install_.hostdb_tool(), {"create", db, work_.File(name + ".json")});
    EXPECT_EQ(made.exit_code, 0) << made.err;
    return db;
  }

  std::string MakeSample(const std::string& name, int clients) {
    fs::create_directories(work_.File(name));
    std::string db = work_.File(name + "/host.db");
    RunResult made = test::Run(install_.hostdb_tool(),
                         {"sample", db, "--clients", std::to_string(clients), "--users", "2",
                          "--activities", "2", "--expenses", "1", "--references", "2",
                          "--abbreviations", "2", "--seed", "7"});
    EXPECT_EQ(made.exit_code, 0) << made.err;
    return db;
  }

  // A standalone abbreviation file made from a fixture.
  std::string MakeAbbrevFile(const std::string& fixture) {
    WriteFile(work_.File("second.json"), fixture);
    std::string file = work_.File("second.db");
    RunResult made = test::Run(install_.hostdb_tool(), {"abbrev", file, work_.File("second.json")});
    EXPECT_EQ(made.exit_code, 0) << made.err;
    return file;
  }

  // korvel DB "" JOBS DEVICE-DOC EXCHANGE out.json EXTRA, in the work folder.
  RunResult Korvel(const std::string& db, const std::string& jobs,
                   const std::string& extra = "", EnvList env = {}) {
    env.insert(env.end(), kFormats.begin(), kFormats.end());
    return test::Run(install_.korvel(),
               {db, "", jobs, work_.File("device.json"), Exchange(), Out(), extra}, env, {},
               work_.path());
  }

  std::string Exchange() const { return work_.File("exchange/"); }
  std::string Out() const { return work_.File("out.json"); }
  std::string Overflow(int k) const {
    return Exchange() + "clientstovantro" + std::to_string(k) + ".json";
  }

  void SetUp() override { fs::create_directories(Exchange()); }

  Install install_;
  TempDir work_;
};

// The text of one member of the document's root, as generated again.
std::string Section(const std::string& document, const char* key) {
  std::optional<json::JsonDocument> doc = json::ParseText(document);
  if (!doc) return "(no document)";
  const json::JsonNode* node = json::AsObject(doc->root())->FieldByName(std::string_view(key));
  return node == nullptr ? "(missing)" : json::GenerateText(*node);
}

constexpr char kMainFixture[] = R"json({
  "uniqueId": 4711,
  "terminology": {"0": ["User", "Users"], "1": ["Client", "Clients"], "2": ["Time", "Times"],
                  "3": ["Expense", "Expenses"], "4": ["Activity", "Activities"],
                  "5": ["Reference", "References"], "7": ["Custom", "Customs"],
                  "8": ["Office", ""], "9": ["E-Mail", ""], "10": ["Mobile", ""],
                  "11": ["Fax", ""], "12": ["Country", ""]},
  "security": [{"ids": [1004, 142], "allowed": false}],
  "records": {
    "21": [{"1": 2, "101": "BOB", "102": "Bobby", "103": "Bob"},
           {"1": 1, "101": "ADM", "102": "", "103": "Ann Admin", "42:10001": "150",
            "42:10003": "x"}],
    "22": [{"1": 9, "101": "CAFE", "102": "Café", "103": "Café € Ünïcode",
            "30:101": "tab\there", "30:104": "line1\r\nline2\u0001", "46:1004": false},
           {"1": 7, "101": "ACME", "102": "", "103": "Acme \"Tools\" / Parts\\",
            "30:100": "1 Main St", "30:102": "Floor 3", "30:104": "Springfield",
            "30:105": "IL", "30:106": "62701", "30:107": "555-1", "30:108": "555-2",
            "30:110": "555-4", "30:322": "acme@example.com", "46:1001": 3, "46:1003": 5,
            "46:1004": true, "43:10002": "gold", "35:102": 2, "35:103": 1, "108": true}],
    "24": [{"1": 3, "101": "DEV", "102": "", "103": "Development", "31:103": 2,
            "31:104": true, "31:105": "Plain", "31:107": 3725,
            "31:114": "{\\rtf1\\ansi{\\fonttbl{\\f0 Arial;}}\\f0 Design\\par review\\par}",
            "44:102": 1, "44:10001": 1500000}],
    "25": [{"1": 4, "101": "MIL", "102": "Miles", "103": "Mileage", "31:103": 1,
            "31:105": "Per mile", "31:109": 2500, "31:110": 5000}],
    "45": [{"1": 1, "1001": 7, "1002": "PO-1", "1003": "", "1004": 1}]
  },
  "abbreviations": [{"10": "hw", "11": "homework", "12": "{\\rtf1 not read}"},
                    {"10": "mtg", "11": "", "12": "{\\rtf1 r\\'e9union}"}]
})json";

// The whole document: key order, the "if not empty" keys, the e-mail slot
// (phone 2 is labelled e-mail), escapes and Windows-1252 texts as UTF-8.
constexpr char kMainDocument[] =
    R"({"GENERAL":{"DBID":"4711","TRM_USER":"User","TRM_USERS":"Users",)"
    R"("TRM_CLIENT":"Client","TRM_CLIENTS":"Clients","TRM_TIME":"Time","TRM_TIMES":"Times",)"
    R"("TRM_EXPENSE":"Expense","TRM_EXPENSES":"Expenses","TRM_ACT":"Activity",)"
    R"("TRM_ACTS":"Activities","TRM_REF":"Reference","TRM_REFS":"References",)"
    R"("TRM_PHONE1":"Office","TRM_PHONE2":"E-Mail","TRM_PHONE3":"Mobile","TRM_PHONE4":"Fax",)"
    R"("TRM_ADD5":"Country","TRM_SLPCUST":"Custom","SEC_RATE":"NO"},)"
    R"("USERS":[{"RECID":"1","NN1":"ADM","NN2":"1","NAME":"Ann Admin","R1":"150","R3":"x"},)"
    R"({"RECID":"2","NN1":"BOB","NN2":"Bobby","NAME":"Bob"}],)"
    R"("CLIENTS":[{"RECID":"7","NN1":"ACME","NN2":"7","COMPNAME":"Acme \"Tools\" \/ Parts\\",)"
    R"("ADD1":"1 Main St","ADD3":"Floor 3","CITY":"Springfield","STATE":"IL","ZIP":"62701",)"
    R"("PHONE1":"555-1","PHONE4":"555-4","EMAIL":"acme@example.com","TEMPLATEID":"3",)"
    R"("REFDEF":"5","REFRQ":"YES","R2":"gold","DEFRATESRC":"2","DEFRATELVL":"1",)"
    R"("DEFNOCHARGE":"YES"},)"
    R"({"RECID":"9","NN1":"CAFE","NN2":"Café","COMPNAME":"Café € Ünïcode","ADD2":"tab\there",)"
    R"("CITY":"line1\r\nline2\u0001","STATE":"","ZIP":"","EMAIL":"","TEMPLATEID":"0",)"
    R"("REFDEF":"0","REFRQ":"NO","DEFRATESRC":"0","DEFRATELVL":"0","DEFNOCHARGE":"NO"}],)"
    R"("ACTIVITIES":[{"RECID":"3","NN1":"DEV","NN2":"3","NAME":"Development",)"
    R"("DEFDSC":"Design\r\nreview","DEFBS":"2","DEFHOLD":"YES","DEFTIME":"1:02:05",)"
    R"("ISEXP":"NO","RATETYPE":"1","R1":"150"},)"
    R"({"RECID":"4","NN1":"MIL","NN2":"Miles","NAME":"Mileage","DEFDSC":"","DEFBS":"1",)"
    R"("DEFHOLD":"NO","DEFQTY":"2.5","DEFPRICE":"0.5","ISEXP":"YES"}],)"
    R"("REFERENCES":[{"RECID":"1","CLTID":"7","NN1":"PO-1","NN2":"1"}],)"
    R"("ABBREV":[{"TOKEN":"hw","DESC":"homework"},{"TOKEN":"mtg","DESC":"réunion"}]})";

TEST_F(ExportTest, WritesTheWholeDocumentAndReportsSuccess) {
  std::string db = MakeDatabase("main", kMainFixture);
  RunResult r = Korvel(db, "EXP");
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(ReadFile(Out()), kMainDocument);
  EXPECT_EQ(ReadFile(Exchange() + "msgstovantro.json"),
            R"({"MSGS":{"MSG":"Success","NUMSLIPS":"0","NUMTIMERS":"0"}})");
  EXPECT_EQ(ReadFile(Exchange() + "createmsg.txt"), "0\r\n0\r\n");
  EXPECT_EQ(FilesIn(Exchange()), (std::vector<std::string>{"createmsg.txt", "msgstovantro.json"}));
}

TEST_F(ExportTest, EmptyTablesGiveEmptyListsAndAllowedRightsNoKey) {
  std::string db = MakeDatabase("empty", R"({"uniqueId": -5})");
  RunResult r = Korvel(db, "EXP");
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(ReadFile(Out()),
            R"({"GENERAL":{"DBID":"-5","TRM_USER":"","TRM_USERS":"","TRM_CLIENT":"",)"
            R"("TRM_CLIENTS":"","TRM_TIME":"","TRM_TIMES":"","TRM_EXPENSE":"",)"
            R"("TRM_EXPENSES":"","TRM_ACT":"","TRM_ACTS":"","TRM_REF":"","TRM_REFS":"",)"
            R"("TRM_PHONE1":"","TRM_PHONE2":"","TRM_PHONE3":"","TRM_PHONE4":"","TRM_ADD5":"",)"
            R"("TRM_SLPCUST":""},"USERS":[],"CLIENTS":[],"ACTIVITIES":[],"REFERENCES":[],)"
            R"("ABBREV":[]})");
}

// Which phone slot holds the e-mail address, and where "EMAIL" comes from
// when field (30, 322) cannot be read or has a type the host text does not
// know.
TEST_F(ExportTest, EmailSlotAndEmailFallbacks) {
  struct Case {
    const char* labels;  // terms 8 to 11
    const char* field;   // the catalog change of (30, 322), or ""
    const char* client;  // the client's keys after "ZIP"
  } cases[] = {
      {R"("8": ["Office", ""], "9": ["Home", ""], "10": ["Mobile", ""], "11": ["Fax", ""])", "",
       R"("PHONE1":"p1","PHONE2":"p2","PHONE3":"p3","PHONE4":"p4","EMAIL":"a@b.c")"},
      {R"("8": ["Office", ""])", R"("type": null)",
       R"("PHONE1":"p1","PHONE2":"p2","PHONE3":"p3","PHONE4":"p4","EMAIL":"")"},
      {R"("8": ["Office", ""])", R"("type": 21, "size": 4)",
       R"("PHONE1":"p1","PHONE2":"p2","PHONE3":"p3","PHONE4":"p4","EMAIL":"")"},
      {R"("9": ["E-Mail", ""])", "",
       R"("PHONE1":"p1","PHONE3":"p3","PHONE4":"p4","EMAIL":"a@b.c")"},
      {R"("9": ["e-mail", ""])", R"("type": null)",
       R"("PHONE1":"p1","PHONE3":"p3","PHONE4":"p4","EMAIL":"p2")"},
      {R"("9": ["e-mail", ""], "11": ["Mailbox", ""])", R"("type": 21, "size": 4)",
       R"("PHONE1":"p1","PHONE3":"p3","PHONE4":"p4","EMAIL":"p2")"},
      {R"("8": ["Ma il", ""], "11": ["Voicemail", ""])", "",
       R"("PHONE1":"p1","PHONE2":"p2","PHONE3":"p3","EMAIL":"a@b.c")"},
  };
  int n = 0;
  for (const Case& c : cases) {
    // A field the catalog changes is not stored.
    const bool changed = *c.field != 0;
    std::string field = changed ? std::string(R"("fields": [{"table": 30, "field": 322, )") +
                                      c.field + "}],"
                                : "";
    std::string db = MakeDatabase(
        "mail" + std::to_string(++n),
        std::string(R"({"terminology": {)") + c.labels + "}," + field +
            R"("records": {"22": [{"1": 1, "101": "C", "30:107": "p1", "30:108": "p2",)"
            R"( "30:109": "p3", "30:110": "p4")" +
            (changed ? "" : R"(, "30:322": "a@b.c")") + "}]}}");
    RunResult r = Korvel(db, "EXP");
    ASSERT_EQ(r.exit_code, 0) << c.labels << c.field << r.err;
    EXPECT_EQ(Section(ReadFile(Out()), "CLIENTS"),
              std::string(R"([{"RECID":"1","NN1":"C","NN2":"1","COMPNAME":"","CITY":"",)"
                          R"("STATE":"","ZIP":"",)") +
                  c.client +
                  R"(,"TEMPLATEID":"0","REFDEF":"0","REFRQ":"NO","DEFRATESRC":"0",)"
                  R"("DEFRATELVL":"0","DEFNOCHARGE":"NO"}])")
        << c.labels << " " << c.field;
  }
}

TEST_F(ExportTest, ReferencesNeedTheFlagAClientAndAName) {
  struct Case {
    const char* fixture;
    const char* references;
  } cases[] = {
      {R"({"records": {"45": [
          {"1": 1, "1001": 7, "1002": "IN", "1003": "In", "1004": 1},
          {"1": 2, "1001": 7, "1002": "FLAG0", "1004": 0},
          {"1": 3, "1001": 0, "1002": "NOCLIENT", "1004": 1},
          {"1": 4, "1001": 7, "1002": "", "1003": "no name", "1004": 1},
          {"1": 5, "1001": 8, "1002": "NONN2", "1003": "", "1004": 1}]}})",
       R"([{"RECID":"1","CLTID":"7","NN1":"IN","NN2":"In"},)"
       R"({"RECID":"5","CLTID":"8","NN1":"NONN2","NN2":"5"}])"},
      // A host that cannot read the flag counts every reference as flagged.
      {R"({"fields": [{"table": 45, "field": 1004, "type": null}], "records": {"45": [
          {"1": 2, "1001": 7, "1002": "NOFLAG"},
          {"1": 3, "1001": 0, "1002": "NOCLIENT"},
          {"1": 4, "1001": 7, "1002": ""}]}})",
       R"([{"RECID":"2","CLTID":"7","NN1":"NOFLAG","NN2":"2"}])"},
  };
  int n = 0;
  for (const Case& c : cases) {
    std::string db = MakeDatabase("refs" + std::to_string(++n), c.fixture);
    RunResult r = Korvel(db, "EXP");
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(Section(ReadFile(Out()), "REFERENCES"), c.references) << c.fixture;
  }
}

// "DEFDSC": the plain text of the rich description, else the plain field;
// "DESC": field 11, else the plain text of field 12, else empty.
TEST_F(ExportTest, DescriptionsFallBackWhenRichTextFails) {
  const char* abbreviations = R"("abbreviations": [
      {"10": "a", "11": "", "12": "{\\rtf1 {\\*\\x hidden}shown}"},
      {"10": "b", "11": "", "12": "{\\rtf1 {unclosed}"},
      {"10": "c", "11": "", "12": "{\\rtf1 a}}"}]})";
  struct Case {
    const char* fixture;
    const char* descriptions;  // DEFDSC of A to D
  } cases[] = {
      {R"({"records": {
         "24": [{"1": 1, "101": "A", "31:105": "p1", "31:114": "{\\rtf1 rich \\b one\\b0}"},
                {"1": 2, "101": "B", "31:105": "p2", "31:114": "{\\rtf1 broken"},
                {"1": 3, "101": "C", "31:105": "p3", "31:114": "not rich"}],
         "25": [{"1": 4, "101": "D", "31:105": "p4", "31:114": "{\\rtf1 x\\'4}"}]},)",
       R"("rich one"|"p2"|"not rich"|"p4")"},
      {R"({"fields": [{"table": 31, "field": 114, "type": null}], "records": {
         "24": [{"1": 1, "101": "A", "31:105": "p1"}, {"1": 2, "101": "B", "31:105": "p2"},
                {"1": 3, "101": "C", "31:105": "p3"}],
         "25": [{"1": 4, "101": "D", "31:105": "p4"}]},)",
       R"("p1"|"p2"|"p3"|"p4")"},
  };
  int n = 0;
  for (const Case& c : cases) {
    std::string db =
        MakeDatabase("desc" + std::to_string(++n), std::string(c.fixture) + abbreviations);
    RunResult r = Korvel(db, "EXP");
    ASSERT_EQ(r.exit_code, 0) << r.err;
    std::string document = ReadFile(Out());
    std::optional<json::JsonDocument> doc = json::ParseText(document);
    ASSERT_TRUE(doc);
    const json::JsonList* list =
        json::AsList(json::AsObject(doc->root())->FieldByName(std::string_view("ACTIVITIES")));
    ASSERT_EQ(list->Count(), 4);
    std::string found;
    for (int32_t i = 0; i < list->Count(); ++i) {
      if (i > 0) found += "|";
      found += json::GenerateText(
          *json::AsObject(list->Child(i))->FieldByName(std::string_view("DEFDSC")));
    }
    EXPECT_EQ(found, c.descriptions) << c.fixture;
    EXPECT_EQ(Section(document, "ABBREV"),
              R"([{"TOKEN":"a","DESC":"shown"},{"TOKEN":"b","DESC":""},)"
              R"({"TOKEN":"c","DESC":""}])");
  }
}

constexpr char kAbbrevFixture[] = R"({"abbreviations": [{"10": "own", "11": "host's own"}]})";
constexpr char kSecondFixture[] = R"({"abbreviations": [{"10": "x1", "11": "second one"},
                                                        {"10": "x2", "11": "second two"}]})";

// The second abbreviation file's entries follow the host's; whether it is
// there or not, the host's ABBREV.DB is the same afterwards, the copies stay
// and stale copies of an earlier run do not stop the procedure.
TEST_F(ExportTest, SecondAbbreviationFileIsReadThroughTheSwap) {
  const std::string second = MakeAbbrevFile(kSecondFixture);
  struct Case {
    std::string extra;
    const char* abbrev;
  } cases[] = {
      {second,
       R"([{"TOKEN":"own","DESC":"host's own"},{"TOKEN":"x1","DESC":"second one"},)"
       R"({"TOKEN":"x2","DESC":"second two"}])"},
      {work_.File("missing.db"), R"([{"TOKEN":"own","DESC":"host's own"}])"},
  };
  int n = 0;
  for (const Case& c : cases) {
    std::string name = "swap" + std::to_string(++n);
    std::string db = MakeDatabase(name, kAbbrevFixture);
    std::string folder = work_.File(name + "/");
    const std::string host_file = ReadFile(folder + "ABBREV.DB");
    WriteFile(folder + "ABBREV.BKU", "stale");
    WriteFile(folder + "ABBREV.TMP", "stale");
    RunResult r = Korvel(db, "EXP", c.extra);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(Section(ReadFile(Out()), "ABBREV"), c.abbrev) << c.extra;
    EXPECT_EQ(ReadFile(folder + "ABBREV.DB"), host_file);
    EXPECT_EQ(ReadFile(folder + "ABBREV.BKU"), host_file);
    EXPECT_EQ(ReadFile(folder + "ABBREV.TMP"), host_file);
    EXPECT_EQ(FilesIn(folder),
              (std::vector<std::string>{"ABBREV.BKU", "ABBREV.DB", "ABBREV.LCK", "ABBREV.TMP",
                                        "host.db"}));
  }
}

// A run killed while the second file stands in the host's place: the next
// run, whatever its job, puts the host's file back before it reads or copies
// anything. The second file is large, so that the run spends a while with it
// in the host's place, reading its abbreviations.
TEST_F(ExportTest, AKilledSwapIsUndoneByTheNextRun) {
  std::string db = MakeDatabase("crash", kAbbrevFixture);
  std::string folder = work_.File("crash/");
  const std::string host_file = ReadFile(folder + "ABBREV.DB");
  fs::create_directories(work_.File("big"));
  RunResult made = test::Run(install_.hostdb_tool(), {"sample", work_.File("big/host.db"),
                                                      "--clients", "1", "--abbreviations",
                                                      "300000"});
  ASSERT_EQ(made.exit_code, 0) << made.err;
  const std::string second = work_.File("big/ABBREV.DB");
  const auto second_size = fs::file_size(second);

  pid_t pid = Start(install_.korvel(), {db, "", "EXP", "", Exchange(), Out(), second}, {},
                    work_.path());
  ASSERT_GT(pid, 0);
  bool in_swap = false;
  for (int i = 0; i < 20000 && !in_swap; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::error_code ec;
    in_swap = Exists(folder + "ABBREV.SWP") &&
              fs::file_size(folder + "ABBREV.DB", ec) == second_size;
  }
  Kill(pid);
  Wait(pid);
  ASSERT_TRUE(in_swap) << "the run never reached the swap";
  ASSERT_FALSE(Exists(Out()));

  // A run that only opens the database mends already; the export then reads
  // the host's own abbreviations.
  RunResult r = Korvel(db, "");
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(ReadFile(folder + "ABBREV.DB"), host_file);
  EXPECT_FALSE(Exists(folder + "ABBREV.SWP"));
  r = Korvel(db, "EXP");
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(Section(ReadFile(Out()), "ABBREV"), R"([{"TOKEN":"own","DESC":"host's own"}])");
}

// A host error ends the export: error.txt, the error's text with where the
// export stood, exit code 1, no document, no message files, and the host's
// abbreviation file in place with the database usable again.
TEST_F(ExportTest, AHostErrorEndsTheExportCleanly) {
  const std::string second = MakeAbbrevFile(kSecondFixture);
  struct Case {
    const char* fail;
    const char* where;
  } cases[] = {
      {"DB_HostTerminology:3:5", "Export stopped while reading GENERAL: Error: 5 System ID: 0"},
      {"DB_SetPosition:2", "Export stopped while reading CLIENTS, record 2: Error: 1"},
      {"DB_HostAccessAbbrevTable:2",
       "Export stopped while reading the second abbreviation file: Error: 1"},
      {"DB_OpenDatabase:2", "Export stopped while reading the second abbreviation file"},
      {"DB_CloseDatabase:2", "Export stopped while reading the second abbreviation file"},
  };
  std::string db = MakeDatabase("fail", std::string(R"({"records": {"22": [
      {"1": 1, "101": "A"}, {"1": 2, "101": "B"}]},)") + (kAbbrevFixture + 1));
  std::string folder = work_.File("fail/");
  const std::string host_file = ReadFile(folder + "ABBREV.DB");
  const size_t files_before = FilesIn(work_.path()).size();
  for (const Case& c : cases) {
    std::remove(install_.File("error.txt").c_str());
    RunResult r = Korvel(db, "EXP", second, {{"HOSTDB_FAIL", c.fail}});
    EXPECT_EQ(r.exit_code, 1) << c.fail;
    EXPECT_NE(r.err.find(c.where), std::string::npos) << c.fail << ": " << r.err;
    EXPECT_NE(r.err.find("injected failure"), std::string::npos) << c.fail << ": " << r.err;
    EXPECT_NE(ReadFile(install_.File("error.txt")).find("injected failure"), std::string::npos);
    EXPECT_EQ(FilesIn(Exchange()), std::vector<std::string>{}) << c.fail;
    EXPECT_FALSE(Exists(Out()));
    EXPECT_EQ(FilesIn(work_.path()).size(), files_before) << c.fail;  // no temporary left
    EXPECT_EQ(ReadFile(folder + "ABBREV.DB"), host_file) << c.fail;
    EXPECT_FALSE(Exists(folder + "ABBREV.SWP")) << c.fail;
  }
  RunResult r = Korvel(db, "EXP", second);
  EXPECT_EQ(r.exit_code, 0) << r.err;
}

// A walk that cannot start (a host error of BeforeFirst or First) is no
// empty table: it ends the export like any other host error, also in the
// overflow pass, where the main document is already in place. Otherwise the
// device would take the clients it was not sent as deleted.
TEST_F(ExportTest, AWalkThatCannotStartEndsTheExport) {
  std::string clients;
  for (int i = 1; i <= 501; ++i) {
    clients += (i > 1 ? "," : "") + std::string(R"({"1": )") + std::to_string(i) +
               R"(, "101": "C)" + std::to_string(i) + "\"}";
  }
  std::string db = MakeDatabase("walk", R"({"uniqueId": 77, "records": {"22": [)" + clients +
                                            "]}}");
  WriteFile(work_.File("device.json"), R"({"DBINFO":{"DBID":77}})");
  // Without users, the users' walk ends at BeforeFirst: the clients' main
  // pass makes the second call of DB_BeforeFirst and the first of DB_First.
  struct Case {
    const char* fail;
    const char* where;
    bool main_written;
  } cases[] = {
      {"DB_BeforeFirst:2", "Export stopped while reading CLIENTS: Error: 1", false},
      {"DB_First:1:4", "Export stopped while reading CLIENTS: Error: 4", false},
      {"DB_BeforeFirst:1", "Export stopped while reading USERS: Error: 1", false},
      {"DB_First:2", "Export stopped while writing the overflow client files: Error: 1", true},
  };
  for (const Case& c : cases) {
    std::remove(install_.File("error.txt").c_str());
    fs::remove(Out());
    RunResult r = Korvel(db, "IMP EXP", "", {{"HOSTDB_FAIL", c.fail}});
    EXPECT_EQ(r.exit_code, 1) << c.fail;
    EXPECT_NE(r.err.find(c.where), std::string::npos) << c.fail << ": " << r.err;
    EXPECT_NE(ReadFile(install_.File("error.txt")).find("injected failure"), std::string::npos);
    EXPECT_EQ(FilesIn(Exchange()), std::vector<std::string>{}) << c.fail;
    EXPECT_EQ(Exists(Out()), c.main_written) << c.fail;
  }
  ASSERT_EQ(Korvel(db, "IMP EXP").exit_code, 0);
  EXPECT_EQ(json::AsList(json::ParseText(Section(ReadFile(Out()), "CLIENTS"))->root())->Count(),
            500);
}

// The clients beyond the limit of 500 (an import without compression before
// the export) go to numbered overflow files: each client once, in order,
// the main document complete first. An export alone keeps every client in
// the main document, which gives the order to compare with.
TEST_F(ExportTest, ClientsBeyondTheLimitGoToOverflowFiles) {
  struct Case {
    int clients;
    int files;
    const char* gzip;  // the device's flag
  } cases[] = {{0, 0, ""},    {500, 0, ""},  {501, 1, ""},
               {1000, 1, ""}, {1001, 2, ""}, {1001, 0, R"(,"GZIP":true)"}};
  int n = 0;
  for (const Case& c : cases) {
    std::string db = MakeSample("split" + std::to_string(++n), c.clients);
    ASSERT_EQ(Korvel(db, "EXP").exit_code, 0);
    std::string whole = ReadFile(Out());
    std::optional<json::JsonDocument> parsed = json::ParseText(whole);
    ASSERT_TRUE(parsed);
    // The streamed text is what the whole tree generates.
    EXPECT_EQ(json::GenerateText(*parsed->root()), whole);
    const json::JsonObject* root = json::AsObject(parsed->root());
    const json::JsonList* all = json::AsList(root->FieldByName(std::string_view("CLIENTS")));
    ASSERT_EQ(all->Count(), c.clients);
    const std::string dbid = json::GenerateText(
        *json::AsObject(root->FieldByName(std::string_view("GENERAL")))
             ->FieldByName(std::string_view("DBID")));
    WriteFile(work_.File("device.json"), R"({"DBINFO":{"DBID":)" + dbid + c.gzip + "}}");
    fs::remove(Out());
    // A stale file of an earlier run beyond the last one written stays.
    WriteFile(Overflow(3), "stale");

    RunResult r = Korvel(db, "IMP EXP");
    ASSERT_EQ(r.exit_code, 0) << c.clients << r.err;
    std::string main = ReadFile(Out());
    std::vector<std::string> parts{Section(main, "CLIENTS")};
    for (int k = 1; k <= c.files; ++k) parts.push_back(Section(ReadFile(Overflow(k)), "CLIENTS"));
    for (int k = 1; k <= 2; ++k) EXPECT_EQ(Exists(Overflow(k)), k <= c.files) << c.clients;
    EXPECT_EQ(ReadFile(Overflow(3)), "stale");
    // Joined, the lists are the whole list of the export alone.
    std::string joined = "[";
    for (size_t k = 0; k < parts.size(); ++k) {
      std::string inner = parts[k].substr(1, parts[k].size() - 2);
      if (inner.empty()) continue;
      if (joined.size() > 1) joined += ",";
      joined += inner;
      std::optional<json::JsonDocument> part = json::ParseText(parts[k]);
      const int limit = *c.gzip ? 1000000 : 500;
      int expected = k == 0 ? std::min(c.clients, limit)
                            : std::min(limit, c.clients - limit * static_cast<int>(k));
      EXPECT_EQ(json::AsList(part->root())->Count(), expected) << c.clients << " part " << k;
    }
    joined += "]";
    EXPECT_EQ(joined, Section(whole, "CLIENTS")) << c.clients;
    for (int k = 1; k <= 2; ++k) fs::remove(Overflow(k));
  }
}

// An overflow file that cannot be written ends the export; the main
// document and the overflow files before it stay.
TEST_F(ExportTest, AnOverflowFileThatCannotBeWrittenKeepsTheFilesBeforeIt) {
  std::string db = MakeSample("overflow", 1001);
  ASSERT_EQ(Korvel(db, "EXP").exit_code, 0);
  std::optional<json::JsonDocument> parsed = json::ParseText(ReadFile(Out()));
  ASSERT_TRUE(parsed);
  const std::string dbid = json::GenerateText(
      *json::AsObject(json::AsObject(parsed->root())->FieldByName(std::string_view("GENERAL")))
           ->FieldByName(std::string_view("DBID")));
  WriteFile(work_.File("device.json"), R"({"DBINFO":{"DBID":)" + dbid + "}}");
  for (const std::string& f : {Out(), Exchange() + "msgstovantro.json", Exchange() + "createmsg.txt"}) {
    fs::remove(f);
  }
  fs::create_directories(Overflow(2));  // a folder where the file would go

  RunResult r = Korvel(db, "IMP EXP");
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("Export stopped while writing the overflow client files, record 1001: "
                       "cannot write " + Overflow(2)),
            std::string::npos)
      << r.err;
  EXPECT_TRUE(Exists(Out()));
  EXPECT_TRUE(Exists(Overflow(1)));
  EXPECT_FALSE(Exists(Exchange() + "msgstovantro.json"));
  EXPECT_FALSE(Exists(Exchange() + "createmsg.txt"));
}

// A document that cannot be created ends the export before anything is
// read or swapped.
TEST_F(ExportTest, ADocumentThatCannotBeCreatedEndsTheExportFirst) {
  std::string db = MakeDatabase("nofolder", kAbbrevFixture);
  const std::string second = MakeAbbrevFile(kSecondFixture);
  RunResult r = test::Run(install_.korvel(),
                          {db, "", "EXP", "", Exchange(), work_.File("missing/out.json"),
                           second});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("Export stopped while creating the document: cannot create a temporary "
                       "file for " + work_.File("missing/out.json")),
            std::string::npos)
      << r.err;
  EXPECT_EQ(FilesIn(work_.File("nofolder/")),
            (std::vector<std::string>{"ABBREV.DB", "ABBREV.LCK", "host.db"}));
  EXPECT_EQ(FilesIn(Exchange()), std::vector<std::string>{});
}

}  // namespace
}  // namespace korvel::test
