// Runs that meet on one database: the abbreviation swap lock keeps a swap
// apart from every other run's reading of the abbreviations, recovery away
// from a live swap, and a run that waits too long ends cleanly.
//
// The stress test runs pairs of korvel processes on one database; its
// number of rounds a pairing is KORVEL_STRESS_ROUNDS (50 by default, so that
// the four pairings make 200 rounds; scripts/stress-lock runs a long form).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <random>
#include <string>
#include <thread>

#include "tests/support/sandbox.h"

namespace korvel::test {
namespace {

namespace fs = std::filesystem;

constexpr char kHostAbbrev[] = R"([{"TOKEN":"own","DESC":"host's own"}])";
constexpr char kBothAbbrev[] =
    R"([{"TOKEN":"own","DESC":"host's own"},{"TOKEN":"2nd","DESC":"second file"}])";

// The value of "key" in a one-line document, from its opening bracket to the
// matching closing one (the sections hold no brackets inside strings here).
std::string Section(const std::string& doc, const std::string& key) {
  const size_t at = doc.find("\"" + key + "\":");
  if (at == std::string::npos) return "<no " + key + ">";
  const size_t begin = at + key.size() + 3;
  int depth = 0;
  for (size_t i = begin; i < doc.size(); ++i) {
    if (doc[i] == '[' || doc[i] == '{') ++depth;
    if ((doc[i] == ']' || doc[i] == '}') && --depth == 0) return doc.substr(begin, i + 1 - begin);
  }
  return "<torn " + key + ">";
}

// A lock file held by this process, as a live run would hold it.
class HeldLock {
 public:
  HeldLock(const std::string& path, int operation)
      : fd_(open(path.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0644)) {
    EXPECT_GE(fd_, 0);
    EXPECT_EQ(flock(fd_, operation), 0);
  }
  ~HeldLock() { close(fd_); }
  HeldLock(const HeldLock&) = delete;
  HeldLock& operator=(const HeldLock&) = delete;

 private:
  int fd_;
};

enum class Job { kSwap, kPlain, kImport };

class AbbrevLockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(work_.File("db"));
    WriteFile(work_.File("db.json"), R"({"uniqueId": 77,
        "records": {"22": [{"1": 1, "101": "A"}]},
        "abbreviations": [{"10": "own", "11": "host's own"}]})");
    RunResult made = test::Run(install_.hostdb_tool(), {"create", Db(), work_.File("db.json")});
    ASSERT_EQ(made.exit_code, 0) << made.err;
    WriteFile(work_.File("second.json"), R"({"abbreviations": [{"10": "2nd", "11": "second file"}]})");
    made = test::Run(install_.hostdb_tool(), {"abbrev", Second(), work_.File("second.json")});
    ASSERT_EQ(made.exit_code, 0) << made.err;
    host_file_ = ReadFile(work_.File("db/ABBREV.DB"));
  }

  std::string Db() const { return work_.File("db/host.db"); }
  std::string Second() const { return work_.File("second.db"); }

  // Runs one job with files of its own (`slot` tells two runs apart).
  RunResult RunJob(Job job, int slot, const EnvList& env = {}) {
    const std::string own = work_.File("run" + std::to_string(slot) + "/");
    fs::create_directories(own);
    fs::remove(own + "out.json");
    WriteFile(own + "device.json",
              R"({"DBINFO":{"DBID":"77"},"SLIPS":[{"UserID":1,"ClientID":1,"ActivityID":1}]})");
    const char* jobs = job == Job::kImport ? "IMP" : "EXP";
    return test::Run(install_.korvel(),
               {Db(), "", jobs, own + "device.json", own, own + "out.json",
                job == Job::kSwap ? Second() : ""},
               env, {}, work_.path());
  }

  // What a run of `job` must have left: exit 0, its document with the
  // abbreviations it should read, or its import counted.
  void ExpectDone(Job job, int slot, const RunResult& r, const std::string& round) {
    ASSERT_EQ(r.exit_code, 0) << round << ": " << r.err;
    const std::string own = work_.File("run" + std::to_string(slot) + "/");
    if (job == Job::kImport) {
      EXPECT_EQ(ReadFile(own + "createmsg.txt"), "1\r\n0\r\n") << round;
      return;
    }
    EXPECT_EQ(Section(ReadFile(own + "out.json"), "ABBREV"),
              job == Job::kSwap ? kBothAbbrev : kHostAbbrev)
        << round;
  }

  TempDir work_;
  Install install_;
  std::string host_file_;
};

TEST_F(AbbrevLockTest, OverlappingRunsNeverLoseOrMixTheAbbreviations) {
  const char* env_rounds = std::getenv("KORVEL_STRESS_ROUNDS");
  const int rounds = env_rounds != nullptr ? std::atoi(env_rounds) : 50;
  const std::pair<Job, Job> pairings[] = {
      {Job::kSwap, Job::kSwap}, {Job::kSwap, Job::kPlain},
      {Job::kSwap, Job::kImport}, {Job::kPlain, Job::kImport}};
  std::mt19937 random(12345);
  std::uniform_int_distribution<int> delay_ms(0, 100);
  for (const auto& [first_job, second_job] : pairings) {
    for (int round = 0; round < rounds; ++round) {
      // Either may start first, up to 0.1 s before the other.
      const bool swap_order = round % 2 == 1;
      const Job a = swap_order ? second_job : first_job;
      const Job b = swap_order ? first_job : second_job;
      const int pause = delay_ms(random);
      auto first = std::async(std::launch::async, [&] { return RunJob(a, 1); });
      std::this_thread::sleep_for(std::chrono::milliseconds(pause));
      RunResult second = RunJob(b, 2);
      RunResult one = first.get();
      const std::string where = "pairing " + std::to_string(static_cast<int>(first_job)) + "/" +
                                std::to_string(static_cast<int>(second_job)) + " round " +
                                std::to_string(round);
      ExpectDone(a, 1, one, where);
      ExpectDone(b, 2, second, where);
      ASSERT_EQ(ReadFile(work_.File("db/ABBREV.DB")), host_file_) << where;
      ASSERT_FALSE(Exists(work_.File("db/ABBREV.SWP"))) << where;
      if (HasFailure()) return;
    }
  }
}

// SIGTERM at any moment of an export with a second abbreviation file: the
// signal waits while the second file stands in the host's place, so the
// host's ABBREV.DB is in place when the run has ended, without a later run's
// recovery.
TEST_F(AbbrevLockTest, ATerminatedSwapLeavesTheHostsFileInPlace) {
  // How long a swapping run takes here, to spread the signals over it.
  const auto begin = std::chrono::steady_clock::now();
  ExpectDone(Job::kSwap, 1, RunJob(Job::kSwap, 1), "a whole run");
  const auto run_us = std::chrono::duration_cast<std::chrono::microseconds>(
                          std::chrono::steady_clock::now() - begin)
                          .count();
  std::mt19937 random(4321);
  std::uniform_int_distribution<int64_t> delay_us(0, run_us);
  const std::string own = work_.File("run1/");
  for (int round = 0; round < 40; ++round) {
    pid_t pid = Start(install_.korvel(),
                      {Db(), "", "EXP", own + "device.json", own, own + "out.json", Second()},
                      {}, work_.path());
    ASSERT_GT(pid, 0);
    std::this_thread::sleep_for(std::chrono::microseconds(delay_us(random)));
    kill(pid, SIGTERM);
    const int status = Wait(pid);
    EXPECT_TRUE(status == 0 || status == 128 + SIGTERM) << status;
    ASSERT_EQ(ReadFile(work_.File("db/ABBREV.DB")), host_file_) << "round " << round;
    ASSERT_FALSE(Exists(work_.File("db/ABBREV.SWP"))) << "round " << round;
  }
}

// A live run's lock: a run that needs it waits KORVEL_LOCK_WAIT, then ends
// with exit code 1, naming the lock, having opened and changed nothing.
TEST_F(AbbrevLockTest, ARunThatWaitsTooLongEndsWithNothingChanged) {
  const EnvList short_wait = {{"KORVEL_LOCK_WAIT", "0.3"}};
  {
    HeldLock swapping(work_.File("db/ABBREV.LCK"), LOCK_EX);
    for (Job job : {Job::kPlain, Job::kSwap, Job::kImport}) {
      RunResult r = RunJob(job, 1, short_wait);
      EXPECT_EQ(r.exit_code, 1) << r.err;
      EXPECT_NE(r.err.find("another Korvel run holds the abbreviation swap lock"),
                std::string::npos)
          << r.err;
      EXPECT_FALSE(Exists(work_.File("run1/out.json")));
      EXPECT_FALSE(Exists(work_.File("run1/msgstovantro.json")));
      EXPECT_FALSE(Exists(work_.File("run1/createmsg.txt")));
    }
  }
  {
    // Readers share: a plain export runs beside another reader, a swap waits.
    HeldLock reading(work_.File("db/ABBREV.LCK"), LOCK_SH);
    EXPECT_EQ(RunJob(Job::kPlain, 1, short_wait).exit_code, 0);
    EXPECT_EQ(RunJob(Job::kSwap, 2, short_wait).exit_code, 1);
  }
  RunResult r = test::Run(install_.hostdb_tool(), {"dump", Db(), "60"});
  EXPECT_EQ(r.out, "");  // the refused import stored nothing
  EXPECT_EQ(ReadFile(work_.File("db/ABBREV.DB")), host_file_);
}

// A marker beside a swap that is still going on: no other run puts the
// host's file back under the live swap's feet; once the swapper is gone, the
// next run does.
TEST_F(AbbrevLockTest, ALiveSwapIsNeverRecovered) {
  const std::string folder = work_.File("db/");
  CopyFile(folder + "ABBREV.DB", folder + "ABBREV.TMP");
  CopyFile(folder + "ABBREV.DB", folder + "ABBREV.BKU");
  CopyFile(Second(), folder + "ABBREV.DB");
  WriteFile(folder + "ABBREV.SWP", "swap in progress\n");
  const std::string second_file = ReadFile(folder + "ABBREV.DB");
  {
    HeldLock swapping(folder + "ABBREV.LCK", LOCK_EX);
    for (Job job : {Job::kPlain, Job::kImport}) {
      RunResult r = RunJob(job, 1, {{"KORVEL_LOCK_WAIT", "0.3"}});
      EXPECT_EQ(r.exit_code, 1) << r.err;
      EXPECT_EQ(ReadFile(folder + "ABBREV.DB"), second_file);
      EXPECT_TRUE(Exists(folder + "ABBREV.SWP"));
      EXPECT_TRUE(Exists(folder + "ABBREV.TMP"));
    }
  }
  RunResult r = RunJob(Job::kPlain, 1);
  ExpectDone(Job::kPlain, 1, r, "after the swapper died");
  EXPECT_EQ(ReadFile(folder + "ABBREV.DB"), host_file_);
  EXPECT_FALSE(Exists(folder + "ABBREV.SWP"));
}

}  // namespace
}  // namespace korvel::test
