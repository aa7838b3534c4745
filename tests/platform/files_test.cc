/*
 * Tests the file layer that the rest of the program reads and writes through: existence checks,
 * copying that will not replace a target, deletion, first-line reading, atomic whole-file writes,
 * settings files, history-log appends and path splitting. Each test works in a fresh TempDir, so
 * the tests share no files. The log test swaps entries of the shared FileSyscalls() table and
 * injects faults. A TableRestorer declared before the swap puts the defaults back and clears the
 * faults when the test ends. The FilesWin32Test cases build only on Windows and use Win32 handles
 * to hold files open against the code under test.
 */
#include "platform/files.h"

#include <gtest/gtest.h>
#include <chrono>
#include <filesystem>
#include <sys/stat.h>
#include <thread>

#ifdef _WIN32
#include <windows.h>
#undef DeleteFile  // the file layer's, not the Win32 macro
#endif

#include "platform/error.h"
#include "platform/file_basics.h"
#include "platform/lock.h"
#include "platform/log_file.h"
#include "platform/settings.h"
#include "platform/small_files.h"
#include "platform/state_folder.h"
#include "platform/syscalls.h"
#include "tests/support/sandbox.h"

namespace korvel::platform {
namespace {

using test::ReadFile;
using test::TempDir;
using test::WriteFile;

TEST(FilesTest, FileExistsIsFalseForFoldersAndMissingPaths) {
  TempDir dir;
  WriteFile(dir.File("a"), "x");
  EXPECT_TRUE(FileExists(dir.File("a")));
  EXPECT_FALSE(FileExists(dir.path()));
  EXPECT_FALSE(FileExists(dir.File("missing")));
  // An empty path counts as missing, so the call returns false rather than throwing.
  EXPECT_FALSE(FileExists(""));
}

TEST(FilesTest, CopyNeverReplacesAnExistingTarget) {
  TempDir dir;
  WriteFile(dir.File("src"), "new");
  WriteFile(dir.File("dst"), "old");
  // A copy onto an existing target returns false, and the next line checks that the old bytes
  // survived.
  EXPECT_FALSE(CopyFileNoReplace(dir.File("src"), dir.File("dst")));
  EXPECT_EQ(ReadFile(dir.File("dst")), "old");
  EXPECT_TRUE(CopyFileNoReplace(dir.File("src"), dir.File("fresh")));
  EXPECT_EQ(ReadFile(dir.File("fresh")), "new");
  // A missing source also returns false and must leave no target behind, as the next line checks.
  EXPECT_FALSE(CopyFileNoReplace(dir.File("missing"), dir.File("other")));
  EXPECT_FALSE(test::Exists(dir.File("other")));
}

TEST(FilesTest, DeleteReportsWhetherAFileWentAway) {
  TempDir dir;
  WriteFile(dir.File("a"), "x");
  EXPECT_TRUE(DeleteFile(dir.File("a")));
  // Deleting the same path a second time returns false, so callers can tell a removal from a file
  // that was already gone.
  EXPECT_FALSE(DeleteFile(dir.File("a")));
}

TEST(FilesTest, ReadFirstLineStopsAtTheFirstLineFeed) {
  TempDir dir;
  // Only a line feed ends the line. A carriage return just before it is dropped ("\r\n" gives ""),
  // but a lone one inside the line is kept ("a\rb\n" gives "a\rb"). A 3 << 20 byte file with no
  // line feed comes back whole, so the call without a limit accepts at least that length.
  struct Case {
    std::string content, first_line;
  } cases[] = {
      {"", ""},
      {"{}", "{}"},
      {"{\"a\":1}\r\nsecond\n", "{\"a\":1}"},
      {"{\n\"a\":1}\n", "{"},
      {"\r\n", ""},
      {"a\rb\n", "a\rb"},
      {std::string(200000, 'x') + "\nrest", std::string(200000, 'x')},
      {std::string(3 << 20, 'y'), std::string(3 << 20, 'y')},  // no line feed at all
  };
  for (const auto& c : cases) {
    WriteFile(dir.File("doc"), c.content);
    // Only the first 20 characters go into the failure message, so a 3 MiB case still prints a
    // readable line.
    EXPECT_EQ(ReadFirstLine(dir.File("doc")), c.first_line) << c.content.substr(0, 20);
    std::optional<ReleasableText> text = ReadFirstLineReleasable(dir.File("doc"));
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(text->view(), c.first_line) << c.content.substr(0, 20);
  }
  // For a missing file the plain reader throws EInOutError, while the releasable reader returns an
  // empty optional instead.
  EXPECT_THROW(ReadFirstLine(dir.File("missing")), EInOutError);
  EXPECT_FALSE(ReadFirstLineReleasable(dir.File("missing")).has_value());
}

// Read a few bytes at a time (a carriage return then falls at the end of a
// read, before the line feed of the next), the stream gives the line that
// ReadFirstLine gives.
TEST(FilesTest, AFirstLineStreamGivesTheFirstLineInPieces) {
  TempDir dir;
  const std::string contents[] = {
      "", "{}", "{\"a\":1}\r\nsecond\n", "ab\r", "\r\n", "\r", "a\rb\n", "a\r\r\nb",
      std::string(200000, 'x') + "\r\nrest", std::string(3 << 20, 'y')};
  for (const std::string& content : contents) {
    WriteFile(dir.File("doc"), content);
    // The expected line comes from ReadFirstLine itself, so the stream is held to agree with it
    // rather than to a table of its own.
    const std::string expected = ReadFirstLine(dir.File("doc"));
    for (size_t room : {2, 3, 7, 1 << 20}) {
      std::optional<FirstLineStream> stream = FirstLineStream::Open(dir.File("doc"));
      ASSERT_TRUE(stream.has_value());
      std::string line;
      std::string piece(room, '\0');
      while (size_t n = stream->Read(piece.data(), room)) line.append(piece.data(), n);
      EXPECT_TRUE(stream->ended());
      EXPECT_EQ(line, expected) << content.substr(0, 20) << " room " << room;
      // size() counts the line without its line end, e.g. 7 for "{\"a\":1}\r\nsecond\n" and 0 for
      // "\r\n".
      EXPECT_EQ(stream->size(), expected.size());
    }
  }
  // Like the releasable reader, Open reports a missing file with an empty optional, not an
  // exception.
  EXPECT_FALSE(FirstLineStream::Open(dir.File("missing")).has_value());
}

TEST(FilesTest, AFirstLineStreamStopsAtTheLimitAsReadFirstLineDoes) {
  TempDir dir;
  const LineLimit limit{10, "KORVEL_TEST_LIMIT"};
  // With a limit of 10, ten characters followed by "\r\n" pass because the line end is not
  // counted. Ten characters followed by a lone "\r" fail, because a carriage return with no line
  // feed after it counts as an eleventh byte of the line.
  struct Case {
    std::string content;
    bool too_long;
  } cases[] = {{std::string(10, 'a') + "\r\nmore", false},
               {std::string(10, 'a'), false},
               {std::string(10, 'a') + "\r", true},
               {std::string(11, 'a') + "\n", true},
               {std::string(1000, 'a'), true}};
  for (const Case& c : cases) {
    WriteFile(dir.File("doc"), c.content);
    std::string error;
    try {
      ReadFirstLine(dir.File("doc"), limit);
    } catch (const EInOutError& e) {
      error = e.what();
    }
    // Only whether an error arises is tabled. Its text is taken from ReadFirstLine, and the stream
    // must throw that same message.
    EXPECT_EQ(!error.empty(), c.too_long) << c.content;
    for (size_t room : {3, 4096}) {
      std::optional<FirstLineStream> stream = FirstLineStream::Open(dir.File("doc"), limit);
      ASSERT_TRUE(stream.has_value());
      std::string piece(room, '\0');
      std::string stream_error;
      try {
        // With room 3 the limit is crossed partway through a run of small reads, and with room
        // 4096 inside a single read. Both must fail exactly as the whole-line read does.
        while (stream->Read(piece.data(), room) > 0) {
        }
      } catch (const EInOutError& e) {
        stream_error = e.what();
      }
      EXPECT_EQ(stream_error, error) << c.content << " room " << room;
    }
  }
}

// Pages given back read as zeros; the rest of the text stays as it was.
TEST(FilesTest, AReleasableTextGivesBackWholePagesBeforeAPosition) {
  TempDir dir;
  // Two 1 MiB halves put the release point, 100 bytes past the first half, just inside the second.
  const std::string content = std::string(1 << 20, 'a') + std::string(1 << 20, 'b');
  WriteFile(dir.File("doc"), content);
  std::optional<ReleasableText> text = ReadFirstLineReleasable(dir.File("doc"));
  ASSERT_TRUE(text.has_value());
  const char* middle = text->view().data() + (1 << 20) + 100;
  // Only whole pages before the position are given back: the checks expect bytes 0 to 1 << 20
  // zeroed and the 100 bytes after that untouched.
  text->ReleaseBefore(middle);
  EXPECT_EQ(text->view().substr(0, 1 << 20), std::string(1 << 20, '\0'));
  EXPECT_EQ(text->view().substr(1 << 20), content.substr(1 << 20));
  // A position before the part already given back releases nothing and does not disturb the rest.
  text->ReleaseBefore(text->view().data() + 10);  // behind what is released: nothing
  EXPECT_EQ(text->view().substr(1 << 20), content.substr(1 << 20));
}

TEST(FilesTest, WriteFileWholeReplacesTheTargetAndLeavesNoTemporaryFile) {
  TempDir dir;
  WriteFile(dir.File("doc"), "a much longer old content");
  // The old content is longer than the new, so reading back exactly "new" shows the target was
  // replaced, not overwritten in place.
  WriteFileWhole(dir.File("doc"), "new");
  EXPECT_EQ(ReadFile(dir.File("doc")), "new");
  int entries = 0;
  // Counting the folder's entries checks that no temporary file is left beside the target.
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.path())) ++entries;
  EXPECT_EQ(entries, 1);
}

TEST(FilesTest, WriteIntoAMissingFolderFailsCleanly) {
  TempDir dir;
  // The target's folder does not exist, so the write must throw rather than create the folders.
  EXPECT_THROW(WriteFileWhole(dir.File("no/such/doc"), "x"), EInOutError);
}

TEST(FilesTest, AnAbandonedWriterLeavesTheTargetAsItWas) {
  TempDir dir;
  WriteFile(dir.File("doc"), "old");
  {
    // Leaving the scope after Append alone abandons the writer: the target must still read "old",
    // and the folder must hold only that one entry.
    AtomicFileWriter writer(dir.File("doc"));
    writer.Append(std::string(3 << 20, 'x'));  // more than one flush
  }
  EXPECT_EQ(ReadFile(dir.File("doc")), "old");
  int entries = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.path())) ++entries;
  EXPECT_EQ(entries, 1);
}

TEST(FilesTest, AWrittenDocumentGetsOrdinaryPermissions) {
  TempDir dir;
  WriteFileWhole(dir.File("doc"), "x");
  struct stat st;
  ASSERT_EQ(stat(dir.File("doc").c_str(), &st), 0);
  // The umask can only be read by setting it, so it is set to 0 and put straight back.
  mode_t mask = umask(0);
  umask(mask);
  // With a umask of 022, for example, the file must be 0644, the bits an ordinary file creation
  // would give.
  EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);
}

TEST(SettingsTest, FileLinesAndOverrides) {
  TempDir dir;
  // Comment lines and blank lines are skipped, and spaces around both the key and the value are
  // trimmed.
  WriteFile(dir.File("k.conf"), "# comment\n\n KEY = value with spaces \nEMPTY=\n");
  Settings s = Settings::FromFile(dir.File("k.conf"));
  EXPECT_EQ(s.Get("KEY", ""), "value with spaces");
  // An empty value still counts as set: the fallback applies only to keys that are missing.
  EXPECT_EQ(s.Get("EMPTY", "fallback"), "");
  EXPECT_EQ(s.Get("MISSING", "fallback"), "fallback");
  // Set overrides a value that was read from the file.
  s.Set("KEY", "other");
  EXPECT_EQ(s.Get("KEY", ""), "other");
}

// A broken line is named by file, line and (when it plainly is one) key;
// its text never shows, since it may hold the access key.
TEST(SettingsTest, ABadLineNamesTheFileLineAndKeyButNotItsText) {
  TempDir dir;
  // This text appears in several broken lines but in none of the expected messages, and since
  // messages are compared whole, it must never show.
  const std::string secret = "0x4B6F7276,0x656C2D56";
  // A key is named only when the line begins with a name that contains '_' and ends at a space, a
  // colon or the line's end. "DEADBEEF" has no '_', and a name running straight into its value has
  // no end, so both give the plain message.
  struct Case {
    std::string line;
    std::string message;  // after "<file>:2: "
  } cases[] = {
      {"not a setting", "expected KEY=VALUE"},
      {"KORVEL_ACCESS_KEY " + secret, "no '=' after KORVEL_ACCESS_KEY; expected KEY=VALUE"},
      {"KORVEL_ACCESS_KEY: " + secret, "no '=' after KORVEL_ACCESS_KEY; expected KEY=VALUE"},
      {"  KORVEL_ACCESS_KEY", "no '=' after KORVEL_ACCESS_KEY; expected KEY=VALUE"},
      {"KORVEL_ACCESS_KEY" + secret, "expected KEY=VALUE"},  // no end to the name
      {"DEADBEEF 0x656C2D56", "expected KEY=VALUE"},          // no '_': maybe a value
      {secret, "expected KEY=VALUE"},
      {" = " + secret, "no name before '='; expected KEY=VALUE"},
  };
  for (const Case& c : cases) {
    // The bad line sits second, between good ones, so each message must carry ":2:", with lines
    // counted from 1.
    WriteFile(dir.File("k.conf"), "A=1\n" + c.line + "\nB=2\n");
    try {
      Settings::FromFile(dir.File("k.conf"));
      // Reaching this line means FromFile accepted a broken line.
      ADD_FAILURE() << c.line;
    } catch (const Error& e) {
      EXPECT_EQ(std::string(e.what()), dir.File("k.conf") + ":2: " + c.message);
    }
  }
}

// Later files override earlier ones key by key; missing files are skipped.
TEST(SettingsTest, FilesAreLaidOverEachOtherInOrder) {
  TempDir dir;
  WriteFile(dir.File("beside.conf"), "A=beside\nB=beside\n");
  WriteFile(dir.File("system.conf"), "B=system\nC=system\n");
  // The missing file in the middle is skipped, and the files on either side are still laid over
  // each other in order.
  Settings s = Settings::FromFiles({dir.File("beside.conf"), dir.File("missing.conf"),
                                    dir.File("system.conf")});
  EXPECT_EQ(s.Get("A", ""), "beside");
  EXPECT_EQ(s.Get("B", ""), "system");
  EXPECT_EQ(s.Get("C", ""), "system");
  // A broken line in any file that does exist fails the whole load; only missing files are passed
  // over.
  WriteFile(dir.File("system.conf"), "B=system\nbroken\n");
  EXPECT_THROW(Settings::FromFiles({dir.File("beside.conf"), dir.File("system.conf")}), Error);
}

// A disk that takes only half of each write.
std::ptrdiff_t WriteHalf(int fd, const void* buf, size_t size) {
  // Every write longer than one byte is cut to half, e.g. a 12-byte request puts down 6, and
  // whatever the default write returns is passed back.
  return DefaultFileSyscalls().write(fd, buf, size > 1 ? size / 2 : size);
}

// Puts the default syscall table back and clears injected faults when the test's scope ends, even
// after a failed check, so later tests use real writes.
struct TableRestorer {
  ~TableRestorer() {
    FileSyscalls() = DefaultFileSyscalls();
    ResetIoFaults();
  }
};

// A history line that the disk took only in part is taken back (else the
// next line would run on from it); when even that fails, the write's error
// is still the one told.
TEST(LogFileTest, ALineWrittenInPartIsTakenBack) {
  TempDir dir;
  // Declared before the table is changed, so it is destroyed after every call that uses the
  // changed table.
  TableRestorer restore;
  const std::string path = dir.File("history.log");
  AppendLogLine(path, "first", 1 << 20);
  FileSyscalls().write = WriteHalf;
  // WriteHalf returns a short count, not an error, yet the expected message reports a full disk,
  // so a short write is told as lack of space.
  const std::string full_disk = "cannot write " + path + ": No space left on device";
  try {
    AppendLogLine(path, "second line", 1 << 20);
    ADD_FAILURE() << "a half-written line was taken for written";
  } catch (const EInOutError& e) {
    EXPECT_EQ(e.what(), full_disk);
  }
  // Only "first\n" remains: the part of the second line that was written has been cut away again.
  EXPECT_EQ(ReadFile(path), "first\n");

  // The name is paired with one past the current ftruncate count, so the next ftruncate fails and
  // the take-back cannot happen.
  SetIoFaults("ftruncate:" + std::to_string(IoCallCount("ftruncate") + 1));
  try {
    AppendLogLine(path, "second line", 1 << 20);
    ADD_FAILURE() << "a half-written line was taken for written";
  } catch (const EInOutError& e) {
    // The truncate fails too, but the message is still the write's, not the truncate's.
    EXPECT_EQ(e.what(), full_disk);
  }
  // "second line\n" is 12 bytes and WriteHalf put down 6 of them, which is the "second" left over
  // once the take-back failed.
  EXPECT_EQ(ReadFile(path), "first\nsecond");
}

#ifdef _WIN32

// A handle of the kind many Windows programs open: it lets others read but
// neither write nor remove the file, so that no rename can replace it.
HANDLE OpenAsAReader(const std::string& path) {
  // Sharing read only means no other handle may open the file for writing or deleting, which a
  // rename over it needs.
  return CreateFileW(std::filesystem::path(path).wstring().c_str(), GENERIC_READ, FILE_SHARE_READ,
                     nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

size_t EntriesIn(const std::string& folder) {
  size_t entries = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(folder)) ++entries;
  return entries;
}

// The replace is tried again for a while (a scanner or the peer holding
// the document for a moment), then refused saying why; the document, and
// the folder, are as they were.
TEST(FilesWin32Test, ATargetHeldOpenByAReaderIsTriedAgainThenRefusedWithNothingLost) {
  TempDir dir;
  const std::string doc = dir.File("doc.json");
  WriteFileWhole(doc, "old");
  HANDLE reader = OpenAsAReader(doc);
  ASSERT_NE(reader, INVALID_HANDLE_VALUE);
  // The clock is started before the write, so the check below can show that retries ran for at
  // least 1.5 seconds before the refusal.
  const auto start = std::chrono::steady_clock::now();
  try {
    WriteFileWhole(doc, "new");
    ADD_FAILURE() << "replaced a file held open";
  } catch (const EInOutError& e) {
    EXPECT_EQ(e.what(), "cannot write " + doc + ": the file is in use by another program");
  }
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1500));
  CloseHandle(reader);
  // Refused with nothing lost: the old content stays and no temporary file is left in the folder.
  EXPECT_EQ(ReadFile(doc), "old");
  EXPECT_EQ(EntriesIn(dir.path()), 1u);

  // Let go within the wait: replaced.
  reader = OpenAsAReader(doc);
  ASSERT_NE(reader, INVALID_HANDLE_VALUE);
  // The handle is closed 300 ms into the wait, inside the retry period, so the write below must
  // succeed. The handle is captured by value.
  std::thread later([reader] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    CloseHandle(reader);
  });
  EXPECT_NO_THROW(WriteFileWhole(doc, "new"));
  later.join();
  EXPECT_EQ(ReadFile(doc), "new");
  EXPECT_EQ(EntriesIn(dir.path()), 1u);
}

// LockFileEx locks belong to the handle: another handle (as another
// process) meets them, and reading the locked file stays possible.
TEST(FilesWin32Test, ALockHeldThroughAnotherHandleIsBusyUntilReleased) {
  TempDir dir;
  const std::string path = dir.File("ABBREV.LCK");
  const auto wait = std::chrono::milliseconds(100);
  // Two shared holders can coexist, but while they hold it an exclusive take waits 100 ms and then
  // throws ELockBusy.
  FileLock shared = FileLock::Take(path, FileLock::Mode::kShared, wait, "the lock");
  FileLock also_shared = FileLock::Take(path, FileLock::Mode::kShared, wait, "the lock");
  EXPECT_THROW(FileLock::Take(path, FileLock::Mode::kExclusive, wait, "the lock"), ELockBusy);
  shared.Release();
  also_shared.Release();
  FileLock exclusive = FileLock::Take(path, FileLock::Mode::kExclusive, wait, "the lock");
  EXPECT_TRUE(exclusive.StillNamed());
  // An exclusive holder in turn makes a shared take busy.
  EXPECT_THROW(FileLock::Take(path, FileLock::Mode::kShared, wait, "the lock"), ELockBusy);

  Marker marker = Marker::Make(dir.File("ABBREV.SWP"));
  ASSERT_TRUE(marker.held());
  // The marker is written while it is held, and it can be read back through another handle at the
  // same time.
  marker.Write("swap");
  EXPECT_EQ(ReadFile(dir.File("ABBREV.SWP")), "swap");
  // While the marker is held, waiting for it to be left gives up after the wait with ELockBusy.
  EXPECT_THROW(Marker::AwaitLeft(dir.File("ABBREV.SWP"), wait, "the swap", kOwnFilesKept),
               ELockBusy);
}

TEST(FilesWin32Test, BothSeparatorsSeparateFolders) {
  using file_basics::FolderOf;
  using file_basics::NameOf;
  // Both '\\' and '/' split the path, and the folder part keeps its trailing separator. A name
  // with no separator has "" as its folder.
  EXPECT_EQ(FolderOf("C:\\a/b\\c.json"), "C:\\a/b\\");
  EXPECT_EQ(NameOf("C:\\a/b\\c.json"), "c.json");
  EXPECT_EQ(FolderOf("c.json"), "");
  TempDir dir;
  // Mixed separators in one path: MakeFolders creates every level, and the file is then read back
  // through a path that uses only '/'.
  const std::string folder = dir.File("x\\y/z\\");
  MakeFolders(folder);
  EXPECT_TRUE(FolderWritable(folder));
  WriteFileWhole(folder + "doc", "deep");
  EXPECT_EQ(ReadFile(dir.File("x/y/z/doc")), "deep");
}

#endif  // _WIN32

}  // namespace
}  // namespace korvel::platform

// Outside the anonymous namespace, so the functions are named in full.
TEST(PathPartsTest, SplitAtTheLastSeparator) {
  struct Case {
    std::string path, folder, name;
  };
  // A path that ends in a separator has an empty name, and "/host.db" keeps "/" as its folder.
  std::vector<Case> cases = {
      {"/srv/data/host.db", "/srv/data/", "host.db"},
      {"host.db", "", "host.db"},
      {"/host.db", "/", "host.db"},
      {"exchange/", "exchange/", ""},
  };
#ifdef _WIN32
  cases.push_back({"C:\\data\\host.db", "C:\\data\\", "host.db"});
  cases.push_back({"C:\\data/sub\\host.db", "C:\\data/sub\\", "host.db"});
  // A UNC path splits the same way, with its leading double separator left in the folder.
  cases.push_back({"\\\\server\\share\\x\\", "\\\\server\\share\\x\\", ""});
#endif
  for (const Case& c : cases) {
    EXPECT_EQ(korvel::platform::PathFolder(c.path), c.folder) << c.path;
    EXPECT_EQ(korvel::platform::PathName(c.path), c.name) << c.path;
  }
}
