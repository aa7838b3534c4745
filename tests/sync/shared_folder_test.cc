// Runs in folders that other users can write, as root and as a service user:
// links that another user planted, Korvel's own bookkeeping files as links
// or sockets, stale temporary files that are not the run's own, and the
// lock files and ledger that one user's run leaves for the next user's.
//
// The tests need root (to plant files of other users and to run korvel as
// the user nobody through setpriv); they are skipped otherwise.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/sandbox.h"

namespace korvel::test {
namespace {

namespace fs = std::filesystem;

constexpr uid_t kRoot = 0;
constexpr uid_t kNobody = 65534;
constexpr uid_t kStranger = 4242;  // a third user, who owns no file of the run

constexpr char kFixture[] = R"({"uniqueId": 12345,
  "records": {"21": [{"1": 1, "101": "ADM", "103": "Ann Admin"}],
              "22": [{"1": 2, "101": "ACME", "103": "Acme Ltd"}],
              "24": [{"1": 3, "101": "WORK", "103": "Work"}]},
  "abbreviations": [{"10": "own", "11": "host's own"}]})";
constexpr char kOneSlip[] =
    R"({"DBINFO":{"DBID":"12345"},"SLIPS":[{"UserID":1,"ClientID":2,"ActivityID":3}]})";

uid_t OwnerOf(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 ? st.st_uid : static_cast<uid_t>(-1);
}

// A symbolic link at `link` to `to`, owned by `owner`.
void PlantLink(const std::string& to, const std::string& link, uid_t owner) {
  fs::remove(link);
  ASSERT_EQ(symlink(to.c_str(), link.c_str()), 0) << link;
  ASSERT_EQ(lchown(link.c_str(), owner, owner), 0) << link;
}

void ChownAll(const std::string& folder, uid_t owner) {
  ASSERT_EQ(lchown(folder.c_str(), owner, owner), 0);
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    ASSERT_EQ(lchown(entry.path().c_str(), owner, owner), 0) << entry.path();
  }
}

class SharedFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to run as other users";
    // Everyone may reach the sandbox and run the installed copy.
    chmod(work_.path().c_str(), 0777);
    chmod(install_.dir().c_str(), 0755);
    fs::create_directories(work_.File("db"));
    fs::create_directories(Exchange());
    fs::create_directories(work_.File("elsewhere"));
    WriteFile(work_.File("fixture.json"), kFixture);
    RunResult made = test::Run(install_.hostdb_tool(), {"create", Db(), work_.File("fixture.json")});
    ASSERT_EQ(made.exit_code, 0) << made.err;
    WriteFile(Device(), kOneSlip);
    for (const char* folder : {"db", "exchange", "elsewhere"}) chmod(work_.File(folder).c_str(), 0777);
  }

  std::string Db() const { return work_.File("db/host.db"); }
  std::string Exchange() const { return work_.File("exchange/"); }
  std::string Device() const { return work_.File("device.json"); }
  std::string Out() const { return work_.File("out.json"); }

  // korvel as `user` (through setpriv unless it is root), given up after
  // 30 seconds, with `shell_prefix` run before it in the same shell (a
  // umask).
  RunResult RunAs(uid_t user, const std::string& jobs, const std::string& out,
                  const std::string& shell_prefix = "") {
    std::string command = shell_prefix + "exec ";
    if (user != kRoot) {
      command += "setpriv --reuid=" + std::to_string(user) + " --regid=" + std::to_string(user) +
                 " --clear-groups ";
    }
    command += "timeout -s KILL 30 \"$@\"";
    return test::Run("/bin/sh",
                     {"-c", command, "sh", install_.korvel(), Db(), "", jobs, Device(),
                      Exchange(), out, ""},
                     {{"XDG_STATE_HOME", work_.File("state")}}, {}, work_.path());
  }

  size_t StoredSlips() {
    RunResult r = test::Run(install_.hostdb_tool(), {"dump", Db(), "60"});
    return static_cast<size_t>(std::count(r.out.begin(), r.out.end(), '\n'));
  }

  Install install_;
  TempDir work_;
};

// A link that another user planted at a file the run writes is refused, with
// exit code 1 and the link named, and the file it points at stays as it was;
// a link of the run's own user, or of root, passes (the export document is
// written through it; the previous message files are removed, link and all).
TEST_F(SharedFolderTest, LinksOfAnotherUserAreRefusedOwnAndRootsAreFollowed) {
  const std::string victim = work_.File("elsewhere/victim");
  struct Target {
    std::string link;
    std::string jobs;
    bool written_through;  // an own link: else the run removes the old files first
  } targets[] = {
      {Out(), "EXP", true},
      {Exchange() + "msgstovantro.json", "EXP", false},
      {Exchange() + "createmsg.txt", "IMP", false},
  };
  for (uid_t user : {kRoot, kNobody}) {
    ChownAll(work_.path(), user);
    for (const Target& t : targets) {
      SCOPED_TRACE("run as " + std::to_string(user) + ", " + t.link);
      const std::vector<uid_t> others =
          user == kRoot ? std::vector<uid_t>{kStranger, kNobody} : std::vector<uid_t>{kStranger};
      for (uid_t link_owner : others) {
        WriteFile(victim, "precious");
        ASSERT_EQ(lchown(victim.c_str(), user, user), 0);
        PlantLink(victim, t.link, link_owner);
        const size_t stored = StoredSlips();
        RunResult r = RunAs(user, t.jobs, Out());
        EXPECT_EQ(r.exit_code, 1) << r.err;
        EXPECT_NE(r.err.find(t.link + " is a symbolic link of another user"), std::string::npos)
            << r.err;
        EXPECT_EQ(ReadFile(victim), "precious");
        EXPECT_EQ(StoredSlips(), stored);
      }
      for (uid_t link_owner : {user, kRoot}) {
        WriteFile(victim, "precious");
        ASSERT_EQ(lchown(victim.c_str(), user, user), 0);
        PlantLink(victim, t.link, link_owner);
        RunResult r = RunAs(user, t.jobs, Out());
        EXPECT_EQ(r.exit_code, 0) << r.err;
        if (t.written_through) {
          EXPECT_NE(ReadFile(victim), "precious") << "the link was not followed";
          EXPECT_TRUE(fs::is_symlink(t.link));
        }
      }
      fs::remove(t.link);
    }
  }
}

// Korvel's own bookkeeping files are never followed as links, nor used when
// they are anything but a plain file; the refusal says what is wrong, and
// nothing is created where a link points.
TEST_F(SharedFolderTest, OwnBookkeepingFilesThatAreLinksOrSocketsAreRefused) {
  const std::string elsewhere = work_.File("elsewhere/made-through-a-link");
  struct Case {
    std::string path;
    bool socket;  // else a dangling link to `elsewhere`
    std::string message;
  } cases[] = {
      {Exchange() + "importledger.txt", false,
       Exchange() + "importledger.txt is a symbolic link; Korvel keeps its ledger as a plain file"},
      {Exchange() + "importledger.lck", false,
       Exchange() + "importledger.lck is a symbolic link; Korvel keeps its lock files as plain files"},
      {work_.File("db/ABBREV.LCK"), false,
       work_.File("db/ABBREV.LCK") + " is a symbolic link; Korvel keeps its lock files as plain files"},
      {work_.File("db/ABBREV.LCK"), true,
       work_.File("db/ABBREV.LCK") + " is a socket, not a regular file; Korvel keeps its lock files"},
      {work_.File("db/ABBREV.SWP"), false,
       work_.File("db/ABBREV.SWP") + " is a symbolic link; Korvel keeps its swap marker"},
  };
  for (uid_t user : {kRoot, kNobody}) {
    ChownAll(work_.path(), user);
    for (const Case& c : cases) {
      SCOPED_TRACE("run as " + std::to_string(user) + ", " + c.message);
      if (c.socket) {
        const int s = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        ASSERT_LT(c.path.size(), sizeof address.sun_path);
        c.path.copy(address.sun_path, c.path.size());
        ASSERT_EQ(bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        close(s);
        ASSERT_EQ(lchown(c.path.c_str(), user, user), 0);
      } else {
        PlantLink(elsewhere, c.path, user);  // even the run's own user's link
      }
      RunResult r = RunAs(user, "IMP", "");
      EXPECT_EQ(r.exit_code, 1) << r.err;
      EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
      EXPECT_FALSE(fs::exists(elsewhere));
      EXPECT_EQ(StoredSlips(), 0u);
      fs::remove(c.path);
    }
  }
}

// The clean-up of temporary files left by runs that died takes only the
// run's own user's files of Korvel's form: a person's ".korvel-backup",
// another user's file of that form and a link of that form stay.
TEST_F(SharedFolderTest, OnlyTheRunsOwnStaleTemporaryFilesAreRemoved) {
  const std::string own = ".korvel-Stale0123456789A.tmp";
  const std::string strangers = ".korvel-Other0123456789A.tmp";
  const std::string link = ".korvel-Link00123456789A.tmp";
  for (uid_t user : {kRoot, kNobody}) {
    SCOPED_TRACE("run as " + std::to_string(user));
    ChownAll(work_.path(), user);
    WriteFile(Exchange() + own, "left by a run of this user that died");
    ASSERT_EQ(lchown((Exchange() + own).c_str(), user, user), 0);
    WriteFile(Exchange() + ".korvel-backup", "a person's file");
    WriteFile(Exchange() + strangers, "another user's");
    ASSERT_EQ(lchown((Exchange() + strangers).c_str(), kStranger, kStranger), 0);
    PlantLink(work_.File("elsewhere/kept"), Exchange() + link, user);
    WriteFile(work_.File("elsewhere/kept"), "behind a link");

    RunResult r = RunAs(user, "EXP", Out());
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(FilesIn(Exchange(), ".korvel-"),
              (std::vector<std::string>{".korvel-Link00123456789A.tmp",
                                        ".korvel-Other0123456789A.tmp", ".korvel-backup"}));
    EXPECT_EQ(ReadFile(work_.File("elsewhere/kept")), "behind a link");
    for (const std::string& name : FilesIn(Exchange(), ".korvel-")) fs::remove(Exchange() + name);
  }
}

// A root run under umask 077 leaves lock files that every user can open and
// that belong, as the ledger does, to the folder's owner: the service
// user's next run on the same folders succeeds.
TEST_F(SharedFolderTest, ARootRunUnderUmask077ThenTheServiceUsersRunSucceed) {
  ChownAll(work_.path(), kNobody);
  RunResult r = RunAs(kRoot, "IMP EXP", Out(), "umask 077; ");
  ASSERT_EQ(r.exit_code, 0) << r.err;
  for (const std::string& lock : {work_.File("db/ABBREV.LCK"), Exchange() + "importledger.lck"}) {
    ASSERT_TRUE(Exists(lock)) << lock;
    EXPECT_EQ(ModeOf(lock), 0644) << lock;
    EXPECT_EQ(OwnerOf(lock), kNobody) << lock;  // as every file the run makes there
  }
  if (Exists(Exchange() + "importledger.txt")) {
    EXPECT_EQ(OwnerOf(Exchange() + "importledger.txt"), kNobody);
  }
  WriteFile(Device(), kOneSlip);
  r = RunAs(kNobody, "IMP EXP", Out());
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(ReadFile(Exchange() + "createmsg.txt").substr(0, 1), "1");
}

// A link of another user in the middle of a path that a root run writes
// through (the exchange folder, the export document's folder) is refused
// as one at the file itself is: exit code 1 naming it, and nothing written
// in the folder of root's that it leads to.
TEST_F(SharedFolderTest, AnotherUsersLinkOnTheWayIsRefused) {
  const std::string theirs = work_.File("theirs/");
  const std::string roots = work_.File("roots/");
  fs::create_directories(theirs);
  fs::create_directories(roots);
  ASSERT_EQ(chown(theirs.c_str(), kNobody, kNobody), 0);
  chmod(theirs.c_str(), 0755);
  chmod(roots.c_str(), 0700);
  PlantLink(roots, theirs + "via", kNobody);
  const std::string old_messages = R"({"MSGS":{"MSG":"root's own"}})";
  const struct {
    const char* name;
    std::string exchange, out;
  } cases[] = {
      {"the exchange folder", theirs + "via/", Out()},
      {"the export document's folder", Exchange(), theirs + "via/out.json"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(roots + "msgstovantro.json", old_messages);
    RunResult r = test::Run(install_.korvel(),
                            {Db(), "", "IMP EXP", Device(), c.exchange, c.out, ""},
                            {{"XDG_STATE_HOME", work_.File("state")}}, {}, work_.path());
    EXPECT_EQ(r.exit_code, 1) << r.err;
    EXPECT_NE(r.err.find(theirs + "via is a symbolic link of another user"), std::string::npos)
        << r.err;
    EXPECT_EQ(ReadFile(roots + "msgstovantro.json"), old_messages);
    EXPECT_EQ(FilesIn(roots), std::vector<std::string>{"msgstovantro.json"});
    EXPECT_EQ(StoredSlips(), 0u);
  }
}

}  // namespace
}  // namespace korvel::test
