// The database and list jobs through the korvel program, against the host
// database stand-in.
#include <fcntl.h>
#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <cstdio>
#include <string>
#include <vector>

#include "tests/support/sandbox.h"

namespace korvel::test {
namespace {

class DatabaseJobTest : public ::testing::Test {
 protected:
  void SetUp() override {
    WriteFile(work_.File("fixture.json"), R"({"uniqueId": 4711})");
    RunResult made = test::Run(install_.hostdb_tool(),
                         {"create", work_.File("host.db"), work_.File("fixture.json")});
    ASSERT_EQ(made.exit_code, 0) << made.err;
  }
  RunResult Korvel(const std::vector<std::string>& args, const EnvList& env = {}) {
    return test::Run(install_.korvel(), args, env, {}, work_.path());
  }
  std::vector<std::string> Job(const std::string& db, const std::string& mode,
                               const std::string& jobs) {
    return {db, mode, jobs, work_.File("device.json"), work_.path(), work_.File("out.json"), ""};
  }
  void DeleteErrorFile() { std::remove(install_.File("error.txt").c_str()); }
  bool NoMessageFiles() {
    return !Exists(work_.File("msgstovantro.json")) && !Exists(work_.File("createmsg.txt"));
  }

  Install install_;
  TempDir work_;
};

TEST_F(DatabaseJobTest, AGoodDatabaseWithoutJobLettersReportsSuccess) {
  for (const char* mode : {"PREMIUM", "REMOTE", "", "demo"}) {
    RunResult r = Korvel(Job(work_.File("host.db"), mode, "imp"));
    EXPECT_EQ(r.exit_code, 0) << mode << r.err;
    EXPECT_NE(r.err.find(work_.File("host.db")), std::string::npos) << r.err;  // the label
    EXPECT_EQ(ReadFile(work_.File("msgstovantro.json")),
              R"({"MSGS":{"MSG":"Success","NUMSLIPS":"0","NUMTIMERS":"0"}})");
    EXPECT_EQ(ReadFile(work_.File("createmsg.txt")), "0\r\n0\r\n");
  }
}

#ifndef _WIN32  // a carriage return in a file name
// The label names the database; a carriage return in its path is shown as a
// line break, never raw.
TEST_F(DatabaseJobTest, TheLabelShowsNoCarriageReturn) {
  const std::string db = work_.File("cr\rhost.db");
  ASSERT_EQ(rename(work_.File("host.db").c_str(), db.c_str()), 0);
  RunResult r = Korvel(Job(db, "", "imp"));
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err.find('\r'), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("korvel: " + work_.File("cr\nhost.db") + "\n"), std::string::npos) << r.err;
}
#endif

#ifndef _WIN32  // a FIFO as the database
TEST_F(DatabaseJobTest, PremiumWithAPathThatCannotBeOpenedEndsWithNine) {
  WriteFile(work_.File("not-a-db"), "plain text");
  ASSERT_EQ(mkdir(work_.File("fifo").c_str(), 0700), 0);
  ASSERT_EQ(mkfifo(work_.File("fifo/host.db").c_str(), 0600), 0);
  // The host answers no more than "not opened": standard error says why as
  // far as the file system tells.
  const struct {
    std::string path;
    std::string why;
  } cases[] = {
      {work_.File("missing.db"), "nothing is there"},
      {work_.File("not-a-db"), "it does not take the file for one of its databases"},
      {work_.File("fifo/host.db"), "it is a FIFO"},
      // A path through a regular file is as missing.
      {work_.File("not-a-db/host.db"), "nothing is there"},
  };
  for (const auto& [path, why] : cases) {
    RunResult r = Korvel(Job(path, "PREMIUM", "EXP"));
    EXPECT_EQ(r.exit_code, 9) << path << r.err;
    EXPECT_NE(r.err.find("korvel: the host could not open the database " + path + ": " + why +
                         " (exit code 9)\n"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(r.err.find("Path Not Found"), std::string::npos);
    EXPECT_TRUE(NoMessageFiles());
    EXPECT_FALSE(Exists(install_.File("error.txt")));
  }
  // A database path that is no file gives its folder no lock file.
  EXPECT_FALSE(Exists(work_.File("fifo/ABBREV.LCK")));
}
#endif

#ifndef _WIN32  // a loop of symbolic links
// A database path that exists but cannot be looked at ends the job with 1,
// and the previous run's "Success" goes first, as for every job that fails.
TEST_F(DatabaseJobTest, ADatabasePathThatCannotBeLookedAtEndsWithOneAndNoOldSuccess) {
  ASSERT_EQ(symlink("loop-b", work_.File("loop-a").c_str()), 0);
  ASSERT_EQ(symlink("loop-a", work_.File("loop-b").c_str()), 0);
  const std::string long_name = work_.File(std::string(300, 'n') + ".db");
  for (const std::string& path : {work_.File("loop-a"), long_name}) {
    ASSERT_EQ(Korvel(Job(work_.File("host.db"), "", "")).exit_code, 0);
    ASSERT_FALSE(NoMessageFiles());
    RunResult r = Korvel(Job(path, "", "EXP"));
    EXPECT_EQ(r.exit_code, 1) << path << r.err;
    EXPECT_NE(r.err.find("cannot look at"), std::string::npos) << r.err;
    EXPECT_TRUE(NoMessageFiles()) << path;
  }
}
#endif

TEST_F(DatabaseJobTest, ATooLongPathIsRefusedNotShortened) {
  std::string path = work_.path() + std::string(300 - work_.path().size(), 'd');
  RunResult r = Korvel(Job(path, "PREMIUM", ""));
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("254"), std::string::npos) << r.err;
  EXPECT_TRUE(NoMessageFiles());
}

TEST_F(DatabaseJobTest, HostProblemsEndTheJobWithOneAndAClearMessage) {
  struct Case {
    EnvList env;
    std::string message;
    bool error_file;
  } cases[] = {
#ifndef _WIN32  // the loader's own reason
      {{{"KORVEL_HOST_LIBRARY", work_.File("nolib.so")}}, "the host library: cannot load " + work_.File("nolib.so") + ": cannot open shared object file", false},
#endif
      {{{"KORVEL_ACCESS_KEY", "1,2,3,4"}},
       "access denied\n(the host refused the access key: the setting KORVEL_ACCESS_KEY", true},
      {{{"KORVEL_ACCESS_KEY", "1,2,3"}}, "KORVEL_ACCESS_KEY", false},
      {{{"HOSTDB_FAIL", "DB_GetDatabase:1:7"}}, "Error: 7 System ID: 0\ninjected failure", true},
  };
  for (const auto& c : cases) {
    DeleteErrorFile();
    RunResult r = Korvel(Job(work_.File("host.db"), "PREMIUM", "EXP"), c.env);
    EXPECT_EQ(r.exit_code, 1) << c.message;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("0x"), std::string::npos) << "the key is never shown";
    // The host ends its report's lines with "\r\n": error.txt keeps them, a
    // person reads none.
    EXPECT_EQ(r.err.find('\r'), std::string::npos) << r.err;
    EXPECT_EQ(Exists(install_.File("error.txt")), c.error_file) << c.message;
    if (c.error_file) {
      EXPECT_NE(ReadFile(install_.File("error.txt")).find(" System ID: 0\r\n"),
                std::string::npos);
    }
    EXPECT_TRUE(NoMessageFiles());
  }
}

TEST_F(DatabaseJobTest, TheListJobWritesTheNetworkListExactlyAndEndsWith14) {
  const std::string list = "Main office\r\n\\\\server\\share\\host.db\r\nArchive";
  WriteFile(work_.File("network.txt"), list);
  WriteFile(work_.File("list.txt"), "an older and longer list that is replaced");
  RunResult r = Korvel({work_.File("list.txt"), "PREMIUMDATABASES", "IMP EXP"},
                       {{"HOSTDB_NETWORK_LIST", work_.File("network.txt")}});
  EXPECT_EQ(r.exit_code, 14) << r.err;
  EXPECT_EQ(ReadFile(work_.File("list.txt")), list);
  EXPECT_TRUE(NoMessageFiles());
}

TEST_F(DatabaseJobTest, TheListJobWritesAnEmptyFileWithoutTheListEntry) {
  RunResult r = Korvel({work_.File("list.txt"), "PREMIUMDATABASES"},
                       {{"KORVEL_HOST_LIBRARY", install_.File(kHostLibraryNoList)},
                        {"HOSTDB_NETWORK_LIST", work_.File("fixture.json")}});
  EXPECT_EQ(r.exit_code, 14) << r.err;
  EXPECT_EQ(ReadFile(work_.File("list.txt")), "");
  EXPECT_FALSE(Exists(install_.File("error.txt")));
}

// The list job never writes its list over a host database named as its
// file: exit code 1, the database as it was.
TEST_F(DatabaseJobTest, TheListJobRefusesAHostDatabaseAsItsFile) {
  const std::string before = ReadFile(work_.File("host.db"));
  WriteFile(work_.File("network.txt"), "Main office");
  RunResult r = Korvel({work_.File("host.db"), "PREMIUMDATABASES"},
                       {{"HOSTDB_NETWORK_LIST", work_.File("network.txt")}});
  EXPECT_EQ(r.exit_code, 1) << r.err;
  EXPECT_NE(r.err.find("is a host database"), std::string::npos) << r.err;
  EXPECT_EQ(ReadFile(work_.File("host.db")), before);
}

// Standard error that is a full pipe which no one reads never holds the
// run: it ends as it would with the messages read.
TEST_F(DatabaseJobTest, AFullStandardErrorPipeDoesNotHoldTheRun) {
  int pipe_fds[2];
  ASSERT_EQ(pipe2(pipe_fds, O_CLOEXEC), 0);
  const int flags = fcntl(pipe_fds[1], F_GETFL);
  ASSERT_EQ(fcntl(pipe_fds[1], F_SETFL, flags | O_NONBLOCK), 0);
  const std::string block(4096, 'x');
  while (write(pipe_fds[1], block.data(), block.size()) > 0) {
  }
  ASSERT_EQ(fcntl(pipe_fds[1], F_SETFL, flags), 0);  // blocking, as a starting program leaves it
  std::vector<std::string> args = Job(work_.File("host.db"), "", "EXP");
  args.insert(args.begin(), {"-s", "KILL", "20", install_.korvel()});
  const pid_t pid = Start("/usr/bin/timeout", args, {}, work_.path(), pipe_fds[1]);
  close(pipe_fds[1]);
  const int status = Wait(pid);
  close(pipe_fds[0]);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(ReadFile(work_.File("msgstovantro.json")),
            R"({"MSGS":{"MSG":"Success","NUMSLIPS":"0","NUMTIMERS":"0"}})");
}

}  // namespace
}  // namespace korvel::test
