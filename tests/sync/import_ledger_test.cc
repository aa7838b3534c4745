// Exactly-once import through the korvel program: a device document sent
// again after any failure (a host error while saving, a failed export after
// the import, a kill) stores each entry once, and the counts report every
// entry of the document that is in the host.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "sync/import_ledger.h"
#include "tests/support/sandbox.h"

namespace korvel::test {
namespace {

namespace fs = std::filesystem;

// A document of `slips` slips and `timers` timers; Desc "<tag><k>" and
// "t<k>" (so every entry is its own) unless `twin` names an entry that is
// sent twice, right after itself.
std::string Document(const std::string& dbid, int slips, int timers, int twin = -1,
                     const std::string& tag = "s") {
  std::string doc = R"({"DBINFO":{"DBID":")" + dbid + R"("},"SLIPS":[)";
  auto add = [&doc](const std::string& entry) { doc += entry + ","; };
  for (int k = 1; k <= slips; ++k) {
    const std::string slip = R"({"UserID":1,"ClientID":2,"ActivityID":3,"Time":)" +
                             std::to_string(60 * k) + R"(,"Desc":")" + tag + std::to_string(k) +
                             R"(","Rate":1.5})";
    add(slip);
    if (k == twin) add(slip);
  }
  for (int k = 1; k <= timers; ++k) {
    add(R"({"UserID":1,"ActivityID":3,"Desc":"t)" + std::to_string(k) + R"("})");
  }
  doc.back() = ']';
  return doc + "}";
}

class ImportLedgerTest : public ::testing::Test {
 protected:
  void SetUp() override { MakeDatabase(Db(), "12345"); }

  void MakeDatabase(const std::string& db, const std::string& id) {
    for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(db + suffix);
    fs::remove(fs::path(db).parent_path() / "ABBREV.DB");
    WriteFile(work_.File("fixture.json"), R"({"uniqueId": )" + id + "}");
    RunResult made = test::Run(install_.hostdb_tool(), {"create", db, work_.File("fixture.json")});
    ASSERT_EQ(made.exit_code, 0) << made.err;
  }
  std::string Db() const { return work_.File("host.db"); }
  std::string Exchange() const { return work_.File("exchange/"); }
  std::string Ledger() const { return Exchange() + "importledger.txt"; }

  RunResult Korvel(const std::string& document, const std::string& jobs = "IMP",
                   const EnvList& env = {}, const std::string& db = "",
                   const std::string& exchange = "") {
    const std::string folder = exchange.empty() ? Exchange() : exchange;
    fs::create_directories(folder);
    WriteFile(work_.File("device.json"), document);
    fs::remove(folder + "msgstovantro.json");
    fs::remove(folder + "createmsg.txt");
    return test::Run(install_.korvel(),
                     {db.empty() ? Db() : db, "", jobs, work_.File("device.json"), folder,
                      work_.File("out.json"), ""},
                     env, {}, work_.path());
  }

  // The stored records of a table as dumped, without the record id and the
  // timer's name (which holds the moment of its run), sorted.
  std::vector<std::string> Stored(int table, const std::string& db = "") {
    RunResult r = test::Run(install_.hostdb_tool(),
                            {"dump", db.empty() ? Db() : db, std::to_string(table)});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    std::vector<std::string> records;
    static const std::regex kVarying(R"("1":\d+,|"100":"[^"]*",)");
    size_t start = 0;
    while (start < r.out.size()) {
      size_t end = r.out.find('\n', start);
      records.push_back(std::regex_replace(r.out.substr(start, end - start), kVarying, ""));
      start = end + 1;
    }
    std::sort(records.begin(), records.end());
    return records;
  }

  // The ledger's lines that stand for stored entries or a run (none once a
  // run reported "Success" for every database that used it).
  std::string EntryLines() {
    if (!Exists(Ledger())) return "";
    static const std::regex kEntry("(stored|run|intent|saved|unsaved) [^\n]*\n");
    std::string lines;
    const std::string text = ReadFile(Ledger());
    for (auto it = std::sregex_iterator(text.begin(), text.end(), kEntry);
         it != std::sregex_iterator(); ++it) {
      lines += it->str();
    }
    return lines;
  }

  // How often each Desc stands among the stored slips.
  std::map<std::string, int> SlipsByDesc(const std::string& db = "") {
    std::map<std::string, int> times;
    static const std::regex kDesc(R"re("1014":"([^"]*)")re");
    for (const std::string& record : Stored(60, db)) {
      std::smatch m;
      if (std::regex_search(record, m, kDesc)) ++times[m[1]];
    }
    return times;
  }

  std::string Counts(const std::string& exchange = "") {
    return ReadFile((exchange.empty() ? Exchange() : exchange) + "createmsg.txt");
  }

  Install install_;
  TempDir work_;
};

// A host error at every save of a ten-entry import (one entry sent twice),
// then a clean retry: each entry is stored once, all of them are reported,
// and the ledger is gone with the success.
TEST_F(ImportLedgerTest, ARetryAfterAFailedSaveStoresEachEntryOnce) {
  const std::string doc = Document("12345", 7, 2, /*twin=*/4);  // 8 slips, 2 timers
  ASSERT_EQ(Korvel(doc).exit_code, 0);
  const std::vector<std::string> slips = Stored(60);
  const std::vector<std::string> timers = Stored(172);
  ASSERT_EQ(slips.size(), 8u);
  ASSERT_EQ(timers.size(), 2u);

  for (int n = 1; n <= 10; ++n) {
    SCOPED_TRACE("DB_SaveRecord:" + std::to_string(n));
    MakeDatabase(Db(), "12345");
    RunResult failed = Korvel(doc, "IMP", {{"HOSTDB_FAIL", "DB_SaveRecord:" + std::to_string(n)}});
    ASSERT_EQ(failed.exit_code, 1) << failed.err;
    EXPECT_EQ(Stored(60).size() + Stored(172).size(), static_cast<size_t>(n - 1));
    EXPECT_TRUE(Exists(Ledger()));
    RunResult retry = Korvel(doc);
    ASSERT_EQ(retry.exit_code, 0) << retry.err;
    EXPECT_EQ(Stored(60), slips);
    EXPECT_EQ(Stored(172), timers);
    EXPECT_EQ(Counts(), "8\r\n2\r\n");
    EXPECT_EQ(EntryLines(), "");
  }
}

// "IMP EXP" whose export fails has stored the import already; its retry
// stores nothing again and reports every entry.
TEST_F(ImportLedgerTest, ARetryAfterAFailedExportStoresNothingAgain) {
  const std::string doc = Document("12345", 5, 1);
  RunResult failed = Korvel(doc, "IMP EXP", {{"HOSTDB_FAIL", "DB_HostTerminology:1"}});
  ASSERT_EQ(failed.exit_code, 1) << failed.err;
  EXPECT_FALSE(Exists(Exchange() + "msgstovantro.json"));
  ASSERT_EQ(Stored(60).size(), 5u);
  RunResult retry = Korvel(doc, "IMP EXP");
  ASSERT_EQ(retry.exit_code, 0) << retry.err;
  EXPECT_EQ(Stored(60).size(), 5u);
  EXPECT_EQ(Stored(172).size(), 1u);
  EXPECT_EQ(ReadFile(Exchange() + "msgstovantro.json"),
            R"({"MSGS":{"MSG":"Success","NUMSLIPS":"5","NUMTIMERS":"1"}})");

  // After a success the device sends new entries: the same document again
  // is stored again.
  ASSERT_EQ(Korvel(doc, "IMP EXP").exit_code, 0);
  EXPECT_EQ(Stored(60).size(), 10u);
  EXPECT_EQ(Counts(), "5\r\n1\r\n");
}

// An export document that cannot be written stops "IMP EXP" before the
// first record is saved.
TEST_F(ImportLedgerTest, AnExportDocumentThatCannotBeWrittenStopsTheImportFirst) {
  fs::create_directories(Exchange());
  WriteFile(work_.File("device.json"), Document("12345", 2, 0));
  RunResult r = test::Run(install_.korvel(),
                          {Db(), "", "IMP EXP", work_.File("device.json"), Exchange(),
                           work_.File("missing/out.json"), ""});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("the export document cannot be written"), std::string::npos) << r.err;
  EXPECT_EQ(Stored(60).size(), 0u);
  EXPECT_FALSE(Exists(Exchange() + "msgstovantro.json"));
}

// Two databases through one exchange folder, and one database through two
// folders: each part of a ledger and each ledger keeps to itself.
TEST_F(ImportLedgerTest, DatabasesAndFoldersDoNotDisturbEachOther) {
  const std::string other_db = work_.File("o/other.db");
  fs::create_directories(work_.File("o"));
  MakeDatabase(other_db, "777");
  const std::string second_folder = work_.File("second/");

  // 12345 fails after two of its five slips.
  ASSERT_EQ(Korvel(Document("12345", 5, 0), "IMP", {{"HOSTDB_FAIL", "DB_SaveRecord:3"}}).exit_code,
            1);
  // The other database, through the same folder, with the same entries.
  ASSERT_EQ(Korvel(Document("777", 5, 0), "IMP", {}, other_db).exit_code, 0);
  EXPECT_EQ(Stored(60, other_db).size(), 5u);
  // 12345 through a second folder: another device's entries.
  ASSERT_EQ(Korvel(Document("12345", 1, 0), "IMP", {}, "", second_folder).exit_code, 0);
  EXPECT_EQ(Counts(second_folder), "1\r\n0\r\n");
  EXPECT_EQ(Stored(60).size(), 3u);

  // The retry of the first: its part of the ledger survived the others.
  RunResult retry = Korvel(Document("12345", 5, 0));
  ASSERT_EQ(retry.exit_code, 0) << retry.err;
  EXPECT_EQ(Stored(60).size(), 6u);  // five once each, and the second folder's one
  EXPECT_EQ(Counts(), "5\r\n0\r\n");
  EXPECT_EQ(EntryLines(), "");
}

// A run that died after a save and before its note (the ledger's notes lost,
// as after a power failure, or a boot id that is not this machine's): the
// records are compared with the entries and nothing is stored twice.
TEST_F(ImportLedgerTest, SavesWithoutTheirNotesAreFoundInTheHost) {
  const std::string doc = Document("12345", 6, 2, /*twin=*/2);
  ASSERT_EQ(Korvel(doc, "IMP", {{"HOSTDB_FAIL", "DB_SaveRecord:6"}}).exit_code, 1);
  const std::string noted = ReadFile(Ledger());
  ASSERT_TRUE(std::regex_search(noted, std::regex("\nsaved 5 \\d+\n"))) << noted;

  const std::regex boot("run [0-9a-f-]+ ");
  const std::string other_boot = "run 00000000-0000-0000-0000-000000000000 ";
  const std::regex notes("(un)?saved \\d+\n");
  struct Case {
    const char* name;
    std::function<std::string(const std::string&)> change;
  } cases[] = {
      {"another boot", [&](const std::string& t) { return std::regex_replace(t, boot, other_boot); }},
      // A power failure: the notes were never synced, and the machine starts anew.
      {"notes lost",
       [&](const std::string& t) {
         return std::regex_replace(std::regex_replace(t, notes, ""), boot, other_boot);
       }},
      // A kill between the fifth save and its note.
      {"last note lost",
       [&](const std::string& t) { return std::regex_replace(t, std::regex("saved 5 \\d+\n"), ""); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MakeDatabase(Db(), "12345");
    ASSERT_EQ(Korvel(doc, "IMP", {{"HOSTDB_FAIL", "DB_SaveRecord:6"}}).exit_code, 1);
    WriteFile(Ledger(), c.change(ReadFile(Ledger())));
    RunResult retry = Korvel(doc);
    ASSERT_EQ(retry.exit_code, 0) << retry.err;
    EXPECT_EQ(Stored(60).size(), 7u);
    EXPECT_EQ(Stored(172).size(), 2u);
    EXPECT_EQ(Counts(), "7\r\n2\r\n");
  }
}

// A ledger that cannot be read is an error that stores nothing: ignoring it
// could store entries twice.
TEST_F(ImportLedgerTest, ALedgerThatCannotBeReadStopsTheImport) {
  const std::string doc = Document("12345", 2, 0);
  struct Case {
    const char* name;
    const char* text;  // nullptr: a folder stands at the ledger's path
    const char* message;
  } cases[] = {
      {"not a ledger", "hello\n", "is damaged: line 1 is not"},
      {"a stray line", "korvel import ledger 1\ndatabase 12345\nsaved 1\n", "is damaged: line 3"},
      {"intents cut", "korvel import ledger 1\ndatabase 12345\nrun - 0 0 2\nintent S "
                      "0123456789abcdef0123456789abcdef\n", "ends before the last run's intents"},
      {"no line end", "korvel", "its first line is not complete"},
      // Past the cap of entries it keeps, and an import that would pass it.
      {"too many", "korvel import ledger 1\ndatabase 1\nstored S "
                   "0123456789abcdef0123456789abcdef 1000001\n", "holds more than 1000000 entries"},
      {"would be too many", "korvel import ledger 1\ndatabase 777\nstored S "
                            "0123456789abcdef0123456789abcdef 999999\n",
       "would leave more than 1000000 entries"},
      {"a folder", nullptr, "not a regular file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(Ledger());
    fs::create_directories(Exchange());
    if (c.text != nullptr) {
      WriteFile(Ledger(), c.text);
    } else {
      fs::create_directories(Ledger());
    }
    RunResult r = Korvel(doc);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.err.find(Ledger()), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_EQ(Stored(60).size(), 0u);
    EXPECT_FALSE(Exists(Exchange() + "msgstovantro.json"));
    if (c.text != nullptr) {
      EXPECT_EQ(ReadFile(Ledger()), c.text);
    }
  }
}

// The host's tables are opened and counted before the entries are read: a
// host error there is the job's error, with error.txt, even when an entry
// cannot be read; the timers table's error is written and passed over.
TEST_F(ImportLedgerTest, HostErrorsComeBeforeTheEntriesAreRead) {
  const std::string bad = R"({"DBINFO":{},"SLIPS":[{"UserID":null}]})";
  struct Case {
    const char* fail;
    const char* message;
  } cases[] = {
      {"DB_GetTable:1", "injected failure"},
      {"DB_GetNumRecords:1", "injected failure"},
      {"DB_GetTable:2", "SLIPS entry 1, \"UserID\""},  // the timers table: passed over
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fail);
    fs::remove(install_.File("error.txt"));
    RunResult r = Korvel(bad, "IMP", {{"HOSTDB_FAIL", c.fail}});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    ASSERT_TRUE(Exists(install_.File("error.txt")));
    EXPECT_NE(ReadFile(install_.File("error.txt")).find("injected failure"), std::string::npos);
  }
}

// SIGKILL at random moments of a 20,000-entry import, each kill followed by
// a retry of the same document: in the end every entry is stored once.
TEST_F(ImportLedgerTest, KillsAtRandomMomentsNeverDoubleAnEntry) {
  constexpr int kEntries = 20000;
  const std::string doc = Document("12345", kEntries, 0);
  fs::create_directories(Exchange());
  WriteFile(work_.File("device.json"), doc);
  const std::vector<std::string> args = {Db(), "", "IMP", work_.File("device.json"), Exchange(),
                                         "", ""};
  // How long a whole import of the document takes here, on a database of
  // its own: the kills fall within that time.
  const std::string scratch = work_.File("scratch/host.db");
  fs::create_directories(work_.File("scratch"));
  MakeDatabase(scratch, "12345");
  const auto begin = std::chrono::steady_clock::now();
  ASSERT_EQ(Korvel(doc, "IMP", {}, scratch, work_.File("scratch/")).exit_code, 0);
  const auto whole = std::chrono::duration_cast<std::chrono::microseconds>(
                         std::chrono::steady_clock::now() - begin).count();

  fs::remove(Exchange() + "msgstovantro.json");
  std::mt19937 random(2026);
  std::uniform_int_distribution<int64_t> moment(0, whole);
  int kills = 0;
  bool finished = false;
  for (int attempt = 0; attempt < 30; ++attempt) {
    pid_t pid = Start(install_.korvel(), args, {}, work_.path());
    ASSERT_GT(pid, 0);
    std::this_thread::sleep_for(std::chrono::microseconds(moment(random)));
    Kill(pid);
    const int status = Wait(pid);
    if (status == kKilled) ++kills;
    if (status != kKilled) {
      ASSERT_EQ(status, 0);
    }
    // A run that wrote "Success" has told the device that its entries
    // arrived, even when the kill came just after: the device would send new
    // entries next, not these.
    if (Exists(Exchange() + "msgstovantro.json")) {
      finished = true;
      break;
    }
  }
  EXPECT_GT(kills, 0);
  if (!finished) {
    RunResult last = Korvel(doc);
    ASSERT_EQ(last.exit_code, 0) << last.err;
  }
  EXPECT_EQ(Counts(), std::to_string(kEntries) + "\r\n0\r\n");
  const std::vector<std::string> stored = Stored(60);
  std::map<std::string, int> times;
  static const std::regex kDesc(R"re("1014":"(s\d+)")re");
  for (const std::string& record : stored) {
    std::smatch m;
    ASSERT_TRUE(std::regex_search(record, m, kDesc)) << record;
    ++times[m[1]];
  }
  EXPECT_EQ(times.size(), static_cast<size_t>(kEntries));
  for (const auto& [desc, n] : times) EXPECT_EQ(n, 1) << desc << " after " << kills << " kills";
}

// An entry counts as stored only while the host holds it: the database put
// back from a copy taken before a failed import, then enough new slips of
// the office to bring the table past the count the ledger saw; the retry
// stores what the host lost. Also from a ledger of the first format.
TEST_F(ImportLedgerTest, EntriesTheHostLostAreStoredAgain) {
  const std::string doc = Document("12345", 10, 0);
  const std::string office = Document("12345", 12, 0, -1, "office");
  struct Case {
    const char* name;
    std::function<std::string(const std::string&)> change;
  } cases[] = {
      {"this format", [](const std::string& t) { return t; }},
      {"the first format",
       [](const std::string& t) {
         std::string v1 = std::regex_replace(t, std::regex("ledger 3\n"), "ledger 1\n");
         return std::regex_replace(v1, std::regex("(saved \\d+) \\d+\n"), "$1\n");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(Ledger());
    MakeDatabase(Db(), "12345");
    ASSERT_EQ(Korvel(doc, "IMP", {{"HOSTDB_FAIL", "DB_SaveRecord:9"}}).exit_code, 1);
    ASSERT_EQ(Stored(60).size(), 8u);
    WriteFile(Ledger(), c.change(ReadFile(Ledger())));
    MakeDatabase(Db(), "12345");  // the copy from before the import
    ASSERT_EQ(Korvel(office, "IMP", {}, "", work_.File("office/")).exit_code, 0);
    RunResult retry = Korvel(doc);
    ASSERT_EQ(retry.exit_code, 0) << retry.err;
    EXPECT_EQ(Counts(), "10\r\n0\r\n");
    const std::map<std::string, int> times = SlipsByDesc();
    EXPECT_EQ(times.size(), 22u);
    for (const auto& [desc, n] : times) EXPECT_EQ(n, 1) << desc;
  }
  // The positions the ledger keeps hold other slips after the put-back, yet
  // the host still holds the entries elsewhere: found, not stored again.
  fs::remove(Ledger());
  MakeDatabase(Db(), "12345");
  ASSERT_EQ(Korvel(doc, "IMP", {{"HOSTDB_FAIL", "DB_SaveRecord:9"}}).exit_code, 1);
  const std::string ledger = ReadFile(Ledger());
  MakeDatabase(Db(), "12345");
  ASSERT_EQ(Korvel(office, "IMP", {}, "", work_.File("office/")).exit_code, 0);
  ASSERT_EQ(Korvel(Document("12345", 8, 0), "IMP", {}, "", work_.File("again/")).exit_code, 0);
  WriteFile(Ledger(), ledger);
  ASSERT_EQ(Korvel(doc).exit_code, 0);
  EXPECT_EQ(Counts(), "10\r\n0\r\n");
  EXPECT_EQ(Stored(60).size(), 22u);
}

// The same synchronisation started twice (a double click): both runs wait
// for the ledger; the one that goes second started before the first one's
// "Success" and stores nothing, reporting the same counts. A run started
// after that report stores the document again: the device sent new entries.
TEST_F(ImportLedgerTest, ARunStartedBeforeTheSameDocumentsSuccessStoresNothing) {
  const std::string doc = Document("12345", 6, 2, /*twin=*/3);
  fs::create_directories(Exchange());
  WriteFile(work_.File("device.json"), doc);
  const std::vector<std::string> args = {Db(), "", "IMP", work_.File("device.json"), Exchange(),
                                         "", ""};
  {
    HeldLock busy(Exchange() + "importledger.lck");
    const pid_t first = Start(install_.korvel(), args, {}, work_.path());
    const pid_t second = Start(install_.korvel(), args, {}, work_.path());
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    busy.Release();
    EXPECT_EQ(Wait(first), 0);
    EXPECT_EQ(Wait(second), 0);
  }
  EXPECT_EQ(Counts(), "7\r\n2\r\n");
  EXPECT_EQ(Stored(60).size(), 7u);
  EXPECT_EQ(Stored(172).size(), 2u);
  EXPECT_EQ(EntryLines(), "");

  RunResult later = Korvel(doc);
  ASSERT_EQ(later.exit_code, 0) << later.err;
  EXPECT_EQ(Counts(), "7\r\n2\r\n");
  EXPECT_EQ(Stored(60).size(), 14u);
  EXPECT_EQ(Stored(172).size(), 4u);
}

// Only a run that imported a document and reports "Success" drops the
// database's part: an export alone leaves the ledger alone, also when it is
// busy or damaged, and the retry of the failed import stores each entry once.
TEST_F(ImportLedgerTest, ARunWithoutAnImportLeavesTheLedgerAlone) {
  const std::string doc = Document("12345", 5, 0);
  ASSERT_EQ(Korvel(doc, "IMP", {{"HOSTDB_FAIL", "DB_SaveRecord:3"}}).exit_code, 1);
  const std::string left = ReadFile(Ledger());
  struct Case {
    const char* name;
    const char* text;  // written over the ledger first, unless nullptr
    bool busy;
  } cases[] = {
      {"after a failed import", nullptr, false},
      {"busy", nullptr, true},
      {"damaged", "korvel import ledger 3\ngarbage\n", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(Ledger(), c.text != nullptr ? c.text : left);
    std::optional<HeldLock> busy;
    if (c.busy) busy.emplace(Exchange() + "importledger.lck");
    fs::remove(work_.File("out.json"));
    RunResult r = Korvel(doc, "EXP", {{"KORVEL_LOCK_WAIT", "0.2"}});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(Exists(work_.File("out.json")));
    EXPECT_EQ(Counts(), "0\r\n0\r\n");
    EXPECT_EQ(ReadFile(Ledger()), c.text != nullptr ? c.text : left);
  }
  WriteFile(Ledger(), left);
  RunResult retry = Korvel(doc);
  ASSERT_EQ(retry.exit_code, 0) << retry.err;
  EXPECT_EQ(Counts(), "5\r\n0\r\n");
  EXPECT_EQ(Stored(60).size(), 5u);
}

// The database's unique id is read once, by the import: the part its
// success drops is the one the import used, and a host error reading it
// ends the job with nothing stored.
TEST_F(ImportLedgerTest, TheDatabaseIdIsReadOnceAndItsErrorEndsTheJob) {
  const std::string doc = Document("12345", 5, 0);
  RunResult failed = Korvel(doc, "IMP", {{"HOSTDB_FAIL", "DB_GetDatabaseUniqueID:1"}});
  EXPECT_EQ(failed.exit_code, 1);
  EXPECT_NE(failed.err.find("injected failure"), std::string::npos) << failed.err;
  EXPECT_EQ(Stored(60).size(), 0u);
  EXPECT_FALSE(Exists(Exchange() + "msgstovantro.json"));

  ASSERT_EQ(Korvel(doc, "IMP", {{"HOSTDB_FAIL", "DB_SaveRecord:3"}}).exit_code, 1);
  RunResult retry = Korvel(doc, "IMP", {{"HOSTDB_FAIL", "DB_GetDatabaseUniqueID:2"}});
  ASSERT_EQ(retry.exit_code, 0) << retry.err;
  EXPECT_EQ(Counts(), "5\r\n0\r\n");
  EXPECT_EQ(EntryLines(), "");
  // The device's next document holds five new entries that look the same.
  ASSERT_EQ(Korvel(doc).exit_code, 0);
  EXPECT_EQ(Stored(60).size(), 10u);
}

// The view of a ledger without its lock (for a dry run): the entries a
// retry would skip as stored, the ledger left as it was; and the reader's
// verdict on a text.
TEST_F(ImportLedgerTest, TheReadOnlyViewCountsWhatARetryWouldSkip) {
  ASSERT_EQ(Korvel(Document("12345", 5, 0), "IMP", {{"HOSTDB_FAIL", "DB_SaveRecord:3"}}).exit_code,
            1);
  const std::string text = ReadFile(Ledger());
  EXPECT_EQ(sync::ImportLedger::StoredEntries(Ledger(), "12345"), 2);
  EXPECT_EQ(sync::ImportLedger::StoredEntries(Ledger(), "777"), 0);
  EXPECT_EQ(sync::ImportLedger::StoredEntries(work_.File("none.txt"), "12345"), 0);
  EXPECT_EQ(ReadFile(Ledger()), text);
  EXPECT_EQ(sync::ImportLedger::TextProblem(text), "");
  EXPECT_EQ(sync::ImportLedger::TextProblem(""), "it is empty");
  EXPECT_EQ(sync::ImportLedger::TextProblem("korvel import ledger 3\nstored\n"),
            "line 2: no database line before it");
}

// Two runs of one document started up to 0.1 s apart, many rounds: after
// each round the host holds every entry of the document exactly once,
// unless the second run started after the first one's report of "Success"
// (read from the ledger), when it is the device's next synchronisation and
// holds each entry twice. KORVEL_STRESS_ROUNDS sets the number of rounds.
TEST_F(ImportLedgerTest, OverlappingRunsOfOneDocumentStoreEachEntryOnce) {
  const char* env_rounds = std::getenv("KORVEL_STRESS_ROUNDS");
  const int rounds = env_rounds != nullptr ? std::atoi(env_rounds) : 200;
  constexpr int kSlips = 300;  // an import that takes longer than the delay
  std::mt19937 random(1717);
  fs::create_directories(Exchange());
  const std::vector<std::string> args = {Db(), "", "IMP", work_.File("device.json"), Exchange(),
                                         "", ""};
  // The first report of the round's document: its digest is the last
  // report's (each round's document is its own).
  static const std::regex kReport(R"(reported ([0-9a-f]{32}) [0-9a-f-]+ (\d+) )");
  // Each round on a fresh copy of an empty database.
  const std::string empty = work_.File("empty/host.db");
  fs::create_directories(work_.File("empty"));
  MakeDatabase(empty, "12345");
  const auto fresh_database = [&] {
    for (const char* suffix : {"", "-wal", "-shm"}) {
      fs::remove(Db() + suffix);
      if (Exists(empty + suffix)) fs::copy_file(empty + suffix, Db() + suffix);
    }
  };
  // The second run starts up to 0.1 s after the first, but never later
  // than an undisturbed run takes: on a fast machine a run may end within
  // the 0.1 s, and then most rounds would not be two runs that meet.
  fresh_database();
  WriteFile(work_.File("device.json"), Document("12345", kSlips - 1, 0, 7, "timing-"));
  const auto timing_start = std::chrono::steady_clock::now();
  ASSERT_EQ(Wait(Start(install_.korvel(), args, {}, work_.path())), 0);
  const auto run_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::steady_clock::now() - timing_start).count();
  std::uniform_int_distribution<int> delay_ms(0, static_cast<int>(std::clamp<int64_t>(run_ms / 2, 1, 100)));
  fs::remove(Ledger());
  int met = 0;
  for (int round = 0; round < rounds; ++round) {
    const std::string where = "round " + std::to_string(round);
    const std::string tag = "r" + std::to_string(round) + "-";
    fresh_database();
    WriteFile(work_.File("device.json"), Document("12345", kSlips - 1, 0, 7, tag));
    const pid_t first = Start(install_.korvel(), args, {}, work_.path());
    std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms(random)));
    const int64_t second_started = platform::BootClockMicros();
    const pid_t second = Start(install_.korvel(), args, {}, work_.path());
    ASSERT_EQ(Wait(first), 0) << where;
    ASSERT_EQ(Wait(second), 0) << where;
    ASSERT_EQ(Counts(), std::to_string(kSlips) + "\r\n0\r\n") << where;
    const std::string ledger = ReadFile(Ledger());
    std::vector<std::pair<std::string, int64_t>> reports;
    for (auto it = std::sregex_iterator(ledger.begin(), ledger.end(), kReport);
         it != std::sregex_iterator(); ++it) {
      reports.emplace_back((*it)[1], std::stoll((*it)[2]));
    }
    ASSERT_FALSE(reports.empty()) << where << ledger;
    const int64_t reported = std::find_if(reports.begin(), reports.end(), [&](const auto& r) {
                               return r.first == reports.back().first;
                             })->second;
    // A run counts as started when its program was loaded, a little after
    // it was made here: made just before the report, it may yet count as
    // started after it (and store, the safe side). Made after the report,
    // it always stores.
    const bool started_before = second_started < reported - 50000;
    const bool started_after = second_started > reported;

    // The two runs met: the second was made before the first reported.
    met += second_started < reported ? 1 : 0;
    const std::map<std::string, int> times = SlipsByDesc();
    ASSERT_EQ(times.size(), static_cast<size_t>(kSlips - 1)) << where;
    const int stored = times.at(tag + "1");  // how often the document went in
    ASSERT_TRUE(started_before ? stored == 1 : started_after ? stored == 2 : stored <= 2)
        << where << ": stored " << stored << " times; made at " << second_started
        << ", reported at " << reported << "\n" << ledger;
    for (const auto& [desc, n] : times) {
      const int once = desc == tag + "7" ? 2 : 1;  // the entry sent twice
      ASSERT_EQ(n, stored * once) << where << ": " << desc;
    }
  }
  // The rounds must mostly be the case that matters: two runs that meet.
  EXPECT_GE(met, rounds / 2) << met << " of " << rounds << " rounds met";
}

// The moments after the commit of "Success": a run stopped at each file
// call from its commit to its end (the database closed, the history line,
// the end mark), then killed, then run again as the starting program does
// unless a run ends with 0. The retry stores nothing and reports the same
// counts: every entry is in the host once. A run killed before the end mark
// leaves it out; the next synchronisation of the same document after a run
// that ended stores it again.
TEST_F(ImportLedgerTest, KillsAfterTheCommitNeverDoubleAnEntry) {
  const std::string doc = Document("12345", 6, 2, /*twin=*/3);
  const EnvList history = {{"KORVEL_HISTORY", work_.File("state/history.jsonl")}};
  // How often a whole run calls each file entry.
  EnvList counting = history;
  counting.emplace_back("KORVEL_IO_COUNTS", work_.File("counts.txt"));
  ASSERT_EQ(Korvel(doc, "IMP", counting).exit_code, 0);
  std::vector<std::pair<std::string, int>> calls;
  {
    const std::string text = ReadFile(work_.File("counts.txt"));
    static const std::regex kLine(R"((\w+) (\d+)\n)");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), kLine);
         it != std::sregex_iterator(); ++it) {
      calls.emplace_back((*it)[1], std::stoi((*it)[2]));
    }
  }
  ASSERT_FALSE(calls.empty());
  fs::create_directories(Exchange());
  const std::vector<std::string> args = {Db(), "", "IMP", work_.File("device.json"), Exchange(),
                                         "", ""};
  int after_commit = 0;
  for (const auto& [name, count] : calls) {
    // From the last call back, while the stop comes after the commit.
    for (int n = count; n >= 1; --n) {
      const std::string where = name + ":" + std::to_string(n);
      MakeDatabase(Db(), "12345");
      fs::remove(Ledger());
      fs::remove(Exchange() + "msgstovantro.json");
      WriteFile(work_.File("device.json"), doc);
      EnvList env = history;
      env.emplace_back("KORVEL_IO_FAIL", where + ":SIGSTOP");
      const pid_t pid = Start(install_.korvel(), args, env, work_.path());
      ASSERT_GT(pid, 0);
      int status = 0;
      ASSERT_EQ(waitpid(pid, &status, WUNTRACED), pid) << where;
      if (!WIFSTOPPED(status)) {
        ASSERT_TRUE(WIFEXITED(status)) << where;
        continue;  // the call comes only in a run that is not stopped
      }
      const bool committed = Exists(Exchange() + "msgstovantro.json");
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      if (!committed) break;  // before the commit: swept elsewhere
      ++after_commit;
      RunResult retry = Korvel(doc, "IMP", history);
      ASSERT_EQ(retry.exit_code, 0) << where << retry.err;
      ASSERT_EQ(Counts(), "7\r\n2\r\n") << where;
      ASSERT_EQ(Stored(60).size(), 7u) << where;
      ASSERT_EQ(Stored(172).size(), 2u) << where;
      // The retry ended: the next synchronisation of the same entries is new.
      RunResult next = Korvel(doc, "IMP", history);
      ASSERT_EQ(next.exit_code, 0) << where << next.err;
      ASSERT_EQ(Stored(60).size(), 14u) << where;
    }
  }
  EXPECT_GT(after_commit, 5);
}

// A file size limit below the history's size: the history line cannot be
// added after the commit. The run ends with 0 and its outcome, with one
// warning.
TEST_F(ImportLedgerTest, AFileSizeLimitAfterTheCommitLeavesTheOutcome) {
  const std::string history = work_.File("state/history.jsonl");
  fs::create_directories(work_.File("state"));
  WriteFile(history, std::string(700 * 1024, 'x') + "\n");
  const std::string doc = Document("12345", 4, 0);
  fs::create_directories(Exchange());
  WriteFile(work_.File("device.json"), doc);
  RunResult r = test::Run("/bin/sh",
                          {"-c", "ulimit -f 600; exec \"$0\" \"$@\"", install_.korvel(), Db(), "",
                           "IMP", work_.File("device.json"), Exchange(), "", ""},
                          {{"KORVEL_HISTORY", history}}, {}, work_.path());
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(Counts(), "4\r\n0\r\n");
  EXPECT_NE(r.err.find("warning: the run was not added to the history"), std::string::npos)
      << r.err;
  EXPECT_EQ(Stored(60).size(), 4u);
}

// One document synchronised again and again, each run started after the
// last one ended: each is a new synchronisation and stores the entries.
TEST_F(ImportLedgerTest, BackToBackRoundsOfOneDocumentEachStore) {
  constexpr int kRounds = 200;
  const std::string doc = Document("12345", 2, 0);
  for (int round = 1; round <= kRounds; ++round) {
    RunResult r = Korvel(doc);
    ASSERT_EQ(r.exit_code, 0) << "round " << round << ": " << r.err;
  }
  const std::map<std::string, int> times = SlipsByDesc();
  ASSERT_EQ(times.size(), 2u);
  for (const auto& [desc, n] : times) EXPECT_EQ(n, kRounds) << desc;
}

// The wall clock set back an hour between two synchronisations of the
// same entries: the second one is new and stores them; a double start
// still stores once whatever the wall clock says.
TEST_F(ImportLedgerTest, AWallClockSetBackChangesNothing) {
  const std::string faketime = "/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1";
  if (!Exists(faketime)) GTEST_SKIP() << "no " << faketime << " (Debian's faketime)";
  const std::string doc = Document("12345", 3, 0);
  ASSERT_EQ(Korvel(doc).exit_code, 0);
  for (const char* offset : {"-1h", "+1h", "-25h"}) {
    SCOPED_TRACE(offset);
    const size_t before = Stored(60).size();
    RunResult r = Korvel(doc, "IMP",
                         {{"LD_PRELOAD", faketime},
                          {"FAKETIME", offset},
                          {"FAKETIME_DONT_FAKE_MONOTONIC", "1"}});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(Counts(), "3\r\n0\r\n");
    EXPECT_EQ(Stored(60).size(), before + 3);
  }
}

// A database put back from a copy that already holds an identical entry
// of an earlier synchronisation: the retry of the run that failed after
// saving its own copy of the entry stores it again, as that record is gone;
// the earlier run's record is not taken for it.
TEST_F(ImportLedgerTest, ARecordFromBeforeTheRunNeverStandsForItsEntry) {
  const std::string call = Document("12345", 1, 0, -1, "call");
  ASSERT_EQ(Korvel(call).exit_code, 0);
  CopyFile(Db(), work_.File("backup.db"));
  // The same call again and three other entries; the third save fails.
  std::string second = Document("12345", 3, 0, -1, "other");
  const std::string first_slip = call.substr(call.find('[') + 1, call.rfind(']') - call.find('[') - 1);
  second.insert(second.find('[') + 1, first_slip + ",");
  ASSERT_EQ(Korvel(second, "IMP", {{"HOSTDB_FAIL", "DB_SaveRecord:3"}}).exit_code, 1);
  ASSERT_EQ(Stored(60).size(), 3u);
  for (const char* suffix : {"-wal", "-shm"}) fs::remove(Db() + suffix);
  CopyFile(work_.File("backup.db"), Db());
  RunResult retry = Korvel(second);
  ASSERT_EQ(retry.exit_code, 0) << retry.err;
  EXPECT_EQ(Counts(), "4\r\n0\r\n");
  const std::map<std::string, int> times = SlipsByDesc();
  EXPECT_EQ(times.at("call1"), 2);
  EXPECT_EQ(Stored(60).size(), 5u);
}

// A constructed ledger (the host here cannot refuse to start a record): a
// run whose first 70 intents the host refused, then 30 saved, their notes
// lost. The retry finds all 30 and stores only the 70.
TEST_F(ImportLedgerTest, SavedRecordsAreFoundBehindAnyNumberOfRefusedIntents) {
  const std::string doc = Document("12345", 100, 0);
  ASSERT_EQ(Korvel(doc, "IMP", {{"HOSTDB_FAIL", "DB_SaveRecord:31"}}).exit_code, 1);
  ASSERT_EQ(Stored(60).size(), 30u);
  const std::string text = ReadFile(Ledger());
  std::vector<std::string> intents;
  static const std::regex kIntent("intent [^\n]*\n");
  for (auto it = std::sregex_iterator(text.begin(), text.end(), kIntent);
       it != std::sregex_iterator(); ++it) {
    intents.push_back(it->str());
  }
  ASSERT_EQ(intents.size(), 100u);
  // The unsaved 70 first, then the 30 saved; no notes.
  std::string ledger = text.substr(0, text.find("intent "));
  for (size_t i = 30; i < 100; ++i) ledger += intents[i];
  for (size_t i = 0; i < 30; ++i) ledger += intents[i];
  WriteFile(Ledger(), ledger);
  RunResult retry = Korvel(doc);
  ASSERT_EQ(retry.exit_code, 0) << retry.err;
  EXPECT_EQ(Counts(), "100\r\n0\r\n");
  const std::map<std::string, int> times = SlipsByDesc();
  EXPECT_EQ(times.size(), 100u);
  for (const auto& [desc, n] : times) EXPECT_EQ(n, 1) << desc;
}

// A stored record the office deleted (a gap in the table) holds no entry:
// the retry goes on, stores that entry again and each other once.
TEST_F(ImportLedgerTest, ARecordThatCannotBeReadHoldsNoEntry) {
  const std::string doc = Document("12345", 10, 0);
  ASSERT_EQ(Korvel(doc, "IMP", {{"HOSTDB_FAIL", "DB_SaveRecord:9"}}).exit_code, 1);
  RunResult gap = test::Run("/usr/bin/sqlite3", {Db(), "DELETE FROM t60 WHERE pos = 3"});
  ASSERT_EQ(gap.exit_code, 0) << gap.err;
  RunResult retry = Korvel(doc);
  ASSERT_EQ(retry.exit_code, 0) << retry.err;
  EXPECT_EQ(Counts(), "10\r\n0\r\n");
  const std::map<std::string, int> times = SlipsByDesc();
  EXPECT_EQ(times.size(), 10u);
  for (const auto& [desc, n] : times) EXPECT_EQ(n, 1) << desc;
}

// The office edits the text of the third stored slip between a failed run
// and its retry: the entry is still found as stored, with the notes,
// without them and after a restart of the machine (notes not trusted).
// Where nothing else of the run is left to tell an edit from another record
// (the put-back copy of EntriesTheHostLostAreStoredAgain), the entries are
// stored again and the history line counts them.
TEST_F(ImportLedgerTest, AnEntryTheOfficeEditedIsStillStored) {
  const std::string doc = Document("12345", 10, 0);
  struct Case {
    const char* name;
    std::function<std::string(const std::string&)> change;
  } cases[] = {
      {"with the notes", [](const std::string& t) { return t; }},
      {"without the notes",
       [](const std::string& t) { return std::regex_replace(t, std::regex("saved [^\n]*\n"), ""); }},
      {"after a restart",
       [](const std::string& t) {
         return std::regex_replace(t, std::regex("\nrun [^ ]+ "), "\nrun another-boot ");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(Ledger());
    MakeDatabase(Db(), "12345");
    ASSERT_EQ(Korvel(doc, "IMP", {{"HOSTDB_FAIL", "DB_SaveRecord:9"}}).exit_code, 1);
    WriteFile(Ledger(), c.change(ReadFile(Ledger())));
    RunResult edit = test::Run(
        "/usr/bin/sqlite3",
        {Db(), "UPDATE t60 SET data = CAST(replace(data, CAST('s3' AS BLOB), "
               "CAST('x3' AS BLOB)) AS BLOB) WHERE pos = 3"});
    ASSERT_EQ(edit.exit_code, 0) << edit.err;
    RunResult retry = Korvel(doc);
    ASSERT_EQ(retry.exit_code, 0) << retry.err;
    EXPECT_EQ(Counts(), "10\r\n0\r\n");
    const std::map<std::string, int> times = SlipsByDesc();
    EXPECT_EQ(times.count("s3"), 0u);
    EXPECT_EQ(times.size(), 10u);
    for (const auto& [desc, n] : times) EXPECT_EQ(n, 1) << desc;
  }
  // Every record of the run replaced by the office's after a put-back copy:
  // stored again, and counted.
  const std::string history = work_.File("state/history.jsonl");
  fs::remove(Ledger());
  MakeDatabase(Db(), "12345");
  ASSERT_EQ(Korvel(doc, "IMP", {{"HOSTDB_FAIL", "DB_SaveRecord:9"}}).exit_code, 1);
  MakeDatabase(Db(), "12345");
  ASSERT_EQ(Korvel(Document("12345", 12, 0, -1, "office"), "IMP", {}, "", work_.File("office/"))
                .exit_code, 0);
  ASSERT_EQ(Korvel(doc, "IMP", {{"KORVEL_HISTORY", history}}).exit_code, 0);
  EXPECT_EQ(Stored(60).size(), 22u);
  EXPECT_NE(ReadFile(history).find("\"entries_in_doubt\":8,"), std::string::npos)
      << ReadFile(history);
}

}  // namespace
}  // namespace korvel::test
