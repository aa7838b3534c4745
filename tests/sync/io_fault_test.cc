// Every failure of the file system that a run can meet, at every file system
// call it makes: KORVEL_IO_FAIL=NAME:N fails the N-th call of NAME, swept
// over N for each call that a clean run of the scenario makes (its count
// comes from KORVEL_IO_COUNTS). Each run must succeed with the clean run's
// files, or end with exit code 1 and a message, leaving:
//  - every document that existed before either as it was or as the clean run
//    wrote it (whole or not at all), and no temporary file;
//  - no "Success" message files that it did not have before, and the
//    message document and count file of one run or the other, never mixed;
//  - ABBREV.DB byte for byte the host's own (or, when the copy that puts it
//    back failed, with the marker standing, put back so by the next run);
//  - after an import that failed, an import ledger from which a clean retry
//    of the same document stores each entry once.
// Scenarios are a table; a new document of the run joins by adding its path
// to Documents().
#include <gtest/gtest.h>
#ifndef _WIN32
#include <unistd.h>
#endif

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <sstream>
#include <ostream>
#include <string>
#include <vector>

#include "tests/support/sandbox.h"

namespace korvel::test {
namespace {

namespace fs = std::filesystem;

struct Scenario {
  const char* name;
  const char* jobs;     // parameter 3
  bool second_file;     // parameter 7 names a second abbreviation file
  int clients;          // in the database: 1100 give an import-and-export
                        // two overflow files (500 clients a document)
  bool history = false; // the run keeps its history in a state folder yet
                        // to be made (the folder's making and the look at
                        // whether the program's folder can be written)
};

// How test names and failures show a scenario.
void PrintTo(const Scenario& scenario, std::ostream* os) { *os << scenario.name; }

// Every scenario ends with the message files; "Import" reaches them by the
// report of a job without an export.
const Scenario kScenarios[] = {
    {"Export", "EXP", false, 10},
    {"ImportAndExportWithOverflowFiles", "IMP EXP", false, 1100},
    {"Import", "IMP", false, 10},
    {"AbbreviationSwap", "EXP", true, 10},
    {"ExportWithHistory", "EXP", false, 10, true},
};

constexpr char kDevice[] =
    R"({"DBINFO":{},"SLIPS":[{"UserID":1,"ClientID":2,"ActivityID":3},{"UserID":1}]})";

// A folder for the files of the sweep's runs: in memory where the machine
// has a shared-memory file system, since the sweep makes hundreds of runs and
// each synced write would otherwise wait for the disk. The programs stay in
// the ordinary temporary folder (shared memory may forbid running them).
std::unique_ptr<TempDir> MemoryTempDir() {
#ifndef _WIN32
  if (access("/dev/shm", W_OK | X_OK) != 0) return std::make_unique<TempDir>();
  ScopedEnv tmpdir("TMPDIR", "/dev/shm");
#endif
  return std::make_unique<TempDir>();
}

class IoFaultTest : public ::testing::TestWithParam<Scenario> {
 protected:
  static std::string HostdbTool() { return BinDir() + ProgramFile("korvel-hostdb"); }
  static void SetUpTestSuite() {
    pristine_ = MemoryTempDir().release();
    RunResult r;
    for (int clients : {10, 1100}) {
      const std::string folder = pristine_->File("db" + std::to_string(clients));
      fs::create_directories(folder);
      r = test::Run(HostdbTool(),
                    {"sample", folder + "/host.db", "--clients", std::to_string(clients),
                     "--users", "2", "--activities", "2", "--expenses", "1", "--references",
                     "2", "--abbreviations", "2", "--seed", "7"});
      ASSERT_EQ(r.exit_code, 0) << r.err;
    }
    WriteFile(pristine_->File("second.json"), R"({"abbreviations":[{"10":"x1","11":"two"}]})");
    r = test::Run(HostdbTool(),
                  {"abbrev", pristine_->File("second.db"), pristine_->File("second.json")});
    ASSERT_EQ(r.exit_code, 0) << r.err;
  }
  static void TearDownTestSuite() {
    delete pristine_;
    pristine_ = nullptr;
  }

  std::string Db() const { return work_.File("db/host.db"); }
  std::string HostAbbrev() const { return work_.File("db/ABBREV.DB"); }
  std::string Exchange() const { return work_.File("exchange/"); }

  // The files of the run that a peer reads, beside the database.
  std::vector<std::string> Documents() const {
    return {work_.File("out.json"), Exchange() + "clientstovantro1.json",
            Exchange() + "clientstovantro2.json", Exchange() + "msgstovantro.json",
            Exchange() + "createmsg.txt"};
  }
  std::vector<std::string> Folders() const {
    return {work_.path(), Exchange(), work_.File("db/")};
  }

  // The state before each run: the pristine database and the documents of
  // an earlier synchronisation.
  void Reset() {
    fs::remove_all(work_.File("state"));
    fs::remove_all(work_.File("db"));
    fs::remove_all(Exchange());
    fs::create_directories(Exchange());
    fs::create_directories(work_.File("mend"));
    fs::copy(pristine_->File("db" + std::to_string(GetParam().clients)), work_.File("db"));
    WriteFile(work_.File("device.json"), kDevice);
    for (const std::string& doc : Documents()) WriteFile(doc, "before: " + doc);
  }

  RunResult Korvel(const Scenario& s, EnvList env, bool with_second_file) {
    if (s.history) env.emplace_back("XDG_STATE_HOME", work_.File("state/"));
    return test::Run(install_.korvel(),
                     {Db(), "", s.jobs, work_.File("device.json"), Exchange(),
                      work_.File("out.json"), with_second_file ? pristine_->File("second.db") : ""},
                     env, {}, work_.path());
  }

  size_t Records(int table) const {
    RunResult r = test::Run(HostdbTool(), {"dump", Db(), std::to_string(table)});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    return static_cast<size_t>(std::count(r.out.begin(), r.out.end(), '\n'));
  }

  static std::string ContentOf(const std::string& path) {
    return Exists(path) ? ReadFile(path) : "(missing)";
  }
  std::map<std::string, std::string> Contents() const {
    std::map<std::string, std::string> contents;
    for (const std::string& doc : Documents()) contents[doc] = ContentOf(doc);
    return contents;
  }

  std::vector<std::string> TemporaryFiles() const {
    std::vector<std::string> found;
    for (const std::string& folder : Folders()) {
      for (const std::string& name : FilesIn(folder, ".korvel-")) {
        found.push_back(folder + name);
      }
    }
    return found;
  }

  static TempDir* pristine_;
  Install install_;
  std::unique_ptr<TempDir> work_dir_ = MemoryTempDir();
  const TempDir& work_ = *work_dir_;
};

TempDir* IoFaultTest::pristine_ = nullptr;

TEST_P(IoFaultTest, EveryFailureEndsCleanly) {
  const Scenario& s = GetParam();

  // The clean run: what each document becomes, and how often each call is
  // made. For the swap, also what a run that reads only the host's own
  // abbreviations writes (a copy that fails before the swap skips the
  // second file, as a full disk does).
  Reset();
  const std::string host_abbrev = ReadFile(HostAbbrev());
  RunResult clean = Korvel(s, {{"KORVEL_IO_COUNTS", work_.File("counts")}}, s.second_file);
  ASSERT_EQ(clean.exit_code, 0) << clean.err;
  const std::map<std::string, std::string> after = Contents();
  std::map<std::string, uint64_t> counts;
  std::istringstream lines(ReadFile(work_.File("counts")));
  for (std::string name; lines >> name;) lines >> counts[name];
  if (s.history) {
    // The calls that only the history's folder meets are in the sweep.
    EXPECT_GT(counts["mkdir"], 0u);
    EXPECT_GT(counts["access"], 0u);
  }
  std::map<std::string, std::string> after_host_only = after;
  if (s.second_file) {
    Reset();
    ASSERT_EQ(Korvel(s, {}, false).exit_code, 0);
    after_host_only = Contents();
  }
  const std::string success = R"({"MSGS":{"MSG":"Success")";

  for (const auto& [call, count] : counts) {
    for (uint64_t n = 1; n <= count; ++n) {
      const std::string fault = call + ":" + std::to_string(n);
      Reset();
      const std::map<std::string, std::string> before = Contents();
      RunResult r = Korvel(s, {{"KORVEL_IO_FAIL", fault}}, s.second_file);
      SCOPED_TRACE(std::string(s.name) + " with " + fault + ": " + r.err);
      ASSERT_TRUE(r.exit_code == 0 || r.exit_code == 1);
      const std::map<std::string, std::string> now = Contents();
      if (r.exit_code == 0) {
        EXPECT_TRUE(now == after || now == after_host_only);
      } else {
        EXPECT_NE(r.err.find("korvel: error: "), std::string::npos);
        for (const std::string& doc : Documents()) {
          const bool message_file = doc.find("msgstovantro") != std::string::npos ||
                                    doc.find("createmsg") != std::string::npos;
          if (message_file) continue;
          EXPECT_TRUE(now.at(doc) == before.at(doc) || now.at(doc) == after.at(doc) ||
                      now.at(doc) == after_host_only.at(doc))
              << doc;
        }
        // The previous run's pair went first: a run that fails leaves no
        // outcome, unless the removal itself failed.
        for (const char* name : {"msgstovantro.json", "createmsg.txt"}) {
          const std::string& message = now.at(Exchange() + name);
          EXPECT_EQ(message.rfind(success, 0), std::string::npos) << message;
          EXPECT_TRUE(message == "(missing)" || message == before.at(Exchange() + name))
              << message;
        }
      }
      for (const std::string& temp : TemporaryFiles()) {
        // Only a removal that failed itself may leave one, and then unlocked,
        // for the next run in its folder to take away.
        EXPECT_EQ(call, "unlink") << temp;
        HeldLock unlocked(temp);
      }
      // The host's file may be left out of place only by a run that failed
      // to read or write the copy that puts it back, and only with the
      // marker standing, which the next run, whatever its job, follows to put
      // it back. (A marker whose removal failed after the host's file was
      // back only makes the next run put it back again.)
      const bool out_of_place = ContentOf(HostAbbrev()) != host_abbrev;
      if (out_of_place) {
        EXPECT_EQ(r.exit_code, 1);
      }
      if (out_of_place || Exists(work_.File("db/ABBREV.SWP"))) {
        EXPECT_TRUE(Exists(work_.File("db/ABBREV.SWP")));
        RunResult mend = test::Run(install_.korvel(), {Db(), "", "", "", work_.File("mend/"), "", ""},
                                   {}, {}, work_.path());
        EXPECT_EQ(mend.exit_code, 0) << mend.err;
        EXPECT_FALSE(Exists(work_.File("db/ABBREV.SWP")));
      }
      EXPECT_EQ(ContentOf(HostAbbrev()), host_abbrev);
      // The device sends its entries again after a failure: stored once.
      if (r.exit_code == 1 && std::string(s.jobs).find("IMP") != std::string::npos) {
        RunResult retry = Korvel(s, {}, s.second_file);
        EXPECT_EQ(retry.exit_code, 0) << retry.err;
        EXPECT_EQ(Records(60), 1u);
        EXPECT_EQ(Records(172), 1u);
      }
      if (HasFailure()) return;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Scenarios, IoFaultTest, ::testing::ValuesIn(kScenarios),
                         [](const ::testing::TestParamInfo<Scenario>& scenario) {
                           return std::string(scenario.param.name);
                         });

}  // namespace
}  // namespace korvel::test
