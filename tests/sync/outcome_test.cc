// What a run leaves for the program that started it: its own outcome or
// none. The previous run's message files go first; the export document is
// never one of the exchange folder's own files; a terminating signal either
// ends the run before its outcome is committed (no message files, the
// entries kept for the retry) or comes too late to change it (the job's own
// exit code). Through the korvel program, the host read back with
// korvel-hostdb dump.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/sandbox.h"

namespace korvel::test {
namespace {

namespace fs = std::filesystem;

constexpr char kStale[] = R"({"MSGS":{"MSG":"Success","NUMSLIPS":"4","NUMTIMERS":"0"}})";

std::string Success(int slips, int timers) {
  return R"({"MSGS":{"MSG":"Success","NUMSLIPS":")" + std::to_string(slips) +
         R"(","NUMTIMERS":")" + std::to_string(timers) + R"("}})";
}

// A device document of `count` slips, each told apart by its description.
std::string Document(int count) {
  std::string doc = R"({"DBINFO":{"DBID":"4711"},"SLIPS":[)";
  for (int i = 1; i <= count; ++i) {
    doc += R"({"UserID":1,"ClientID":2,"ActivityID":3,"Desc":"entry )" + std::to_string(i) +
           "\"}";
    doc += i == count ? "" : ",";
  }
  return doc + "]}";
}

class OutcomeTest : public ::testing::Test {
 protected:
  void SetUp() override { MakeDatabase(); }

  void MakeDatabase() {
    std::remove(Db().c_str());
    std::remove(work_.File("importledger.txt").c_str());
    std::remove(work_.File("ABBREV.DB").c_str());
    WriteFile(work_.File("fixture.json"), R"({"uniqueId": 4711})");
    RunResult made =
        test::Run(install_.hostdb_tool(), {"create", Db(), work_.File("fixture.json")});
    ASSERT_EQ(made.exit_code, 0) << made.err;
  }
  std::string Db() const { return work_.File("host.db"); }
  std::vector<std::string> Job(const std::string& mode, const std::string& jobs,
                               const std::string& out = "out.json") {
    return {mode == "DEMO" ? "" : Db(), mode, jobs, work_.File("device.json"), work_.path(),
            work_.File(out), ""};
  }
  RunResult Korvel(const std::vector<std::string>& args, const EnvList& env = {}) {
    return test::Run(install_.korvel(), args, env, {}, work_.path());
  }
  void LeaveStaleOutcome() {
    WriteFile(work_.File("msgstovantro.json"), kStale);
    WriteFile(work_.File("createmsg.txt"), "4\r\n0\r\n");
  }
  bool NoMessageFiles() {
    return !Exists(work_.File("msgstovantro.json")) && !Exists(work_.File("createmsg.txt"));
  }
  // How often each description stands in the host's slips.
  std::map<std::string, int> StoredSlips() {
    RunResult r = test::Run(install_.hostdb_tool(), {"dump", Db(), "60"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    std::map<std::string, int> stored;
    for (size_t at = 0; (at = r.out.find("\"entry ", at)) != std::string::npos; ++at) {
      ++stored[r.out.substr(at + 1, r.out.find('"', at + 1) - at - 1)];
    }
    return stored;
  }
  void ExpectEachOnce(int count) {
    std::map<std::string, int> stored = StoredSlips();
    EXPECT_EQ(stored.size(), static_cast<size_t>(count));
    for (const auto& [desc, times] : stored) EXPECT_EQ(times, 1) << desc;
  }

  Install install_;
  TempDir work_;
};

// Every job that reports through the message files removes the previous
// run's pair before anything else, so that a run that fails leaves none.
TEST_F(OutcomeTest, ARunThatFailsLeavesNoOutcomeOfTheRunBefore) {
  WriteFile(work_.File("not-a-db"), "plain text");
  ASSERT_TRUE(fs::create_directory(work_.File("folder.json")));
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string device;
    int exit_code;
  } cases[] = {
      {"cannot open", {work_.File("not-a-db"), "PREMIUM", "IMP", "", work_.path(), "", ""}, "", 9},
      {"other database", Job("", "IMP"), R"({"DBINFO":{"DBID":"1"},"SLIPS":[{}]})", 10},
      {"bad entry", Job("", "IMP EXP"), R"({"DBINFO":{},"SLIPS":[7]})", 1},
      {"refused export", Job("", "EXP", "folder.json"), "", 1},
      {"host error", Job("", "EXP"), "", 1},
      {"demo, bad entry", Job("DEMO", "IMP"), R"({"SLIPS":[7]})", 1},
      {"demo, cut short", Job("DEMO", "IMP EXP"), R"({"SLIPS":[{"UserID":1)", 1},
  };
  for (const auto& c : cases) {
    LeaveStaleOutcome();
    WriteFile(work_.File("device.json"), c.device);
    RunResult r = Korvel(c.args, std::string(c.name) == "host error"
                                     ? EnvList{{"HOSTDB_FAIL", "DB_GetTable:1:7"}}
                                     : EnvList{});
    EXPECT_EQ(r.exit_code, c.exit_code) << c.name << r.err;
    EXPECT_TRUE(NoMessageFiles()) << c.name;
  }
  // A good run writes its own.
  LeaveStaleOutcome();
  WriteFile(work_.File("device.json"), Document(2));
  EXPECT_EQ(Korvel(Job("", "IMP")).exit_code, 0);
  EXPECT_EQ(ReadFile(work_.File("msgstovantro.json")), Success(2, 0));
  ExpectEachOnce(2);
}

// Runs without a job of their own leave the files as they are: "Path Not
// Found" and the list job write no message files.
TEST_F(OutcomeTest, RunsWithoutAJobLeaveTheMessageFilesAlone) {
  LeaveStaleOutcome();
  EXPECT_EQ(Korvel({work_.File("missing.db"), "", "IMP", "", work_.path(), "", ""}).exit_code, 0);
  EXPECT_EQ(Korvel({work_.File("list.txt"), "PREMIUMDATABASES", "IMP"}).exit_code, 14);
  EXPECT_EQ(ReadFile(work_.File("msgstovantro.json")), kStale);
  EXPECT_EQ(ReadFile(work_.File("createmsg.txt")), "4\r\n0\r\n");
}

// Parameter 6 naming one of the exchange folder's own files is refused up
// front: by name, through a link, or as a hard link to one.
TEST_F(OutcomeTest, TheExportDocumentIsNeverOneOfTheExchangeFoldersOwnFiles) {
  WriteFile(work_.File("clientstovantro1.json"), "overflow 1");
  WriteFile(work_.File("importledger.txt"), "");
  fs::create_hard_link(work_.File("clientstovantro1.json"), work_.File("hard.json"));
#ifndef _WIN32  // Wine makes no symbolic links
  ASSERT_EQ(symlink("createmsg.txt", work_.File("soft.json").c_str()), 0);
#endif
  struct Case {
    std::string mode;
    std::string out;
    std::string named;
  } cases[] = {
      {"", "msgstovantro.json", "msgstovantro.json"},
      {"", "createmsg.txt", "createmsg.txt"},
#ifndef _WIN32
      {"", "soft.json", "createmsg.txt"},
#endif
      {"", "clientstovantro1.json", "clientstovantro1.json"},
      {"", "hard.json", "clientstovantro1.json"},
      {"", "clientstovantro12.json", "clientstovantro12.json"},  // not there yet
      {"", "importledger.txt", "importledger.txt"},
      {"DEMO", "msgstovantro.json", "msgstovantro.json"},
      {"DEMO", "clientstovantro3.json", "clientstovantro3.json"},
  };
  for (const auto& c : cases) {
    RunResult r = Korvel(Job(c.mode, "EXP", c.out));
    SCOPED_TRACE(c.mode + " " + c.out + ": " + r.err);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.err.find("korvel: error: cannot write " + work_.File(c.out) + ": it is " +
                         work_.File(c.named)),
              std::string::npos);
    EXPECT_TRUE(NoMessageFiles());
    EXPECT_FALSE(Exists(work_.File("clientstovantro12.json")));
    EXPECT_FALSE(Exists(work_.File("clientstovantro3.json")));
    EXPECT_EQ(ReadFile(work_.File("clientstovantro1.json")), "overflow 1");
    EXPECT_EQ(ReadFile(work_.File("importledger.txt")), "");
  }
  // Names that only look alike are documents like any other.
  std::remove(work_.File("importledger.txt").c_str());
  for (const char* out : {"clientstovantro.json", "clientstovantro01.json", "xclientstovantro1.json"}) {
    RunResult r = Korvel(Job("", "EXP", out));
    EXPECT_EQ(r.exit_code, 0) << out << r.err;
    EXPECT_TRUE(Exists(work_.File(out)));
  }
}

// A terminating signal at each step of the run's files (every rename and
// removal, the final commit's included): the run either ends by the signal
// with no message files, or its outcome was committed and it ends with 0.
// The retry that follows stores each entry once. On Windows the signal is
// Ctrl-C (a console control event; SIGTERM and SIGHUP have no meaning
// there).
TEST_F(OutcomeTest, ASignalAtEachStepEndsTheRunOrComesTooLateToChangeIt) {
  WriteFile(work_.File("device.json"), Document(3));
  ASSERT_EQ(Korvel(Job("", "IMP EXP"), {{"KORVEL_IO_COUNTS", work_.File("counts")}}).exit_code, 0);
  std::map<std::string, int> counts;
  std::istringstream lines(ReadFile(work_.File("counts")));
  for (std::string name; lines >> name;) lines >> counts[name];
  ASSERT_GT(counts["rename"], 0);

  struct Step {
    std::string call;
    int nth;
    const char* signal;
    int number;
  };
  std::vector<Step> steps;
#ifdef _WIN32
  for (const char* call : {"rename", "unlink", "fsync"}) {
    for (int n = 1; n <= counts[call]; ++n) steps.push_back({call, n, "SIGINT", SIGINT});
  }
#else
  for (const char* call : {"rename", "unlink", "fsync"}) {
    for (int n = 1; n <= counts[call]; ++n) steps.push_back({call, n, "SIGTERM", SIGTERM});
  }
  // The commit's last rename, by each of the signals.
  steps.push_back({"rename", counts["rename"], "SIGINT", SIGINT});
  steps.push_back({"rename", counts["rename"], "SIGHUP", SIGHUP});
#endif
  for (const Step& s : steps) {
    MakeDatabase();
    LeaveStaleOutcome();
    const std::string fault = s.call + ":" + std::to_string(s.nth) + ":" + s.signal;
    RunResult r = Korvel(Job("", "IMP EXP"), {{"KORVEL_IO_FAIL", fault}});
    SCOPED_TRACE(fault + ": " + r.err);
    if (r.exit_code == 0) {
      EXPECT_EQ(ReadFile(work_.File("msgstovantro.json")), Success(3, 0));
    } else {
#ifdef _WIN32
      // Ended at once by the console event, as the system ends a program
      // that does not hold Ctrl-C.
      EXPECT_EQ(static_cast<unsigned>(r.exit_code), 0xC000013Au);  // STATUS_CONTROL_C_EXIT
#else
      EXPECT_EQ(r.exit_code, 128 + s.number);
#endif
      EXPECT_TRUE(NoMessageFiles());
      RunResult retry = Korvel(Job("", "IMP EXP"));
      EXPECT_EQ(retry.exit_code, 0) << retry.err;
      EXPECT_EQ(ReadFile(work_.File("msgstovantro.json")), Success(3, 0));
    }
    ExpectEachOnce(3);
  }
}

#ifndef _WIN32  // SIGTERM from outside
// SIGTERM at random moments of imports, the final commit's included, and
// the starting program's rule: run again unless the exit code is 0. After
// each round every entry is in the host exactly once, and a killed run never
// leaves a "Success" (only a run killed before it began leaves the one of
// the run before it as it was). Rounds:
// KORVEL_STRESS_ROUNDS (40 by default).
TEST_F(OutcomeTest, SigtermAtRandomMomentsThenRetryStoresEachEntryOnce) {
  constexpr int kEntries = 150;
  const char* rounds_setting = std::getenv("KORVEL_STRESS_ROUNDS");
  const int rounds = rounds_setting != nullptr ? std::atoi(rounds_setting) : 40;
  WriteFile(work_.File("device.json"), Document(kEntries));

  // How long an undisturbed import takes: the moments are drawn up to it.
  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(Korvel(Job("", "IMP EXP")).exit_code, 0);
  const auto whole = std::chrono::duration_cast<std::chrono::microseconds>(
                         std::chrono::steady_clock::now() - start)
                         .count();
  std::mt19937 random(std::random_device{}());
  std::uniform_int_distribution<long> moment(0, whole + whole / 4);
  int killed = 0, finished = 0;
  for (int round = 0; round < rounds; ++round) {
    MakeDatabase();
    LeaveStaleOutcome();
    SCOPED_TRACE("round " + std::to_string(round));
    for (int attempt = 0;; ++attempt) {
      ASSERT_LT(attempt, 20);
      pid_t pid = Start(install_.korvel(), Job("", "IMP EXP"), {}, work_.path());
      ASSERT_GT(pid, 0);
      if (attempt < 4) {
        std::this_thread::sleep_for(std::chrono::microseconds(moment(random)));
        kill(pid, SIGTERM);
      }
      const int status = Wait(pid);
      if (status == 0) {
        EXPECT_EQ(ReadFile(work_.File("msgstovantro.json")), Success(kEntries, 0));
        ++finished;
        break;
      }
      ASSERT_EQ(status, 128 + SIGTERM);
      ++killed;
      // No outcome, or the one of the run before, untouched: a run killed
      // before its job began (while the process was still starting).
      if (!NoMessageFiles()) {
        EXPECT_EQ(ReadFile(work_.File("msgstovantro.json")), kStale);
        EXPECT_EQ(ReadFile(work_.File("createmsg.txt")), "4\r\n0\r\n");
      }
    }
    ExpectEachOnce(kEntries);
  }
  // The moments reached both sides of the commit.
  std::printf("%d runs killed, %d rounds finished\n", killed, finished);
}
#endif

}  // namespace
}  // namespace korvel::test
