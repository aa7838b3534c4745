// Runs that meet on one database: the abbreviation swap lock keeps a swap
// apart from every other run's reading of the abbreviations, recovery away
// from a live swap, and a run that waits too long ends cleanly.
//
// The stress tests run korvel processes on one database; their number of
// rounds is KORVEL_STRESS_ROUNDS for each pairing of the first (50 by
// default, so that the four pairings make 200 rounds) and four times that
// for the second (scripts/stress-lock runs a long form).
#include <gtest/gtest.h>
#ifndef _WIN32
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <optional>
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

// The number of rounds of a stress test: KORVEL_STRESS_ROUNDS times
// `per_setting`, or `otherwise`.
int StressRounds(int per_setting, int otherwise) {
  const char* rounds = std::getenv("KORVEL_STRESS_ROUNDS");
  return rounds != nullptr ? std::atoi(rounds) * per_setting : otherwise;
}

#ifndef _WIN32
// A korvel process started without waiting for it, which may be stopped
// (KORVEL_IO_FAIL's SIGSTOP) and continued. One that the test leaves behind
// is killed.
class Child {
 public:
  explicit Child(pid_t pid) : pid_(pid) { EXPECT_GT(pid, 0); }
  ~Child() {
    if (pid_ <= 0 || status_) return;
    kill(pid_, SIGKILL);
    Wait(pid_);
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  // Waits until it stops (true) or ends (false).
  bool Stopped() {
    int status = 0;
    while (!status_) {
      const pid_t got = waitpid(pid_, &status, WUNTRACED);
      if (got < 0 && errno == EINTR) continue;
      if (got == pid_ && WIFSTOPPED(status)) return true;
      status_ = Code(got, status);
    }
    return false;
  }
  // Gives it up to `grace` to end.
  void MayEndWithin(std::chrono::milliseconds grace) {
    const auto until = std::chrono::steady_clock::now() + grace;
    while (!status_ && std::chrono::steady_clock::now() < until) {
      int status = 0;
      const pid_t got = waitpid(pid_, &status, WNOHANG);
      if (got == 0 || (got < 0 && errno == EINTR)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        continue;
      }
      status_ = Code(got, status);
    }
  }
  void Continue() { kill(pid_, SIGCONT); }
  pid_t pid() const { return pid_; }
  // Its exit code (128 + the signal that ended it).
  int Ended() {
    if (!status_) status_ = Wait(pid_);
    return *status_;
  }

 private:
  static int Code(pid_t got, int status) {
    if (got < 0) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

  pid_t pid_;
  std::optional<int> status_;
};
#endif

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

  std::string Own(int slot) const { return work_.File("run" + std::to_string(slot) + "/"); }

  // The arguments of one job with files of its own (`slot` tells runs
  // apart), its folder made ready.
  std::vector<std::string> JobArgs(Job job, int slot) {
    const std::string own = Own(slot);
    fs::create_directories(own);
    fs::remove(own + "out.json");
    WriteFile(own + "device.json",
              R"({"DBINFO":{"DBID":"77"},"SLIPS":[{"UserID":1,"ClientID":1,"ActivityID":1}]})");
    const char* jobs = job == Job::kImport ? "IMP" : "EXP";
    return {Db(), "", jobs, own + "device.json", own, own + "out.json",
            job == Job::kSwap ? Second() : ""};
  }

  RunResult RunJob(Job job, int slot, const EnvList& env = {}) {
    return test::Run(install_.korvel(), JobArgs(job, slot), env, {}, work_.path());
  }

#ifndef _WIN32
  // Starts one job, its standard error kept in err.txt of its folder.
  pid_t StartJob(Job job, int slot, const EnvList& env = {}) {
    std::vector<std::string> args = JobArgs(job, slot);
    const int err = open((Own(slot) + "err.txt").c_str(),
                         O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const pid_t pid = Start(install_.korvel(), args, env, work_.path(), err);
    close(err);
    return pid;
  }
#endif

  // What a run of `job` must have left: exit 0, its document with the
  // abbreviations it should read, or its import counted.
  void ExpectDone(Job job, int slot, const RunResult& r, const std::string& round) {
    ExpectDone(job, slot, r.exit_code, r.err, round);
  }
#ifndef _WIN32
  void ExpectDone(Job job, int slot, Child& run, const std::string& round) {
    const int code = run.Ended();
    ExpectDone(job, slot, code, ReadFile(Own(slot) + "err.txt"), round);
  }
#endif
  void ExpectDone(Job job, int slot, int exit_code, const std::string& err,
                  const std::string& round) {
    ASSERT_EQ(exit_code, 0) << round << ": " << err;
    const std::string own = Own(slot);
    if (job == Job::kImport) {
      EXPECT_EQ(ReadFile(own + "createmsg.txt"), "1\r\n0\r\n") << round;
      return;
    }
    EXPECT_EQ(Section(ReadFile(own + "out.json"), "ABBREV"),
              job == Job::kSwap ? kBothAbbrev : kHostAbbrev)
        << round;
  }

  // The swapper's renames, counted: the one that puts the host's file back
  // (the one before it put the second file in); 0 when none does.
  int PutBackRename() {
    const std::string second_file = ReadFile(Second());
    for (int n = 1; n <= 20; ++n) {
      Child swapper(StartJob(Job::kSwap, 1, {{"KORVEL_IO_FAIL", "rename:" + std::to_string(n) +
                                                                     ":SIGSTOP"}}));
      if (!swapper.Stopped()) break;
      const bool found = ReadFile(work_.File("db/ABBREV.DB")) == second_file;
      swapper.Continue();
      ExpectDone(Job::kSwap, 1, swapper, "finding the swap's renames");
      if (found) return n;
    }
    return 0;
  }

  TempDir work_;
  Install install_;
  std::string host_file_;
};

TEST_F(AbbrevLockTest, OverlappingRunsNeverLoseOrMixTheAbbreviations) {
  const int rounds = StressRounds(1, 50);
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

#ifndef _WIN32  // held still by SIGSTOP
// An administrator removes ABBREV.LCK, taking it for a stale lock file,
// while a swapping run holds it; plain exports that start then lock a new
// file of that name, so the lock no longer keeps them apart from the swap.
// The swapper is held still (KORVEL_IO_FAIL's SIGSTOP) just before the
// second file goes into the host's place, and again while it stands there;
// a plain export starts at each of the two moments and is given a moment to
// end before the swapper goes on. Neither may read the second file as the
// host's, nor put the host's file back under the live swap's feet.
TEST_F(AbbrevLockTest, OverlappingRunsWithTheSwapLockFileRemovedMidSwap) {
  const std::string folder = work_.File("db/");
  const int put_back = PutBackRename();
  ASSERT_GT(put_back, 1) << "no rename of the swapper puts the host's file back";
  const std::string stops = "rename:" + std::to_string(put_back - 1) + ":SIGSTOP,rename:" +
                            std::to_string(put_back) + ":SIGSTOP";
  const auto grace = std::chrono::milliseconds(50);
  const int rounds = StressRounds(4, 200);
  for (int round = 0; round < rounds; ++round) {
    const std::string where = "round " + std::to_string(round);
    Child swapper(StartJob(Job::kSwap, 1, {{"KORVEL_IO_FAIL", stops}}));
    ASSERT_TRUE(swapper.Stopped()) << where;  // the second file about to go in
    ASSERT_EQ(ReadFile(folder + "ABBREV.DB"), host_file_) << where;
    fs::remove(folder + "ABBREV.LCK");
    Child before(StartJob(Job::kPlain, 2));
    before.MayEndWithin(grace);
    swapper.Continue();
    ASSERT_TRUE(swapper.Stopped()) << where;  // the second file in the host's place
    Child during(StartJob(Job::kPlain, 3));
    during.MayEndWithin(grace);
    swapper.Continue();
    ExpectDone(Job::kSwap, 1, swapper, where + ", the swapper");
    ExpectDone(Job::kPlain, 2, before, where + ", the export started before the second file went in");
    ExpectDone(Job::kPlain, 3, during, where + ", the export started while it stood in");
    ASSERT_EQ(ReadFile(folder + "ABBREV.DB"), host_file_) << where;
    ASSERT_FALSE(Exists(folder + "ABBREV.SWP")) << where;
    if (HasFailure()) return;
  }
}
#endif

#ifndef _WIN32  // held still by SIGSTOP, its open files seen in /proc
// Whether the process holds the file at path open.
bool HoldsOpen(pid_t pid, const std::string& path) {
  const std::string wanted = fs::canonical(path).string();
  std::error_code ec;
  for (const auto& fd : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
    if (fs::read_symlink(fd.path(), ec).string() == wanted) return true;
  }
  return false;
}

// Swaps that meet a plain export while it opens the database (their
// swappers not kept out by a removed lock file): ABBREV.DB is the second
// file as the export reads it. The export is held still at its look after
// the opening (the first lstat while it holds ABBREV.DB open), and then
// - the swap has ended: ABBREV.DB is the host's own again, a new file; or
// - the swapper has died: its marker is there, unlocked, with ABBREV.TMP.
// The export must open the database again (putting the dead run's swap back
// first) and export the host's own.
TEST_F(AbbrevLockTest, AnExportThatReadASwappedAbbreviationFileReadsItAgain) {
  const std::string folder = work_.File("db/");
  const std::string host = folder + "ABBREV.DB";
  int look = 0;
  for (int n = 1; n <= 60 && look == 0; ++n) {
    Child plain(StartJob(Job::kPlain, 1, {{"KORVEL_IO_FAIL", "lstat:" + std::to_string(n) +
                                                                 ":SIGSTOP"}}));
    if (!plain.Stopped()) break;
    if (HoldsOpen(plain.pid(), host)) look = n;
    plain.Continue();
    ExpectDone(Job::kPlain, 1, plain, "finding the look after the opening");
  }
  ASSERT_GT(look, 0) << "the export never holds ABBREV.DB open at an lstat";
  WriteFile(work_.File("host.copy"), host_file_);
  // Each file put in place by a rename, as the swap does: a new file.
  const auto put = [&](const std::string& from, const std::string& to) {
    CopyFile(from, to + ".new");
    fs::rename(to + ".new", to);
  };
  const struct {
    const char* name;
    std::function<void()> meanwhile;
  } cases[] = {
      {"the swap ended", [&] { put(work_.File("host.copy"), host); }},
      {"the swapper died",
       [&] {
         put(work_.File("host.copy"), folder + "ABBREV.TMP");
         WriteFile(folder + "ABBREV.SWP", "swapped\n");
       }},
  };
  for (const auto& c : cases) {
    put(Second(), host);
    Child plain(StartJob(Job::kPlain, 1, {{"KORVEL_IO_FAIL", "lstat:" + std::to_string(look) +
                                                                 ":SIGSTOP"}}));
    ASSERT_TRUE(plain.Stopped()) << c.name;
    c.meanwhile();
    plain.Continue();
    ExpectDone(Job::kPlain, 1, plain, c.name);
    EXPECT_EQ(ReadFile(host), host_file_) << c.name;
    EXPECT_FALSE(Exists(folder + "ABBREV.SWP")) << c.name;
  }
}
#endif

#ifndef _WIN32  // SIGTERM from outside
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
#endif

// A live run's lock: a run that needs it waits KORVEL_LOCK_WAIT, then ends
// with exit code 1, naming the lock, having opened and changed nothing.
TEST_F(AbbrevLockTest, ARunThatWaitsTooLongEndsWithNothingChanged) {
  const EnvList short_wait = {{"KORVEL_LOCK_WAIT", "0.3"}};
  {
    HeldLock swapping(work_.File("db/ABBREV.LCK"));
    for (Job job : {Job::kPlain, Job::kSwap, Job::kImport}) {
      RunResult r = RunJob(job, 1, short_wait);
      EXPECT_EQ(r.exit_code, 1) << r.err;
      // This test holds it, not a korvel: the message names the process.
      EXPECT_NE(r.err.find("process " + std::to_string(getpid()) +
                           " (sync_tests) of user "),
                std::string::npos)
          << r.err;
      EXPECT_NE(r.err.find(" holds the abbreviation swap lock ("), std::string::npos) << r.err;
      EXPECT_EQ(r.err.find("another Korvel run"), std::string::npos) << r.err;
      EXPECT_FALSE(Exists(work_.File("run1/out.json")));
      EXPECT_FALSE(Exists(work_.File("run1/msgstovantro.json")));
      EXPECT_FALSE(Exists(work_.File("run1/createmsg.txt")));
    }
  }
  {
    // Readers share: a plain export runs beside another reader, a swap waits.
    HeldLock reading(work_.File("db/ABBREV.LCK"), /*shared=*/true);
    EXPECT_EQ(RunJob(Job::kPlain, 1, short_wait).exit_code, 0);
    EXPECT_EQ(RunJob(Job::kSwap, 2, short_wait).exit_code, 1);
  }
  RunResult r = test::Run(install_.hostdb_tool(), {"dump", Db(), "60"});
  EXPECT_EQ(r.out, "");  // the refused import stored nothing
  EXPECT_EQ(ReadFile(work_.File("db/ABBREV.DB")), host_file_);
}

// What holds a lock is told as far as the system tells: a korvel run held
// still mid-swap holds the swap lock and the marker ABBREV.SWP, any other
// process is named by its number and name.
TEST_F(AbbrevLockTest, ALockThatIsNotGrantedNamesItsHolder) {
  const EnvList short_wait = {{"KORVEL_LOCK_WAIT", "0.3"}};
  {
    Child swapper(StartJob(Job::kSwap, 1, {{"KORVEL_IO_FAIL", "rename:1:SIGSTOP"}}));
    ASSERT_TRUE(swapper.Stopped());
    RunResult r = RunJob(Job::kPlain, 2, short_wait);
    EXPECT_EQ(r.exit_code, 1) << r.err;
    EXPECT_NE(r.err.find("korvel: error: another Korvel run (process " +
                         std::to_string(swapper.pid()) + " of user "),
              std::string::npos)
        << r.err;
    swapper.Continue();
    ExpectDone(Job::kSwap, 1, swapper, "the swapper");
  }
  // Someone else's process holds the marker (the swap lock is free).
  const std::string marker = work_.File("db/ABBREV.SWP");
  WriteFile(marker, "");
  {
    HeldLock held(marker, LOCK_EX);
    RunResult r = RunJob(Job::kPlain, 2, short_wait);
    EXPECT_EQ(r.exit_code, 1) << r.err;
    EXPECT_NE(r.err.find("korvel: error: process " + std::to_string(getpid()) +
                         " (sync_tests) of user "),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find(marker), std::string::npos) << r.err;
  }
  std::remove(marker.c_str());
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
    HeldLock swapping(folder + "ABBREV.LCK");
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

// A swapper that died while it made its copies leaves an empty marker: the
// host's file was never moved, so the next run only removes the marker and
// leaves ABBREV.DB alone (the copies there may be an earlier swap's, older
// than the host's file).
TEST_F(AbbrevLockTest, AnEmptyMarkerLeftBeforeTheSwapIsOnlyRemoved) {
  const std::string folder = work_.File("db/");
  CopyFile(Second(), folder + "ABBREV.TMP");
  CopyFile(Second(), folder + "ABBREV.BKU");
  WriteFile(folder + "ABBREV.SWP", "");
  ExpectDone(Job::kPlain, 1, RunJob(Job::kPlain, 1), "after the swapper died");
  EXPECT_EQ(ReadFile(folder + "ABBREV.DB"), host_file_);
  EXPECT_FALSE(Exists(folder + "ABBREV.SWP"));
}

// The swap closes the database and opens it again twice: with the second
// file in place, and after putting the host's file back. Another program may
// hold the database at that moment (here: it is gone from its name for a
// while). The swapper waits for it as for a busy lock, and goes on once it
// is back; when it does not come back within KORVEL_LOCK_WAIT, the run ends
// with an error that says which opening failed, the host's ABBREV.DB in
// place either way.
TEST_F(AbbrevLockTest, TheSwapWaitsForADatabaseItCannotOpenAgain) {
  const std::string folder = work_.File("db/");
  const int put_back = PutBackRename();
  ASSERT_GT(put_back, 1) << "no rename of the swapper puts the host's file back";
  const struct {
    int rename;
    const char* when;
  } moments[] = {{put_back - 1, "with the second abbreviation file in place"},
                 {put_back, "after putting the host's abbreviation file back"}};
  for (const auto& m : moments) {
    for (const bool comes_back : {true, false}) {
      const std::string where = std::string(m.when) + (comes_back ? ", back" : ", not back");
      Child swapper(StartJob(Job::kSwap, 1,
                             {{"KORVEL_IO_FAIL", "rename:" + std::to_string(m.rename) + ":SIGSTOP"},
                              {"KORVEL_LOCK_WAIT", comes_back ? "60" : "0.3"}}));
      ASSERT_TRUE(swapper.Stopped()) << where;
      fs::rename(Db(), Db() + ".away");
      swapper.Continue();
      if (comes_back) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        fs::rename(Db() + ".away", Db());
        ExpectDone(Job::kSwap, 1, swapper, where);
      } else {
        EXPECT_EQ(swapper.Ended(), 1) << where;
        fs::rename(Db() + ".away", Db());
        EXPECT_NE(ReadFile(Own(1) + "err.txt").find("cannot open the database " + Db() +
                                                    " again " + m.when),
                  std::string::npos)
            << where << ": " << ReadFile(Own(1) + "err.txt");
      }
      EXPECT_EQ(ReadFile(folder + "ABBREV.DB"), host_file_) << where;
      EXPECT_FALSE(Exists(folder + "ABBREV.SWP")) << where;
    }
  }
}

}  // namespace
}  // namespace korvel::test
