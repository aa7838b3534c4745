// What korvel refuses to write over and to read, links and modes of the files
// it writes, signals, stale temporary files and file systems without hard
// links: through the korvel program, against the host database stand-in.
//
// Runs go through `timeout`, so that a run that would hang on a FIFO fails
// the test instead of stopping it. The character device used as a target or
// an input is a private node (or /dev/null only where nothing can write it),
// so that a build that still wrote over it could not harm the machine.
#include <fcntl.h>
#include <gtest/gtest.h>
#ifdef _WIN32
#include <io.h>
#else
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/sandbox.h"

namespace korvel::test {
namespace {

namespace fs = std::filesystem;

constexpr char kFixture[] = R"({"uniqueId": 12345,
  "records": {"21": [{"1": 1, "101": "ADM", "103": "Ann Admin"}],
              "22": [{"1": 2, "101": "ACME", "103": "Acme Ltd"}],
              "24": [{"1": 3, "101": "WORK", "103": "Work"}]},
  "abbreviations": [{"10": "own", "11": "host's own"}]})";
constexpr char kSecondFixture[] = R"({"abbreviations": [{"10": "x1", "11": "second one"}]})";
constexpr char kOneSlip[] =
    R"({"DBINFO":{"DBID":"12345"},"SLIPS":[{"UserID":1,"ClientID":2,"ActivityID":3}]})";
constexpr char kSuccess[] = R"({"MSGS":{"MSG":"Success","NUMSLIPS":"0","NUMTIMERS":"0"}})";

std::vector<std::string> TemporaryFilesIn(const std::string& folder) {
  return FilesIn(folder, ".korvel-");
}

#ifndef _WIN32
bool IsFifo(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 && S_ISFIFO(st.st_mode);
}
#endif

class FileSafetyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(work_.File("db"));
    fs::create_directories(Exchange());
    WriteFile(work_.File("fixture.json"), kFixture);
    RunResult made = test::Run(install_.hostdb_tool(), {"create", Db(), work_.File("fixture.json")});
    ASSERT_EQ(made.exit_code, 0) << made.err;
    WriteFile(work_.File("second.json"), kSecondFixture);
    made = test::Run(install_.hostdb_tool(), {"abbrev", Second(), work_.File("second.json")});
    ASSERT_EQ(made.exit_code, 0) << made.err;
    host_abbrev_ = ReadFile(HostAbbrev());
  }

  std::string Db() const { return work_.File("db/host.db"); }
  std::string HostAbbrev() const { return work_.File("db/ABBREV.DB"); }
  std::string Second() const { return work_.File("second.db"); }
  std::string Exchange() const { return work_.File("exchange/"); }
  std::string Out() const { return work_.File("out.json"); }
  std::string Device() const { return work_.File("device.json"); }
  std::string Message() const { return Exchange() + "msgstovantro.json"; }
  std::string Counts() const { return Exchange() + "createmsg.txt"; }

  // korvel with its seven parameters, given up after 30 seconds.
  RunResult Korvel(const std::vector<std::string>& params, const EnvList& env = {}) {
#ifdef _WIN32
    return test::Run(install_.korvel(), params, env, {}, work_.path());
#else
    std::vector<std::string> args{"-s", "KILL", "30", install_.korvel()};
    args.insert(args.end(), params.begin(), params.end());
    return test::Run("/usr/bin/timeout", args, env, {}, work_.path());
#endif
  }
  // A database job on the test's database.
  RunResult Job(const std::string& jobs, const std::string& device, const std::string& out,
                const std::string& extra = "", const EnvList& env = {}) {
    return Korvel({Db(), "", jobs, device, Exchange(), out, extra}, env);
  }

  size_t StoredSlips() {
    RunResult r = test::Run(install_.hostdb_tool(), {"dump", Db(), "60"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    return static_cast<size_t>(std::count(r.out.begin(), r.out.end(), '\n'));
  }
  bool NoMessageFiles() const { return !Exists(Message()) && !Exists(Counts()); }
  // Nothing left behind anywhere the run writes.
  bool NoTemporaryFiles() const {
    for (const std::string& folder : {work_.path(), Exchange(), work_.File("db/")}) {
      if (!TemporaryFilesIn(folder).empty()) return false;
    }
    return true;
  }
#ifndef _WIN32
  // A private character device (the null device), where the test may make one.
  std::string MakeDevice(const std::string& name) {
    std::string path = work_.File(name);
    if (mknod(path.c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0) return "";
    return path;
  }
#endif

  Install install_;
  TempDir work_;
  std::string host_abbrev_;
};

#ifndef _WIN32  // FIFOs and devices
// A target that is not a regular file refuses the whole job before anything
// is read or written: the import does not store its slip first.
TEST_F(FileSafetyTest, ATargetThatIsNotARegularFileRefusesTheJobBeforeItBegins) {
  WriteFile(Device(), kOneSlip);
  ASSERT_EQ(mkfifo(work_.File("fifo").c_str(), 0600), 0);
  fs::create_directory(work_.File("folder"));
  const std::string device = MakeDevice("null");
  struct Case {
    std::string out;       // the export document
    std::string occupied;  // a message file's path made into this kind
    std::string kind;
  } cases[] = {
      {work_.File("fifo"), "", "a FIFO"},
      {work_.File("folder"), "", "a folder"},
      {device, "", "a character device"},
      // The run's standard output, a pipe: a link of /proc whose text
      // ("pipe:[N]") names no file.
      {"/proc/self/fd/1", "", "a FIFO"},
      {Out(), "fifo", "a FIFO"},
      {Out(), "folder", "a folder"},
  };
  for (const Case& c : cases) {
    if (c.out.empty()) continue;  // no device node here
    std::string refused = c.out;
    if (c.occupied == "fifo") {
      refused = Message();
      ASSERT_EQ(mkfifo(refused.c_str(), 0600), 0);
    } else if (c.occupied == "folder") {
      refused = Counts();
      fs::create_directory(refused);
    }
    RunResult r = Job("IMP EXP", Device(), c.out);
    EXPECT_EQ(r.exit_code, 1) << r.err;
    EXPECT_NE(r.err.find("cannot write " + refused + ": it is " + c.kind + ", not a regular file"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(StoredSlips(), 0u) << refused;
    EXPECT_FALSE(Exists(Out()));
    EXPECT_TRUE(NoTemporaryFiles());
    if (!c.occupied.empty()) fs::remove(refused);
    EXPECT_TRUE(NoMessageFiles()) << refused;
  }
  EXPECT_TRUE(IsFifo(work_.File("fifo")));
  EXPECT_TRUE(fs::is_directory(work_.File("folder")));
  if (!device.empty()) {
    EXPECT_TRUE(fs::is_character_file(device));
  }
}
#endif

#ifndef _WIN32  // a FIFO
TEST_F(FileSafetyTest, TheListAndDemoJobsRefuseSuchTargetsToo) {
  ASSERT_EQ(mkfifo(work_.File("fifo").c_str(), 0600), 0);
  RunResult r = Korvel({work_.File("fifo"), "PREMIUMDATABASES"});
  EXPECT_EQ(r.exit_code, 1) << r.err;
  EXPECT_NE(r.err.find("it is a FIFO, not a regular file"), std::string::npos) << r.err;

  r = Korvel({"", "DEMO", "EXP", "", Exchange(), work_.File("fifo"), ""});
  EXPECT_EQ(r.exit_code, 1) << r.err;
  EXPECT_NE(r.err.find("cannot write " + work_.File("fifo") + ": it is a FIFO"),
            std::string::npos)
      << r.err;
  EXPECT_TRUE(NoMessageFiles());
  EXPECT_TRUE(IsFifo(work_.File("fifo")));
  EXPECT_TRUE(NoTemporaryFiles());
}
#endif

// The database, its journals and its abbreviation files are never a target,
// by whatever name they are given; the job stops before it opens anything.
TEST_F(FileSafetyTest, TheDatabaseAndItsFilesAreNeverWrittenOver) {
#ifndef _WIN32  // Wine makes no symbolic links
  fs::create_symlink(Db(), work_.File("db-link"));
  fs::create_symlink(HostAbbrev(), work_.File("abbrev-link"));
#endif
  const std::string database = ReadFile(Db());
  struct Case {
    std::string out;        // the export document
    std::string message;    // what msgstovantro.json links to, or ""
    std::string protected_path;
  } cases[] = {
      {Db(), "", Db()},
      {work_.File("db/../db/host.db"), "", Db()},
#ifndef _WIN32
      {work_.File("db-link"), "", Db()},
#endif
      {Db() + "-wal", "", Db() + "-wal"},
      {Db() + "-shm", "", Db() + "-shm"},
      {Db() + "-journal", "", Db() + "-journal"},
      {HostAbbrev(), "", HostAbbrev()},
#ifndef _WIN32
      {work_.File("abbrev-link"), "", HostAbbrev()},
#endif
      {work_.File("db/ABBREV.BKU"), "", work_.File("db/ABBREV.BKU")},
      {work_.File("db/ABBREV.TMP"), "", work_.File("db/ABBREV.TMP")},
      {work_.File("db/ABBREV.SWP"), "", work_.File("db/ABBREV.SWP")},
#ifndef _WIN32  // msgstovantro.json a link to them
      {Out(), Db(), Db()},
      {Out(), HostAbbrev(), HostAbbrev()},
#endif
  };
  for (const Case& c : cases) {
    if (!c.message.empty()) fs::create_symlink(c.message, Message());
    RunResult r = Job("EXP", Device(), c.out, Second());
    EXPECT_EQ(r.exit_code, 1) << c.out << r.err;
    const std::string target = c.message.empty() ? c.out : Message();
    EXPECT_NE(r.err.find("cannot write " + target + ": it is " + c.protected_path + " ("),
              std::string::npos)
        << r.err;
    EXPECT_EQ(ReadFile(Db()), database);
    EXPECT_EQ(ReadFile(HostAbbrev()), host_abbrev_);
    std::vector<std::string> db_folder;
    for (const auto& e : fs::directory_iterator(work_.File("db"))) {
      db_folder.push_back(e.path().filename().string());
    }
    std::sort(db_folder.begin(), db_folder.end());
    EXPECT_EQ(db_folder, (std::vector<std::string>{"ABBREV.DB", "host.db"})) << c.out;
    if (!c.message.empty()) fs::remove(Message());
    EXPECT_TRUE(NoMessageFiles());
    EXPECT_FALSE(Exists(Out()));
  }
  RunResult r = Job("EXP", Device(), Out(), Second());
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(ReadFile(HostAbbrev()), host_abbrev_);
}

#ifndef _WIN32  // symbolic links, modes and owners
// A link as the export document: the file it names is written, the link
// stays; a dangling link creates the file. A replaced document keeps its mode
// (and owner) but never a setuid or setgid bit, and the host's abbreviation
// file keeps its mode through the swap.
TEST_F(FileSafetyTest, LinksAreWrittenThroughAndModesKept) {
  fs::create_directory(work_.File("real"));
  WriteFile(work_.File("real/out.json"), "old");
  ASSERT_EQ(chmod(work_.File("real/out.json").c_str(), 0600), 0);
  const bool root = geteuid() == 0;
  if (root) {
    ASSERT_EQ(chown(work_.File("real/out.json").c_str(), 1234, 5678), 0);
  }
  ASSERT_EQ(chmod(HostAbbrev().c_str(), 0640), 0);
  fs::create_symlink("real/out.json", Out());
  fs::create_symlink(work_.File("real/new.json"), work_.File("dangling.json"));

  RunResult r = Job("EXP", Device(), Out(), Second());
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(fs::is_symlink(Out()));
  EXPECT_EQ(ReadFile(work_.File("real/out.json")).substr(0, 12), R"({"GENERAL":{)");
  EXPECT_EQ(ModeOf(work_.File("real/out.json")), 0600u);
  if (root) {
    struct stat st;
    ASSERT_EQ(stat(work_.File("real/out.json").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 1234u);
    EXPECT_EQ(st.st_gid, 5678u);
  }
  EXPECT_EQ(ReadFile(HostAbbrev()), host_abbrev_);
  EXPECT_EQ(ModeOf(HostAbbrev()), 0640u);

  // Never a setuid or setgid bit, whatever the replaced file had.
  ASSERT_EQ(chmod(work_.File("real/out.json").c_str(), 06755), 0);
  r = Job("EXP", Device(), Out());
  ASSERT_EQ(r.exit_code, 0) << r.err;
  struct stat replaced;
  ASSERT_EQ(stat(work_.File("real/out.json").c_str(), &replaced), 0);
  EXPECT_EQ(replaced.st_mode & 07777, 0755u);

  r = Job("EXP", Device(), work_.File("dangling.json"));
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(fs::is_symlink(work_.File("dangling.json")));
  EXPECT_EQ(ReadFile(work_.File("real/new.json")).substr(0, 12), R"({"GENERAL":{)");

  fs::create_symlink(work_.File("loop"), work_.File("loop"));
  r = Job("EXP", Device(), work_.File("loop"));
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("cannot write " + work_.File("loop") +
                       ": Too many levels of symbolic links"),
            std::string::npos)
      << r.err;
  EXPECT_TRUE(NoTemporaryFiles());
}
#endif

#ifndef _WIN32  // FIFOs and devices
// The device document and the second abbreviation file must be regular
// files: anything else is refused at once, never read (a FIFO would block,
// a device be read without end), with the host's abbreviation file in place.
TEST_F(FileSafetyTest, AnInputThatIsNotARegularFileIsRefusedAtOnce) {
  ASSERT_EQ(mkfifo(work_.File("fifo").c_str(), 0600), 0);
  fs::create_directory(work_.File("folder"));
  struct Input {
    std::string path, kind;
  } inputs[] = {
      {work_.File("fifo"), "a FIFO"},
      {work_.File("folder"), "a folder"},
      {"/dev/null", "a character device"},
  };
  for (const Input& in : inputs) {
    const std::string refused = "cannot read " + in.path + ": it is " + in.kind;
    struct Run {
      std::vector<std::string> params;
    } runs[] = {
        {{Db(), "", "IMP EXP", in.path, Exchange(), Out(), ""}},
        {{"", "DEMO", "IMP", in.path, Exchange(), Out(), ""}},
        {{Db(), "", "EXP", Device(), Exchange(), Out(), in.path}},
    };
    for (const Run& run : runs) {
      const auto start = std::chrono::steady_clock::now();
      RunResult r = Korvel(run.params);
      EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
      EXPECT_EQ(r.exit_code, 1) << in.path << r.err;
      EXPECT_NE(r.err.find(refused), std::string::npos) << r.err;
      EXPECT_TRUE(NoMessageFiles()) << in.path;
      EXPECT_FALSE(Exists(Out()));
      EXPECT_EQ(ReadFile(HostAbbrev()), host_abbrev_);
      EXPECT_FALSE(Exists(work_.File("db/ABBREV.SWP")));
    }
  }
  EXPECT_TRUE(IsFifo(work_.File("fifo")));
}
#endif

#ifndef _WIN32  // a loop of symbolic links, errno texts
// Only "no such file" means that the device sent nothing; a document that
// cannot be looked at is an error, never "Success" with no slips.
TEST_F(FileSafetyTest, ADeviceDocumentThatCannotBeLookedAtIsAnError) {
  fs::create_symlink(work_.File("loop"), work_.File("loop"));
  WriteFile(work_.File("not-a-folder"), "x");
  struct Case {
    std::string path, reason;
  } cases[] = {
      {work_.File("loop"), "Too many levels of symbolic links"},
      {work_.File(std::string(300, 'n')), "File name too long"},
      {work_.File("not-a-folder/device.json"), "Not a directory"},
  };
  for (const Case& c : cases) {
    for (const char* mode : {"", "DEMO"}) {
      RunResult r = Korvel({Db(), mode, "IMP", c.path, Exchange(), Out(), ""});
      EXPECT_EQ(r.exit_code, 1) << c.path << r.err;
      EXPECT_NE(r.err.find("cannot open " + c.path + ": " + c.reason), std::string::npos)
          << r.err;
      EXPECT_TRUE(NoMessageFiles());
    }
  }
  // A missing one still means nothing to import.
  RunResult r = Job("IMP", work_.File("missing.json"), Out());
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(ReadFile(Message()), kSuccess);
}
#endif

TEST_F(FileSafetyTest, TheDeviceDocumentsFirstLineIsReadUpToTheLimit) {
  WriteFile(Device(), std::string(kOneSlip) + "\r\nignored");
  const std::string fits = std::to_string(std::string(kOneSlip).size());
  const std::string short_by_one = std::to_string(std::string(kOneSlip).size() - 1);
  struct Case {
    std::string limit;
    int exit_code;
    std::string message;
  } cases[] = {
      {short_by_one, 1,
       "cannot read " + Device() + ": its first line is longer than KORVEL_DOCUMENT_LIMIT (" +
           short_by_one + " bytes)"},
      {"many", 1, "KORVEL_DOCUMENT_LIMIT must be a number of bytes from 1 up, not \"many\""},
      {"0", 1, "KORVEL_DOCUMENT_LIMIT must be a number of bytes from 1 up, not \"0\""},
      {"9999999999999999999", 1,
       "KORVEL_DOCUMENT_LIMIT is \"9999999999999999999\": more bytes than any file holds"},
      {fits, 0, ""},
  };
  for (const Case& c : cases) {
    RunResult r = Job("IMP", Device(), Out(), "", {{"KORVEL_DOCUMENT_LIMIT", c.limit}});
    EXPECT_EQ(r.exit_code, c.exit_code) << c.limit << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_EQ(StoredSlips(), c.exit_code == 0 ? 1u : 0u) << c.limit;
    if (c.exit_code != 0) {
      EXPECT_TRUE(NoMessageFiles());
    }
  }
}

// Where link() is refused, the abbreviation swap's copies are made by
// exclusive create and copy: the second file is still read, and the host's
// file is the same afterwards.
TEST_F(FileSafetyTest, WithoutHardLinksTheSwapStillReadsTheSecondFile) {
  for (const char* error : {"EPERM", "EOPNOTSUPP"}) {
    std::string faults;
    for (int n = 1; n <= 8; ++n) faults += "link:" + std::to_string(n) + ":" + error + ",";
    faults.pop_back();
    RunResult r = Job("EXP", Device(), Out(), Second(),
                      {{"KORVEL_IO_FAIL", faults}, {"KORVEL_IO_COUNTS", work_.File("counts")}});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(ReadFile(Out()).find(R"("ABBREV":[{"TOKEN":"own","DESC":"host's own"},)"
                                   R"({"TOKEN":"x1","DESC":"second one"}])"),
              std::string::npos);
    EXPECT_EQ(ReadFile(HostAbbrev()), host_abbrev_);
    EXPECT_EQ(ReadFile(work_.File("db/ABBREV.TMP")), host_abbrev_);
    // Every copy went by the fallback: the swap made four, each one link().
    EXPECT_NE(ReadFile(work_.File("counts")).find("link 4\n"), std::string::npos)
        << ReadFile(work_.File("counts"));
    EXPECT_TRUE(NoTemporaryFiles());
  }
}

// A closed pipe as standard error: the run's messages are lost, the run is not.
TEST_F(FileSafetyTest, AClosedStandardErrorPipeDoesNotEndTheRun) {
  int fds[2];
#ifdef _WIN32
  ASSERT_EQ(_pipe(fds, 4096, _O_BINARY | _O_NOINHERIT), 0);
#else
  ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
#endif
  close(fds[0]);
  pid_t pid = Start(install_.korvel(), {Db(), "", "", "", Exchange(), Out(), ""}, {},
                    work_.path(), fds[1]);
  close(fds[1]);
  ASSERT_GT(pid, 0);
  EXPECT_EQ(Wait(pid), 0);
  EXPECT_EQ(ReadFile(Message()), kSuccess);
}

#ifndef _WIN32  // SIGSTOP, SIGTERM and SIGHUP from outside
// SIGTERM, SIGINT or SIGHUP in the middle of an export: the partial
// document goes, the old one stays, and the run ends by the signal.
TEST_F(FileSafetyTest, AnEndingSignalMidExportLeavesNoTemporaryFile) {
  const std::string big = work_.File("big/host.db");
  fs::create_directories(work_.File("big"));
  RunResult made = test::Run(install_.hostdb_tool(), {"sample", big, "--clients", "60000"});
  ASSERT_EQ(made.exit_code, 0) << made.err;
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
    WriteFile(Out(), "the device's last document");
    int err = open("/dev/null", O_WRONLY | O_CLOEXEC);
    pid_t pid = Start(install_.korvel(), {big, "", "EXP", "", Exchange(), Out(), ""}, {},
                      work_.path(), err);
    close(err);
    ASSERT_GT(pid, 0);
    // Until the document has begun to reach its temporary file, looked at
    // while the run is stopped: a temporary file seen then is one the run
    // is still writing (a finished run has renamed it), however fast the
    // export and however late this process is scheduled.
    bool writing = false;
    for (int i = 0; i < 20000 && !writing; ++i) {
      kill(pid, SIGSTOP);
      int status = 0;
      ASSERT_EQ(waitpid(pid, &status, WUNTRACED), pid);
      ASSERT_TRUE(WIFSTOPPED(status)) << "the export ended before it was stopped";
      for (const std::string& name : TemporaryFilesIn(work_.path())) {
        std::error_code ec;
        if (fs::file_size(work_.File(name), ec) > 0) writing = true;
      }
      if (writing) break;
      kill(pid, SIGCONT);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    kill(pid, sig);  // held until the run goes on
    kill(pid, SIGCONT);
    EXPECT_EQ(Wait(pid), 128 + sig);
    ASSERT_TRUE(writing) << "the export never began to write";
    EXPECT_TRUE(TemporaryFilesIn(work_.path()).empty()) << sig;
    EXPECT_EQ(ReadFile(Out()), "the device's last document");
    EXPECT_TRUE(NoMessageFiles());
  }
}
#endif

// Temporary files of runs that died are removed by the next run that writes
// in their folder; one that a live writer holds locked stays.
TEST_F(FileSafetyTest, StaleTemporaryFilesGoButALiveRunsStay) {
  for (const std::string& folder : {work_.path(), Exchange()}) {
    WriteFile(folder + ".korvel-Stale0123456789A.tmp", "left by a run that died");
    WriteFile(folder + ".korvel-Alive0123456789A.tmp", "being written by a live run");
  }
  HeldLock live(work_.File(".korvel-Alive0123456789A.tmp"));
  HeldLock live_too(Exchange() + ".korvel-Alive0123456789A.tmp");

  RunResult r = Job("EXP", Device(), Out());
  ASSERT_EQ(r.exit_code, 0) << r.err;
  for (const std::string& folder : {work_.path(), Exchange()}) {
    EXPECT_EQ(TemporaryFilesIn(folder), (std::vector<std::string>{".korvel-Alive0123456789A.tmp"})) << folder;
  }
}

}  // namespace
}  // namespace korvel::test
