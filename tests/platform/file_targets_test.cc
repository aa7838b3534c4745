// What the writers of platform/files refuse, how they treat links, modes and
// file systems without hard links, and the reading of a first line from
// something that is not a plain file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/error.h"
#include "platform/files.h"
#include "platform/syscalls.h"
#include "tests/support/sandbox.h"

namespace korvel::platform {
namespace {

namespace fs = std::filesystem;
using test::Exists;
using test::FilesIn;
using test::ModeOf;
using test::ReadFile;
using test::TempDir;
using test::WriteFile;

// The message of the EInOutError that `write` throws, or "" when none.
template <typename Write>
std::string ErrorOf(Write&& write) {
  // Only EInOutError is caught. Any other exception escapes and fails the test, and a call that
  // succeeds gives "".
  try {
    write();
  } catch (const EInOutError& e) {
    return e.what();
  }
  return "";
}

class FileTargetsTest : public ::testing::Test {
 protected:
  // Restores the global state that tests change: the protected files, the system call table and
  // injected faults. This keeps one test's hooks out of the next.
  void TearDown() override {
    UnprotectAllFiles();
    FileSyscalls() = DefaultFileSyscalls();
    ResetIoFaults();
  }
  TempDir dir_;
};

// All five entry points must give the same message. The stat check confirms that /dev/null really
// is a character device, and the listing shows that no call left a file behind.
TEST_F(FileTargetsTest, EveryWriterRefusesATargetThatIsNotARegularFile) {
  ASSERT_EQ(mkfifo(dir_.File("fifo").c_str(), 0600), 0);
  fs::create_directory(dir_.File("folder"));
  WriteFile(dir_.File("src"), "data");
  struct Case {
    std::string path, kind;
  } cases[] = {
      {dir_.File("fifo"), "a FIFO"},
      {dir_.File("folder"), "a folder"},
      {"/dev/null", "a character device"},
  };
  for (const Case& c : cases) {
    const std::string expected = "cannot write " + c.path + ": it is " + c.kind +
                                 ", not a regular file";
    EXPECT_EQ(ErrorOf([&] { WriteFileWhole(c.path, "x"); }), expected);
    EXPECT_EQ(ErrorOf([&] { AtomicFileWriter w(c.path); }), expected);
    EXPECT_EQ(ErrorOf([&] { CopyFileNoReplace(dir_.File("src"), c.path); }), expected);
    EXPECT_EQ(ErrorOf([&] { CheckTarget(c.path); }), expected);
    EXPECT_EQ(ErrorOf([&] { CheckTarget(c.path, WriteTarget::kHostFile); }), expected);
  }
  struct stat st;
  ASSERT_EQ(stat("/dev/null", &st), 0);
  EXPECT_TRUE(S_ISCHR(st.st_mode));
  EXPECT_EQ(FilesIn(dir_.path()), (std::vector<std::string>{"fifo", "folder", "src"}));
}

// A protected file is recognized through a symlink, a hard link, a ".." path and a folder link,
// and a protected name that does not exist yet is refused too. The message names the protected
// path, not the target written. The hard link case shows that matching is by the file itself and
// not only by its path.
TEST_F(FileTargetsTest, AProtectedFileIsRefusedUnderAnyNameButToTheHostFileWriter) {
  fs::create_directory(dir_.File("db"));
  WriteFile(dir_.File("db/host.db"), "database");
  ProtectFile(dir_.File("db/host.db"), "the host database");
  ProtectFile(dir_.File("db/host.db-wal"), "its log");  // not there yet
  fs::create_symlink(dir_.File("db/host.db"), dir_.File("link"));
  fs::create_hard_link(dir_.File("db/host.db"), dir_.File("hard"));
  fs::create_directory_symlink(dir_.File("db"), dir_.File("dblink"));
  struct Case {
    std::string target, protected_path, what;
  } cases[] = {
      {dir_.File("db/host.db"), dir_.File("db/host.db"), "the host database"},
      {dir_.File("link"), dir_.File("db/host.db"), "the host database"},
      {dir_.File("hard"), dir_.File("db/host.db"), "the host database"},
      {dir_.File("db/../db/host.db"), dir_.File("db/host.db"), "the host database"},
      {dir_.File("dblink/host.db-wal"), dir_.File("db/host.db-wal"), "its log"},
      {dir_.File("db/host.db-wal"), dir_.File("db/host.db-wal"), "its log"},
  };
  for (const Case& c : cases) {
    const std::string expected = "cannot write " + c.target + ": it is " + c.protected_path +
                                 " (" + c.what + "), which Korvel does not write over";
    EXPECT_EQ(ErrorOf([&] { WriteFileWhole(c.target, "json"); }), expected);
    EXPECT_EQ(ErrorOf([&] { CheckTarget(c.target); }), expected);
  }
  EXPECT_EQ(ReadFile(dir_.File("db/host.db")), "database");
  EXPECT_FALSE(Exists(dir_.File("db/host.db-wal")));
  EXPECT_EQ(FilesIn(dir_.File("db")), (std::vector<std::string>{"host.db"}));

  // Another file of the same name elsewhere is not protected; the host
  // file writer may write the protected ones.
  WriteFileWhole(dir_.File("host.db-wal"), "elsewhere");
  // Only WriteTarget::kHostFile may write a protected file.
  WriteFileWhole(dir_.File("db/host.db-wal"), "log", Durability::kSynced,
                 WriteTarget::kHostFile);
  EXPECT_EQ(ReadFile(dir_.File("db/host.db-wal")), "log");
}

// The name is protected only after the writer was created, so the check must run again at Commit.
// The host's copy stays, and no temporary file remains.
TEST_F(FileTargetsTest, AProtectedFileThatAppearsWhileWritingIsStillRefused) {
  AtomicFileWriter writer(dir_.File("ABBREV.TMP"));
  writer.Append("document");
  WriteFile(dir_.File("ABBREV.TMP"), "the host's copy");
  ProtectFile(dir_.File("ABBREV.TMP"), "a copy of the host's abbreviation file");
  EXPECT_NE(ErrorOf([&] { writer.Commit(); }).find("which Korvel does not write over"),
            std::string::npos);
  EXPECT_EQ(ReadFile(dir_.File("ABBREV.TMP")), "the host's copy");
  EXPECT_EQ(FilesIn(dir_.path()), (std::vector<std::string>{"ABBREV.TMP"}));
}

// Writing goes through a chain of links and leaves each link in place. A dangling link gets its
// target file created. A link loop fails with the system's ELOOP text.
TEST_F(FileTargetsTest, ALinkIsWrittenThroughAndKept) {
  fs::create_directory(dir_.File("real"));
  WriteFile(dir_.File("real/doc"), "old");
  fs::create_symlink("real/doc", dir_.File("rel"));     // relative
  fs::create_symlink(dir_.File("rel"), dir_.File("chain"));  // a link to a link
  fs::create_symlink(dir_.File("real/new"), dir_.File("dangling"));

  WriteFileWhole(dir_.File("chain"), "through the chain");
  EXPECT_TRUE(fs::is_symlink(dir_.File("chain")));
  EXPECT_TRUE(fs::is_symlink(dir_.File("rel")));
  EXPECT_EQ(ReadFile(dir_.File("real/doc")), "through the chain");

  WriteFileWhole(dir_.File("dangling"), "created");
  EXPECT_TRUE(fs::is_symlink(dir_.File("dangling")));
  EXPECT_EQ(ReadFile(dir_.File("real/new")), "created");
  EXPECT_EQ(FilesIn(dir_.File("real")), (std::vector<std::string>{"doc", "new"}));

  fs::create_symlink(dir_.File("loop2"), dir_.File("loop1"));
  fs::create_symlink(dir_.File("loop1"), dir_.File("loop2"));
  EXPECT_EQ(ErrorOf([&] { WriteFileWhole(dir_.File("loop1"), "x"); }),
            "cannot write " + dir_.File("loop1") + ": Too many levels of symbolic links");
}

// A replaced file keeps its mode instead of taking the new file's default. The owner is checked
// only as root, since only root may chown to another user.
TEST_F(FileTargetsTest, AReplacedFileKeepsItsModeAndOwner) {
  WriteFile(dir_.File("private"), "old");
  ASSERT_EQ(chmod(dir_.File("private").c_str(), 0600), 0);
  WriteFile(dir_.File("shared"), "old");
  ASSERT_EQ(chmod(dir_.File("shared").c_str(), 0664), 0);
  const bool root = geteuid() == 0;
  if (root) {
    ASSERT_EQ(chown(dir_.File("private").c_str(), 1234, 5678), 0);
  }

  WriteFileWhole(dir_.File("private"), "new");
  WriteFileWhole(dir_.File("shared"), "new");
  EXPECT_EQ(ModeOf(dir_.File("private")), 0600u);
  EXPECT_EQ(ModeOf(dir_.File("shared")), 0664u);
  if (root) {
    struct stat st;
    ASSERT_EQ(stat(dir_.File("private").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 1234u);
    EXPECT_EQ(st.st_gid, 5678u);
  }

  // A copy takes its source's mode.
  ASSERT_TRUE(CopyFileNoReplace(dir_.File("private"), dir_.File("copy")));
  EXPECT_EQ(ModeOf(dir_.File("copy")), 0600u);
}

// Makes every hard link fail with EPERM, as on a file system without hard links.
int LinkRefused(const char*, const char*) {
  errno = EPERM;
  return -1;
}

// Without link, a copy still refuses an existing target. The 200000-byte source is large enough
// that the fault set at the third write from now falls inside the copy, and the failed target is
// then removed.
TEST_F(FileTargetsTest, WithoutHardLinksACopyStillNeverReplacesAFile) {
  FileSyscalls().link = LinkRefused;
  WriteFile(dir_.File("src"), std::string(200000, 's'));
  ASSERT_EQ(chmod(dir_.File("src").c_str(), 0640), 0);
  WriteFile(dir_.File("taken"), "old");

  EXPECT_TRUE(CopyFileNoReplace(dir_.File("src"), dir_.File("copy")));
  EXPECT_EQ(ReadFile(dir_.File("copy")), std::string(200000, 's'));
  EXPECT_EQ(ModeOf(dir_.File("copy")), 0640u);
  EXPECT_FALSE(CopyFileNoReplace(dir_.File("src"), dir_.File("taken")));
  EXPECT_EQ(ReadFile(dir_.File("taken")), "old");

  // A copy that fails halfway leaves no target behind.
  SetIoFaults("write:" + std::to_string(IoCallCount("write") + 3) + ":ENOSPC");
  EXPECT_FALSE(CopyFileNoReplace(dir_.File("src"), dir_.File("failed")));
  EXPECT_EQ(FilesIn(dir_.path()), (std::vector<std::string>{"copy", "src", "taken"}));
}

// Records the fsync calls that reach a folder.
std::vector<std::string>* g_synced_folders = nullptr;
// For a folder descriptor, the path is read from /proc/self/fd. readlink adds no terminator, so
// `n` sets the length. The real fsync still runs afterwards.
int RecordingFsync(int fd) {
  struct stat st;
  if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    char path[4096];
    ssize_t n = readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), path, sizeof path);
    g_synced_folders->push_back(std::string(path, n > 0 ? static_cast<size_t>(n) : 0) + "/");
  }
  return DefaultFileSyscalls().fsync(fd);
}

// The synced write into sub and the copy into sub each sync sub once. The unsynced write syncs no
// folder. canonical matches the resolved path that /proc reports.
TEST_F(FileTargetsTest, ASyncedDocumentSyncsItsFolderAfterTheRename) {
  std::vector<std::string> synced;
  g_synced_folders = &synced;
  FileSyscalls().fsync = RecordingFsync;
  fs::create_directory(dir_.File("sub"));
  WriteFileWhole(dir_.File("sub/doc"), "x");
  WriteFile(dir_.File("src"), "y");
  CopyFileNoReplace(dir_.File("src"), dir_.File("sub/copy"));
  WriteFileWhole(dir_.File("diagnostic"), "z", Durability::kUnsynced);
  const std::string sub = fs::canonical(dir_.File("sub")).string() + "/";
  EXPECT_EQ(synced, (std::vector<std::string>{sub, sub}));
  g_synced_folders = nullptr;
}

// A write removes a leftover temporary file of the writer's own name pattern unless another
// descriptor holds an exclusive flock on it. A name outside the pattern is left alone.
TEST_F(FileTargetsTest, StaleTemporaryFilesGoButALiveWritersStays) {
  WriteFile(dir_.File(".korvel-Stale0123456789A.tmp"), "left by a run that died");
  WriteFile(dir_.File(".korvel-Alive0123456789A.tmp"), "being written");
  WriteFile(dir_.File(".korvel-other-name"), "not ours");
  int live = open(dir_.File(".korvel-Alive0123456789A.tmp").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(live, 0);
  ASSERT_EQ(flock(live, LOCK_EX), 0);

  WriteFileWhole(dir_.File("doc"), "x");
  EXPECT_EQ(FilesIn(dir_.path()),
            (std::vector<std::string>{".korvel-Alive0123456789A.tmp", ".korvel-other-name", "doc"}));
  close(live);
}

// A fault at open, write, fsync or rename must leave the old content and no temporary file. The
// last check shows that the message ends in the errno text.
TEST_F(FileTargetsTest, AFailedWriteLeavesTheTargetAndNoTemporaryFile) {
  WriteFile(dir_.File("doc"), "old");
  for (const char* fault : {"open:1:EMFILE", "write:1:ENOSPC", "fsync:1", "rename:1:EROFS"}) {
    ResetIoFaults();
    SetIoFaults(fault);
    EXPECT_NE(ErrorOf([&] { WriteFileWhole(dir_.File("doc"), "new"); }), "") << fault;
    EXPECT_EQ(ReadFile(dir_.File("doc")), "old") << fault;
    EXPECT_EQ(FilesIn(dir_.path()), (std::vector<std::string>{"doc"})) << fault;
  }
  ResetIoFaults();
  SetIoFaults("write:1:ENOSPC");
  EXPECT_EQ(ErrorOf([&] { WriteFileWhole(dir_.File("doc"), "new"); }),
            "cannot write " + dir_.File("doc") + ": No space left on device");
}

// Refused settings raise Error prefixed with the variable name: N must be at least 1, the errno
// name must be known, and the system call must exist. The list with fsync:1 is refused as a whole;
// had fsync:1 been set, writing "a" would have failed.
TEST_F(FileTargetsTest, AMalformedFaultSettingIsRefusedByName) {
  struct Case {
    const char* setting;
    std::string message;
  } cases[] = {
      {"write", "\"write\" is not NAME:N or NAME:N:ERRNO"},
      {"write:0", "\"write:0\" is not NAME:N or NAME:N:ERRNO"},
      {"write:1:ENOTANERROR", "\"write:1:ENOTANERROR\" is not NAME:N or NAME:N:ERRNO"},
      {"fsync:1,fwrite:1", "there is no system call \"fwrite\" in the file layer"},
  };
  for (const Case& c : cases) {
    try {
      SetIoFaults(c.setting);
      ADD_FAILURE() << c.setting;
    } catch (const Error& e) {
      EXPECT_EQ(e.what(), "KORVEL_IO_FAIL: " + c.message);
    }
  }
  // Spaces around items and a number for the errno; a bad setting set nothing.
  SetIoFaults(" write:2:28 , fsync:3 ");
  WriteFileWhole(dir_.File("a"), "x");  // write 1, fsync 1 and 2 (file, folder)
  EXPECT_EQ(ErrorOf([&] { WriteFileWhole(dir_.File("b"), "x"); }),
            "cannot write " + dir_.File("b") + ": No space left on device");
  EXPECT_EQ(ErrorOf([&] { WriteFileWhole(dir_.File("c"), "x"); }),
            "cannot write " + dir_.File("c") + ": Input/output error");
  WriteFileWhole(dir_.File("d"), "x");
}

// Non-regular files are refused when read, while loops and overlong names fail at open with the
// errno text. A missing file or dangling link gives false, and a file reporting size 0 in /proc is
// still read.
TEST_F(FileTargetsTest, OnlyARegularFileIsReadAsADocument) {
  ASSERT_EQ(mkfifo(dir_.File("fifo").c_str(), 0600), 0);
  fs::create_directory(dir_.File("folder"));
  fs::create_symlink(dir_.File("loop"), dir_.File("loop"));
  struct Case {
    std::string path, message;
  } cases[] = {
      {dir_.File("fifo"), "cannot read " + dir_.File("fifo") + ": it is a FIFO, not a regular file"},
      {"/dev/zero", "cannot read /dev/zero: it is a character device, not a regular file"},
      {dir_.File("folder"), "cannot read " + dir_.File("folder") + ": it is a folder, not a regular file"},
      {dir_.File("loop"), "cannot open " + dir_.File("loop") + ": Too many levels of symbolic links"},
      {dir_.File(std::string(300, 'n')), "cannot open " + dir_.File(std::string(300, 'n')) + ": File name too long"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ErrorOf([&] { ReadFirstLineIfExists(c.path); }), c.message);
    // RegularFileExists is only checked with the three non-regular cases, not with the loop or the
    // long name.
    if (c.path.find("loop") == std::string::npos && c.path.find("nnn") == std::string::npos) {
      EXPECT_EQ(ErrorOf([&] { RegularFileExists(c.path); }), c.message);
    }
  }
  EXPECT_FALSE(ReadFirstLineIfExists(dir_.File("missing")));
  fs::create_symlink(dir_.File("missing"), dir_.File("dangling"));
  EXPECT_FALSE(ReadFirstLineIfExists(dir_.File("dangling")));
  EXPECT_FALSE(RegularFileExists(dir_.File("dangling")));
  // A file that tells no size is still read.
  EXPECT_EQ(ReadFirstLine("/proc/self/status").substr(0, 5), "Name:");
}

// The limit counts line bytes without the ending, so exactly 10 bytes fit with LF or CRLF. A CR
// with no LF after it counts as an eleventh byte. The 3 MiB file shows that reading stops at the
// first line.
TEST_F(FileTargetsTest, AFirstLineLongerThanTheLimitIsAnError) {
  const LineLimit limit{10, "KORVEL_DOCUMENT_LIMIT"};
  struct Case {
    std::string content;
    bool fits;
  } cases[] = {
      {"0123456789", true},
      {"0123456789\nmore than ten bytes follow", true},
      {"0123456789\r\n", true},
      {"0123456789\r", false},
      {"0123456789A", false},
      {"0123456789A\n", false},
  };
  for (const Case& c : cases) {
    WriteFile(dir_.File("doc"), c.content);
    if (c.fits) {
      EXPECT_EQ(ReadFirstLine(dir_.File("doc"), limit), "0123456789") << c.content;
    } else {
      EXPECT_EQ(ErrorOf([&] { ReadFirstLine(dir_.File("doc"), limit); }),
                "cannot read " + dir_.File("doc") +
                    ": its first line is longer than KORVEL_DOCUMENT_LIMIT (10 bytes)")
          << c.content;
    }
  }
  // A short first line of a big file is read without the rest.
  WriteFile(dir_.File("big"), "{}\n" + std::string(3 << 20, 'x'));
  EXPECT_EQ(ReadFirstLine(dir_.File("big"), LineLimit{100, ""}), "{}");
}

// The name that SwapInHardLinkOpen puts a hard link to g_swap_secret at,
// just before the file there is opened for reading without following links
// (the commit's copy of a replaced file), and the target whose rename
// FailingRenameTo fails.
std::string g_swap_at, g_swap_secret, g_fail_rename_to;

// Fires once: on the first read-only, no-follow open of g_swap_at, it replaces the file there with
// a hard link to g_swap_secret, then opens normally.
int SwapInHardLinkOpen(const char* path, int flags, uint32_t mode) {
  if (g_swap_at == path && (flags & kOpenNoFollow) != 0 &&
      (flags & kOpenAccessMask) == kOpenRead) {
    g_swap_at.clear();
    unlink(path);
    if (link(g_swap_secret.c_str(), path) != 0) return -1;
  }
  return DefaultFileSyscalls().open(path, flags, mode);
}

// Fails with EIO only for a rename onto g_fail_rename_to, so one writer of a joint commit fails
// while the other succeeds.
int FailingRenameTo(const char* from, const char* to) {
  if (g_fail_rename_to == to) {
    errno = EIO;
    return -1;
  }
  return DefaultFileSyscalls().rename(from, to);
}

// The copy that a commit keeps of a replaced file, and puts back when the
// commit fails, takes its owner and mode from the file it opened: another
// file (a hard link to a file only root may read) put at the name after the
// look at it gives a copy that only root may read, not one with the mode
// and owner of the file looked at.
TEST_F(FileTargetsTest, TheCommitsCopyOfAReplacedFileTakesTheOwnerOfTheFileItOpened) {
  // Changing a file's owner to 65534 needs root.
  if (geteuid() != 0) GTEST_SKIP() << "needs root to own files of two users";
  const std::string secret = dir_.File("secret");
  const std::string a = dir_.File("a");
  WriteFile(secret, "root's alone");
  ASSERT_EQ(chmod(secret.c_str(), 0600), 0);
  WriteFile(a, "another user's");
  ASSERT_EQ(chown(a.c_str(), 65534, 65534), 0);
  ASSERT_EQ(chmod(a.c_str(), 0644), 0);
  AtomicFileWriter first(a), second(dir_.File("b"));
  first.Append("new a");
  second.Append("new b");
  g_swap_at = a;
  g_swap_secret = secret;
  g_fail_rename_to = dir_.File("b");
  FileSyscalls().open = SwapInHardLinkOpen;
  FileSyscalls().rename = FailingRenameTo;
  // The rename of "b" fails, so CommitTogether puts back its copy of "a", which was taken from the
  // swapped-in secret.
  EXPECT_THROW(CommitTogether({&first, &second}), EInOutError);
  // Restored first, so that the checks below use the real calls.
  FileSyscalls() = DefaultFileSyscalls();
  // An empty g_swap_at proves that the swap ran and the copy opened the swapped file.
  EXPECT_TRUE(g_swap_at.empty()) << "the copy never opened the file";
  struct stat st;
  ASSERT_EQ(stat(a.c_str(), &st), 0);
  EXPECT_EQ(ReadFile(a), "root's alone");
  EXPECT_EQ(st.st_uid, 0u);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
}

}  // namespace
}  // namespace korvel::platform
