// The dry run of an import, `korvel --check`, through the korvel program:
// its verdicts on a table of documents, and that it leaves every file of
// the database's and the exchange folder's as it found them.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <fcntl.h>
#include <sys/file.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/sandbox.h"

namespace korvel::test {
namespace {

// Every file of a folder: its size, a hash of its bytes and its
// modification time.
using Snapshot = std::map<std::string, std::string>;

Snapshot Take(const std::string& folder) {
  Snapshot s;
  namespace fs = std::filesystem;
  for (const std::string& name : FilesIn(folder)) {
    const fs::path path = folder + name;
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) continue;
    s[name] = std::to_string(fs::file_size(path)) + " bytes, hash " +
              std::to_string(std::hash<std::string>()(ReadFile(folder + name))) + ", time " +
              std::to_string(fs::last_write_time(path).time_since_epoch().count());
  }
  return s;
}

constexpr char kDatabase[] = R"({"uniqueId": 4711, "records": {
    "21": [{"1": 1, "101": "U"}],
    "22": [{"1": 2, "101": "C"}],
    "24": [{"1": 3, "101": "A"}]}})";

class CheckTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(std::filesystem::create_directory(db_dir_.File("exchange")));
    MakeDatabase(kDatabase);
  }
  void MakeDatabase(const std::string& fixture) {
    std::remove(Db().c_str());
    std::remove(db_dir_.File("ABBREV.DB").c_str());
    WriteFile(work_.File("fixture.json"), fixture);
    RunResult made = test::Run(install_.hostdb_tool(), {"create", Db(), work_.File("fixture.json")});
    ASSERT_EQ(made.exit_code, 0) << made.err;
  }
  std::string Db() const { return db_dir_.File("host.db"); }
  std::string Exchange() const { return db_dir_.File("exchange/"); }
  std::string Device() const { return work_.File("device.json"); }

  RunResult Check(const std::vector<std::string>& args) {
    std::vector<std::string> all{"--check"};
    all.insert(all.end(), args.begin(), args.end());
    return test::Run(install_.korvel(), all, {{"KORVEL_HISTORY", work_.File("history.jsonl")}},
                     {}, work_.path());
  }

  Install install_;
  TempDir db_dir_;  // the database and its exchange folder
  TempDir work_;    // the device document
};

TEST_F(CheckTest, ATableOfDocumentsGetsTheVerdictOfARealRun) {
  const std::string slip = R"({"UserID":1,"ClientID":2,"ActivityID":3,"Desc":"d"})";
  const std::string timer = R"({"UserID":1,"ClientID":0,"ActivityID":3})";
  struct Case {
    const char* name;
    std::string document;
    bool with_database;
    int exit_code;
    std::vector<std::string> said;  // parts of standard output
  } cases[] = {
      // Where the text stops, in the words of a real run.
      {"cut short mid-entry", R"({"DBINFO":{"DBID":"4711"},"SLIPS":[)" + slip + ",{\"UserID\":1",
       true, 1, {"does not parse: its first line ends after 98 bytes, before its JSON value does",
                 "not JSON"}},
      {"cut short after a comma", R"({"DBINFO":{"DBID":"4711"},"SLIPS":[)" + slip + ",", true, 1,
       {"does not parse: its first line ends after 87 bytes, before"}},
      {"an unescaped quote", R"({"DBINFO":{"DBID":"4711"},"SLIPS":[{"UserID":1,"Desc":"a "b" c"}]})",
       true, 1, {"does not parse: its first line stops being JSON at byte 59 of 66"}},
      {"no DBINFO", R"({"SLIPS":[]})", false, 1, {"\"DBINFO\" is missing"}},
      {"bad entries", R"({"DBINFO":{"DBID":"4711"},"SLIPS":[)" + slip +
                          R"(,{"UserID":null},{"UserID":1,"Hold":3},7]})",
       true, 1,
       {"SLIPS entry 2, \"UserID\": Could not convert", "SLIPS entry 3, \"Hold\"",
        "SLIPS entry 4: Invalid class typecast", "3 entries cannot be read"}},
      {"mixed kinds", R"({"DBINFO":{"DBID":"4711"},"SLIPS":[)" + slip + "," + timer +
                          R"(,{"UserID":0,"ClientID":2},{"UserID":1,"IsExpense":true}]})",
       true, 2,
       {"2 left out", "entry 3: no user", "entry 4: an expense without a client",
        "1 slip, 1 timer"}},
      {"all stored", R"({"DBINFO":{"DBID":"4711"},"SLIPS":[)" + slip + "," + timer + "]}", true,
       0, {"matches", "right to add slips: yes", "would have 2 entries in the host"}},
      {"the document alone", R"({"DBINFO":{"DBID":"99"},"SLIPS":[)" + slip + "]}", false, 0,
       {"database: not given", "would have 1 entry in the host"}},
      {"foreign DBID", R"({"DBINFO":{"DBID":"99"},"SLIPS":[)" + slip + "]}", true, 1,
       {"belongs to database 99", "exit code 10"}},
      {"foreign DBID, no entries", R"({"DBINFO":{"DBID":"99"},"SLIPS":[]})", true, 0,
       {"Database is Different", "exit code 11"}},
      {"unknown client", std::string(R"({"DBINFO":{"DBID":4711},"SLIPS":[)") +
                             R"({"UserID":1,"ClientID":77,"ActivityID":3},)" + slip + "]}",
       true, 0, {"not in the database: client 77, named by 1 entry (1)"}},
      {"no document at all", "", true, 0, {"empty"}},
      {"a blank first line", " \t\nsecond line", true, 0, {"empty: a real run imports nothing"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(Device(), c.document);
    std::vector<std::string> args{Device()};
    if (c.with_database) args.push_back(Db());
    RunResult r = Check(args);
    EXPECT_EQ(r.exit_code, c.exit_code) << r.out << r.err;
    for (const std::string& part : c.said) {
      EXPECT_NE(r.out.find(part), std::string::npos) << part << "\n" << r.out;
    }
  }
}

TEST_F(CheckTest, WithoutTheRightToAddSlipsARealRunEndsWith12) {
  MakeDatabase(R"({"uniqueId": 4711, "security": [{"ids": [60, 1], "allowed": false}]})");
  WriteFile(Device(), R"({"DBINFO":{"DBID":"4711"},"SLIPS":[]})");
  RunResult r = Check({Device(), Db()});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.out.find("right to add slips: no"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("exit code 12"), std::string::npos) << r.out;
}

TEST_F(CheckTest, TheLedgerTellsWhatARetryWouldSkipAndNothingIsTouched) {
  const std::string document = R"({"DBINFO":{"DBID":"4711"},"SLIPS":[)"
                               R"({"UserID":1,"ClientID":2,"ActivityID":3,"Desc":"a"},)"
                               R"({"UserID":1,"ClientID":2,"ActivityID":3,"Desc":"b"}]})";
  WriteFile(Device(), document);
  // A real run stores the first slip, and the host fails the second.
  RunResult real = test::Run(install_.korvel(),
                             {Db(), "", "IMP", Device(), Exchange(), work_.File("out.json"), ""},
                             {{"HOSTDB_FAIL", "DB_SaveRecord:2"}}, {}, work_.path());
  ASSERT_EQ(real.exit_code, 1) << real.err;
  ASSERT_TRUE(Exists(Exchange() + "importledger.txt"));
  std::remove(install_.File("error.txt").c_str());
  // A swap left by a run that died: the check must leave it for a real run.
  WriteFile(db_dir_.File("ABBREV.DB"), "swapped in");
  WriteFile(db_dir_.File("ABBREV.TMP"), "the host's own");
  WriteFile(db_dir_.File("ABBREV.SWP"), "");

  const Snapshot db_before = Take(db_dir_.path());
  const Snapshot exchange_before = Take(Exchange());
  const Snapshot install_before = Take(install_.dir());
  RunResult r = Check({"--verbose", Device(), Db(), Exchange()});
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("ledger: 1 entry of this database stored"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("2 entries in the host (up to 1 of them stored already)"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("entry 1: slip (user 1, client 2, activity 3)"), std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("entry 2: slip"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("swap"), std::string::npos) << r.out;

  // A host error on the way: reported, and still no error.txt.
  RunResult failed = test::Run(install_.korvel(), {"--check", Device(), Db(), Exchange()},
                               {{"HOSTDB_FAIL", "DB_GetTable:1:7"}}, {}, work_.path());
  EXPECT_EQ(failed.exit_code, 1);
  EXPECT_NE(failed.out.find("injected failure"), std::string::npos) << failed.out;

  EXPECT_EQ(Take(db_dir_.path()), db_before);
  EXPECT_EQ(Take(Exchange()), exchange_before);
  EXPECT_EQ(Take(install_.dir()), install_before);
  EXPECT_FALSE(Exists(work_.File("history.jsonl")));
  EXPECT_FALSE(Exists(Exchange() + "msgstovantro.json"));
}

// The marker beside the database is told as a real run would take it: a
// held one is a live run's swap, an empty one was left before any file was
// swapped, a written one is a swap to put back. The check touches none.
TEST_F(CheckTest, TheSwapMarkerIsToldAsARealRunWouldTakeIt) {
  WriteFile(Device(), R"({"DBINFO":{"DBID":"4711"},"SLIPS":[]})");
  const std::string marker = db_dir_.File("ABBREV.SWP");
  struct Case {
    const char* what;
    const char* text;
    bool held;
    const char* told;
  } const cases[] = {
      {"a live run's", "", true, "a run is swapping the abbreviation file now"},
      {"a live run's, written", "ABBREV.DB is the second file", true,
       "a run is swapping the abbreviation file now"},
      {"left empty", "", false, "left an empty ABBREV.SWP: the next real run only removes it"},
      {"left written", "ABBREV.DB is the second file", false,
       "left the abbreviation swap in place"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFile(marker, c.text);
    std::optional<HeldLock> held;
    if (c.held) held.emplace(marker);
    const Snapshot before = Take(db_dir_.path());
    RunResult r = Check({Device(), Db()});
    held.reset();
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_NE(r.out.find(c.told), std::string::npos) << r.out;
    EXPECT_EQ(Take(db_dir_.path()), before);
  }
  std::remove(marker.c_str());
  RunResult none = Check({Device(), Db()});
  EXPECT_EQ(none.out.find("SWP"), std::string::npos) << none.out;
  EXPECT_EQ(none.out.find("swap"), std::string::npos) << none.out;
}

// The exit code that the check says a real run ends with: "exit code N" of
// its result line; -1 when it says none.
int ToldExitCode(const std::string& out) {
  const size_t result = out.rfind("result: ");
  const size_t at = result == std::string::npos ? result : out.find("exit code ", result);
  return at == std::string::npos ? -1 : std::stoi(out.substr(at + 10));
}

// Each case through the check and then through a real import of the same
// document, database and exchange folder: the exit code the check tells is
// the one the real run ends with.
TEST_F(CheckTest, TheCheckTellsTheExitCodeOfARealRun) {
  const std::string good = R"({"DBINFO":{"DBID":"4711"},"SLIPS":[)"
                           R"({"UserID":1,"ClientID":2,"ActivityID":3,"Desc":"d"}]})";
  const std::string elsewhere = work_.File("elsewhere");
  const auto link_at = [&](const std::string& name) {
    return [&, name] { ASSERT_EQ(symlink(elsewhere.c_str(), name.c_str()), 0) << name; };
  };
  struct Case {
    const char* name;
    std::string document;
    EnvList env;
    std::function<void()> set_up;
    int exit_code;
  } cases[] = {
      {"a good document", good, {}, [] {}, 0},
      {"another database's entries", R"({"DBINFO":{"DBID":"99"},"SLIPS":[{"UserID":1}]})", {},
       [] {}, 10},
      {"another database's, no entries, answered No", R"({"DBINFO":{"DBID":"99"},"SLIPS":[]})",
       {{"KORVEL_CONFIRM", "no"}}, [] {}, 11},
      {"no database there", good, {}, [&] { std::remove(Db().c_str()); }, 0},
      {"the unique id cannot be read", good, {{"HOSTDB_FAIL", "DB_GetDatabaseUniqueID:1"}},
       [] {}, 1},
      {"a link at ABBREV.LCK", good, {}, link_at(db_dir_.File("ABBREV.LCK")), 1},
      {"a link at ABBREV.SWP", good, {}, link_at(db_dir_.File("ABBREV.SWP")), 1},
      {"a link at the ledger", good, {}, link_at(Exchange() + "importledger.txt"), 1},
      {"a link at the ledger's lock", good, {}, link_at(Exchange() + "importledger.lck"), 1},
      {"a folder at msgstovantro.json", good, {},
       [&] { ASSERT_EQ(mkdir((Exchange() + "msgstovantro.json").c_str(), 0700), 0); }, 1},
      {"a document that does not parse", R"({"DBINFO":{"DBID":"4711"},"SLIPS":[)", {}, [] {}, 1},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    MakeDatabase(kDatabase);
    std::filesystem::remove_all(Exchange());
    ASSERT_EQ(mkdir(Exchange().c_str(), 0700), 0);
    for (const char* own : {"ABBREV.LCK", "ABBREV.SWP"}) std::remove(db_dir_.File(own).c_str());
    WriteFile(elsewhere, "not Korvel's");
    WriteFile(Device(), c.document);
    c.set_up();
    c.env.emplace_back("KORVEL_HISTORY", "");
    RunResult check = test::Run(install_.korvel(), {"--check", Device(), Db(), Exchange()},
                                c.env, {}, work_.path());
    RunResult real = test::Run(install_.korvel(),
                               {Db(), "", "IMP", Device(), Exchange(), work_.File("out.json"), ""},
                               c.env, {}, work_.path());
    EXPECT_EQ(ToldExitCode(check.out), real.exit_code)
        << check.out << check.err << "\nthe real run: " << real.err;
    EXPECT_EQ(check.exit_code, c.exit_code == 0 && real.exit_code == 0 && Exists(Db()) ? 0 : 1)
        << check.out;
    EXPECT_EQ(real.exit_code, c.exit_code) << real.err;
    EXPECT_EQ(ReadFile(elsewhere), "not Korvel's");
  }
}

#ifndef _WIN32  // held still by SIGSTOP, killed, its log looked at by stat
// A log of database writes left by a writer that was killed stays a log:
// the check's closing of the database does not fold it into the database,
// whose bytes and time stay as they were.
TEST_F(CheckTest, TheCheckLeavesAKilledWritersLogAsItIs) {
  WriteFile(Device(), R"({"DBINFO":{"DBID":"4711"},"SLIPS":[)"
                      R"({"UserID":1,"ClientID":2,"ActivityID":3,"Desc":"a"},)"
                      R"({"UserID":1,"ClientID":2,"ActivityID":3,"Desc":"b"}]})");
  const std::string log = Db() + "-wal";
  const auto log_size = [&log] {
    struct stat st;
    return stat(log.c_str(), &st) == 0 ? st.st_size : 0;
  };
  // A real import held still at a write of its own after its first save,
  // then killed: its saves are in the log alone.
  bool killed = false;
  for (int n = 1; n <= 40 && !killed; ++n) {
    const pid_t pid = Start(install_.korvel(),
                            {Db(), "", "IMP", Device(), Exchange(), work_.File("out.json"), ""},
                            {{"KORVEL_IO_FAIL", "write:" + std::to_string(n) + ":SIGSTOP"},
                             {"KORVEL_HISTORY", ""}},
                            work_.path());
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, WUNTRACED), pid);
    if (!WIFSTOPPED(status)) continue;
    if (log_size() > 0) {
      kill(pid, SIGKILL);
      killed = true;
    } else {
      kill(pid, SIGCONT);
    }
    Wait(pid);
    if (!killed) MakeDatabase(kDatabase);
  }
  ASSERT_TRUE(killed) << "no write of the import after a save";
  const Snapshot before = Take(db_dir_.path());
  RunResult r = Check({Device(), Db()});
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  const Snapshot after = Take(db_dir_.path());
  ASSERT_EQ(after.count("host.db"), 1u);
  EXPECT_EQ(after.at("host.db"), before.at("host.db"));
  EXPECT_GT(log_size(), 0);
}
#endif

#ifndef _WIN32  // a carriage return in a file name
// A carriage return in a path reaches no person raw: it is a line break in
// the report, as in the host's messages.
TEST_F(CheckTest, PathsWithACarriageReturnAreShownWithoutIt) {
  const std::string db = db_dir_.File("cr\rhost.db");
  ASSERT_EQ(rename(Db().c_str(), db.c_str()), 0);
  const std::string exchange = db_dir_.File("ex\rchange/");
  ASSERT_EQ(mkdir(exchange.c_str(), 0700), 0);
  const std::string device = work_.File("dev\rice.json");
  WriteFile(device, R"({"DBINFO":{"DBID":"4711"},"SLIPS":[{"UserID":1,"ClientID":2,"ActivityID":3}]})");
  RunResult r = Check({device, db, exchange});
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_EQ(r.out.find('\r'), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("device document: " + work_.File("dev\nice.json") + "\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("database: " + db_dir_.File("cr\nhost.db") + "\n"), std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("exchange folder: " + db_dir_.File("ex\nchange/") + "\n"),
            std::string::npos)
      << r.out;
}
#endif

TEST_F(CheckTest, AWrongCommandLineIsAnError) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{}, {"a", "b", "c", "d"}}) {
    RunResult r = Check(args);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.err.find("usage: korvel --check"), std::string::npos) << r.err;
  }
}

}  // namespace
}  // namespace korvel::test
