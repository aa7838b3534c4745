// The run history through the korvel program: one line a run for every
// outcome, rotation, a history that cannot be written, and --history.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/mount.h>
#include <unistd.h>
#endif

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "sync/history.h"
#include "tests/support/sandbox.h"

namespace korvel::test {
namespace {

using Fields = std::map<std::string, std::string>;

// A Desc value in every device document of this file; each history line is checked to hold neither
// it nor kSecretExtra, so no value of an entry ever reaches the history.
constexpr char kSecret[] = "Secret-Desc-Value";
constexpr char kSecretExtra[] = "Extra-Text-XYZ";

// Each test runs korvel in work_ against a host database of unique id 4711, made in SetUp; Korvel
// points KORVEL_HISTORY at work_'s history.jsonl, which Lines and LastRecord then read back.
class HistoryTest : public ::testing::Test {
 protected:
  void SetUp() override { MakeDatabase(R"({"uniqueId": 4711})"); }

  // host.db is removed first so that the tool's create starts from nothing; an ASSERT failing here
  // returns from this helper only, not from the calling test.
  void MakeDatabase(const std::string& fixture) {
    std::remove(work_.File("host.db").c_str());
    WriteFile(work_.File("fixture.json"), fixture);
    RunResult made =
        test::Run(install_.hostdb_tool(), {"create", work_.File("host.db"), work_.File("fixture.json")});
    ASSERT_EQ(made.exit_code, 0) << made.err;
  }
  std::string History() const { return work_.File("history.jsonl"); }

  // A device document of database `dbid` with a slip and a timer.
  std::string Device(const std::string& dbid) const {
    // Three entries: a slip (client 2), a timer (client 0) and an entry with UserID 0, which a run
    // skips; both values that must not reach the history sit in the first two.
    return R"({"DBINFO":{"DBID":")" + dbid + R"(","GZIP":false},"SLIPS":[)" +
           R"({"UserID":1,"ClientID":2,"ActivityID":3,"Desc":")" + kSecret + R"(","Extra":")" +
           kSecretExtra + R"("},{"UserID":1,"ClientID":0,"ActivityID":3,"Desc":")" + kSecret +
           R"("},{"UserID":0}]})";
  }

  // env is taken by value, so the history setting is appended after the caller's own settings
  // without changing the caller's list.
  RunResult Korvel(const std::vector<std::string>& args, EnvList env = {}) {
    env.emplace_back("KORVEL_HISTORY", History());
    return test::Run(install_.korvel(), args, env, {}, work_.path());
  }
  // The seven positional arguments of a job: database, mode, job letters, device document,
  // exchange folder, export document, and a last one left empty here (the abbreviation test puts
  // the second abbreviation file there).
  std::vector<std::string> Job(const std::string& db, const std::string& jobs,
                               const std::string& export_doc, const std::string& mode = "") {
    return {db, mode, jobs, work_.File("device.json"), work_.path(), export_doc, ""};
  }

  // Splits on '\n'; a missing file gives no lines. "a\nb\n" gives {"a", "b"}; "a\nb" gives the
  // same two lines but fails the test, since every line must end with a line feed.
  std::vector<std::string> Lines(const std::string& path) {
    std::vector<std::string> lines;
    if (!Exists(path)) return lines;
    std::string text = ReadFile(path);
    size_t start = 0;
    while (start < text.size()) {
      size_t end = text.find('\n', start);
      EXPECT_NE(end, std::string::npos) << "every line ends with a line feed";
      if (end == std::string::npos) end = text.size();
      lines.push_back(text.substr(start, end - start));
      start = end + 1;
    }
    return lines;
  }
  // An empty history gives an empty map, and so does a last line that does not parse (after
  // failing the test), so later lookups with operator[] read "" rather than throw.
  Fields LastRecord() {
    std::vector<std::string> lines = Lines(History());
    if (lines.empty()) return {};
    std::optional<Fields> f = sync::ParseHistoryLine(lines.back());
    EXPECT_TRUE(f.has_value()) << lines.back();
    return f.value_or(Fields{});
  }

  Install install_;
  TempDir work_;
};

// One run per outcome, each into a fresh history: success, a database that cannot be opened,
// another database's document, a No answer, a host error, a refused access key, a refused export
// target and the list job.
TEST_F(HistoryTest, EveryOutcomeAddsOneLineWithItsFieldsAndNoEntryValue) {
  WriteFile(work_.File("no-right.json"),
            R"({"uniqueId": 4711, "security": [{"ids": [60, 1], "allowed": false}]})");
  // A folder where the export document should go, for the "refused target" case.
  ASSERT_TRUE(std::filesystem::create_directory(work_.File("a-folder")));
  struct Case {
    const char* name;
    std::string device;
    std::vector<std::string> args;
    EnvList env;
    int exit_code;
    // present and absent name keys beyond the fields that every line must carry, checked further
    // down.
    std::vector<std::string> present;  // keys the line must hold
    std::vector<std::string> absent;   // keys it must not hold
    std::string error;                 // a part of the error's message
  };
  const std::string db = work_.File("host.db");
  const std::string out = work_.File("out.json");
  std::vector<Case> cases = {
      {"success", Device("4711"), Job(db, "IMP EXP", out), {}, 0,
       {"database_id", "document", "document_size", "document_xxh128", "slips_stored",
        "export", "export_clients", "overflow_files"},
       {"error"}, ""},
      {"cannot open", Device("4711"), Job(work_.File("missing.db"), "IMP", out, "PREMIUM"),
       {}, 9, {"database", "error"}, {"database_id", "slips_stored"},
       "the host could not open the database " + work_.File("missing.db") + ": nothing is there"},
      {"other database", Device("99"), Job(db, "IMP EXP", out), {}, 10,
       {"database_id", "document"}, {"slips_stored", "export", "error"}, ""},
      {"answered no", R"({"DBINFO":{"DBID":"99"},"SLIPS":[]})", Job(db, "IMP", out),
       {{"KORVEL_CONFIRM", "no"}}, 11, {"database_id"}, {"slips_stored", "error"}, ""},
      {"host error", Device("4711"), Job(db, "IMP", out), {{"HOSTDB_FAIL", "DB_SaveRecord:2"}},
       1, {"slips_stored", "error"}, {"export"}, "System ID: 0\ninjected failure"},
      {"wrong access key", Device("4711"), Job(db, "IMP", out), {{"KORVEL_ACCESS_KEY", "1,2,3,4"}},
       1, {"error"}, {"database_id"},
       "System ID: 0\naccess denied\n(the host refused the access key: the setting "
       "KORVEL_ACCESS_KEY"},
      {"refused target", Device("4711"), Job(db, "IMP EXP", work_.File("a-folder")), {}, 1,
       {"database", "error"}, {"database_id", "slips_stored"}, "a-folder"},
      {"list", "", {work_.File("list.txt"), "PREMIUMDATABASES"}, {}, 14, {"mode"},
       {"database_id", "error"}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Removing the history before each run is what lets exactly one line be expected.
    std::remove(History().c_str());
    WriteFile(work_.File("device.json"), c.device);
    RunResult r = Korvel(c.args, c.env);
    ASSERT_EQ(r.exit_code, c.exit_code) << r.err;
    std::vector<std::string> lines = Lines(History());
    // One line per run, whatever its exit code.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].find(kSecret), std::string::npos) << lines[0];
    EXPECT_EQ(lines[0].find(kSecretExtra), std::string::npos) << lines[0];
    Fields f = LastRecord();
    EXPECT_EQ(f["exit_code"], std::to_string(c.exit_code));
    // args[1] is the mode argument in every case, so for the list job the expected mode is
    // "PREMIUMDATABASES".
    EXPECT_EQ(f["mode"], c.args[1]);
    for (const char* key : {"start", "duration_ms", "version", "jobs"}) {
      EXPECT_EQ(f.count(key), 1u) << key;
    }
    // 24 characters ending in 'Z': a UTC time with milliseconds, four-digit year, month, day, 'T',
    // hours, minutes, seconds, then ".mmm" and 'Z'.
    EXPECT_EQ(f["start"].size(), 24u) << f["start"];
    EXPECT_EQ(f["start"].back(), 'Z');
    for (const std::string& key : c.present) EXPECT_EQ(f.count(key), 1u) << key;
    for (const std::string& key : c.absent) EXPECT_EQ(f.count(key), 0u) << key;
    // Only cases that name an error check its text; the carriage-return check below runs for every
    // case, and an absent error reads as "".
    if (!c.error.empty()) {
      EXPECT_NE(f["error"].find(c.error), std::string::npos) << f["error"];
    }
    // The host's "\r\n" is kept in error.txt; the history has "\n" alone.
    EXPECT_EQ(f["error"].find('\r'), std::string::npos) << f["error"];
  }
}

// HOSTDB_FAIL "DB_SaveRecord:2" fails the second save, so the first run stores the slip and fails
// on the timer; the entry with UserID 0 is skipped both times.
TEST_F(HistoryTest, TheImportsCountsTellStoredAlreadyStoredAndSkipped) {
  WriteFile(work_.File("device.json"), Device("4711"));
  // The first run stores the slip, then the host fails the timer.
  RunResult first = Korvel(Job(work_.File("host.db"), "IMP", ""), {{"HOSTDB_FAIL", "DB_SaveRecord:2"}});
  ASSERT_EQ(first.exit_code, 1);
  Fields f = LastRecord();
  EXPECT_EQ(f["slips_stored"], "1");
  EXPECT_EQ(f["timers_stored"], "0");
  EXPECT_EQ(f["entries_skipped"], "1");
  EXPECT_EQ(f["database_id"], "4711");
  EXPECT_EQ(f["document"], work_.File("device.json"));
  // document_size is the document's byte count, and its digest must equal sync::DocumentDigest of
  // the same bytes.
  EXPECT_EQ(f["document_size"], std::to_string(Device("4711").size()));
  EXPECT_EQ(f["document_xxh128"], sync::DocumentDigest(Device("4711")));

  // The retry counts the slip as already stored rather than storing it again, stores the timer,
  // and still skips the same entry; each run adds its own line.
  RunResult retry = Korvel(Job(work_.File("host.db"), "IMP", ""));
  ASSERT_EQ(retry.exit_code, 0) << retry.err;
  f = LastRecord();
  EXPECT_EQ(f["slips_stored"], "0");
  EXPECT_EQ(f["slips_already_stored"], "1");
  EXPECT_EQ(f["timers_stored"], "1");
  EXPECT_EQ(f["entries_skipped"], "1");
  EXPECT_EQ(Lines(History()).size(), 2u);
}

#ifndef _WIN32  // XDG_STATE_HOME; Windows keeps it under %LOCALAPPDATA%
// Without KORVEL_HISTORY the history goes to korvel/history.jsonl under XDG_STATE_HOME.
TEST_F(HistoryTest, TheDefaultPlaceIsTheUsersStateFolder) {
  TempDir state;
  WriteFile(work_.File("device.json"), Device("4711"));
  RunResult r = test::Run(install_.korvel(), Job(work_.File("host.db"), "IMP", ""),
                          {{"XDG_STATE_HOME", state.path()}}, {}, work_.path());
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(Lines(state.File("korvel/history.jsonl")).size(), 1u);

  // Empty: no history at all.
  RunResult none = test::Run(install_.korvel(), Job(work_.File("host.db"), "", ""),
                             {{"XDG_STATE_HOME", state.path()}, {"KORVEL_HISTORY", ""}}, {},
                             work_.path());
  ASSERT_EQ(none.exit_code, 0) << none.err;
  EXPECT_EQ(Lines(state.File("korvel/history.jsonl")).size(), 1u);
}
#endif

// The file is filled to less than one line under kHistoryRotateSize, so that the new run's line
// goes over it and rotation starts.
TEST_F(HistoryTest, AFullFileIsRotatedKeepingOneOlderGeneration) {
  // Just under the rotation size, in lines of 100 bytes.
  std::string filler;
  // Exactly 100 bytes with its line feed, which the ASSERT below holds, so the loop's sums count
  // whole lines.
  const std::string line = R"({"start":"2026-01-01T00:00:00.000Z","mode":"","jobs":"","exit_code":0,"error":"x)" +
                           std::string(17, 'x') + "\"}\n";
  ASSERT_EQ(line.size(), 100u);
  while (filler.size() + line.size() < sync::kHistoryRotateSize) filler += line;
  WriteFile(History(), filler);
  WriteFile(History() + ".1", "the generation before\n");

  RunResult r = Korvel(Job(work_.File("host.db"), "", ""));
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // The full file becomes the ".1" generation byte for byte and the older ".1" is gone, so one
  // older generation is kept; the current file restarts with the new line alone.
  EXPECT_EQ(ReadFile(History() + ".1"), filler);
  ASSERT_EQ(Lines(History()).size(), 1u);
  EXPECT_EQ(LastRecord()["database"], work_.File("host.db"));

  // --history reads both generations, the older first.
  RunResult shown = test::Run(install_.korvel(), {"--history", "3", "--json"},
                              {{"KORVEL_HISTORY", History()}});
  ASSERT_EQ(shown.exit_code, 0) << shown.err;
  // All filler lines are the same, so the last two of ".1" are line + line, followed by the
  // current file's one line.
  EXPECT_EQ(shown.out, line + line + Lines(History())[0] + "\n");
}

// With a folder at the history's path, the run's exit code and its createmsg.txt (one slip, one
// timer) are as without a history, and the warning about it is given only once.
TEST_F(HistoryTest, AHistoryThatCannotBeWrittenLeavesTheOutcomeAlone) {
  ASSERT_TRUE(std::filesystem::create_directory(History()));  // a folder in the file's place
  WriteFile(work_.File("device.json"), Device("4711"));
  RunResult r = Korvel(Job(work_.File("host.db"), "IMP", ""));
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(ReadFile(work_.File("createmsg.txt")), "1\r\n1\r\n");
  size_t first = r.err.find("warning");
  ASSERT_NE(first, std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("warning", first + 1), std::string::npos) << "warned once: " << r.err;

  // An error's outcome stands as well.
  RunResult failed = Korvel(Job(work_.File("host.db"), "IMP", ""), {{"HOSTDB_FAIL", "DB_GetTable:1"}});
  EXPECT_EQ(failed.exit_code, 1);
  EXPECT_NE(failed.err.find("injected failure"), std::string::npos) << failed.err;
}

#ifndef _WIN32  // a small tmpfs mounted
// Needs root and a 64 KiB tmpfs; anywhere else the test is skipped.
TEST_F(HistoryTest, AFullFileSystemLeavesTheOutcomeAloneAndNoHalfLine) {
  TempDir mount_point;
  if (geteuid() != 0 ||
      mount("tmpfs", mount_point.path().c_str(), "tmpfs", 0, "size=64k") != 0) {
    GTEST_SKIP() << "mounting a small tmpfs needs root";
  }
  const std::string history = mount_point.File("history.jsonl");
  // One whole page, so that the next line needs another.
  const std::string before = "{\"error\":\"" + std::string(4096 - 13, 'e') + "\"}\n";
  ASSERT_EQ(before.size(), 4096u);
  WriteFile(history, before);
  {
    // Fill the rest of it, to the last byte.
    FILE* fill = std::fopen(mount_point.File("fill").c_str(), "w");
    ASSERT_NE(fill, nullptr);
    const std::string block(4096, 'f');
    // Writes 4096-byte blocks until one fails, then halves the block size down to 1 byte, clearing
    // the stream's error each time, so that no free byte is left on the file system.
    for (size_t size = block.size(); size > 0; size /= 2) {
      while (std::fwrite(block.data(), 1, size, fill) == size && std::fflush(fill) == 0) {
      }
      std::clearerr(fill);
    }
    std::fclose(fill);
  }
  WriteFile(work_.File("device.json"), Device("4711"));
  RunResult r = test::Run(install_.korvel(), Job(work_.File("host.db"), "IMP", ""),
                          {{"KORVEL_HISTORY", history}}, {}, work_.path());
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(ReadFile(work_.File("createmsg.txt")), "1\r\n1\r\n");
  EXPECT_NE(r.err.find("warning"), std::string::npos) << r.err;
  // The history stays byte for byte as it was: the run's line was not partly appended.
  EXPECT_EQ(ReadFile(history), before);
  // MNT_DETACH unmounts even while something still holds the mount.
  umount2(mount_point.path().c_str(), MNT_DETACH);
}
#endif

// An empty history prints "no runs" as a table and nothing at all as JSON.
TEST_F(HistoryTest, HistoryPrintsATableOfTheLastRuns) {
  EnvList env{{"KORVEL_HISTORY", History()}};
  RunResult empty = test::Run(install_.korvel(), {"--history"}, env);
  EXPECT_EQ(empty.exit_code, 0) << empty.err;
  EXPECT_NE(empty.out.find("no runs"), std::string::npos) << empty.out;
  RunResult empty_json = test::Run(install_.korvel(), {"--history", "--json"}, env);
  EXPECT_EQ(empty_json.exit_code, 0);
  EXPECT_EQ(empty_json.out, "");

  WriteFile(work_.File("device.json"), Device("4711"));
  // Three runs: a success, a host error (exit 1) and a missing database in PREMIUM mode (exit 9),
  // so the table has a header and three rows, the oldest first.
  ASSERT_EQ(Korvel(Job(work_.File("host.db"), "IMP", "")).exit_code, 0);
  ASSERT_EQ(Korvel(Job(work_.File("host.db"), "IMP", ""), {{"HOSTDB_FAIL", "DB_GetTable:1:7"}}).exit_code, 1);
  ASSERT_EQ(Korvel(Job(work_.File("missing.db"), "IMP", "", "PREMIUM")).exit_code, 9);

  RunResult table = test::Run(install_.korvel(), {"--history"}, env);
  ASSERT_EQ(table.exit_code, 0) << table.err;
  std::vector<std::string> rows;
  // Splits the table at each '\n' into rows.
  for (size_t s = 0, e; s < table.out.size(); s = e + 1) {
    e = table.out.find('\n', s);
    rows.push_back(table.out.substr(s, e - s));
  }
  ASSERT_EQ(rows.size(), 4u) << table.out;
  EXPECT_NE(rows[0].find("EXIT"), std::string::npos);
  EXPECT_NE(rows[1].find(" IMP"), std::string::npos) << rows[1];
  // The first row's job letters start in the same column as the header's JOB title.
  EXPECT_EQ(rows[1].find("IMP"), rows[0].find("JOB")) << table.out;  // the column under its title
  EXPECT_NE(rows[1].find("1/1"), std::string::npos) << rows[1];
  EXPECT_NE(rows[2].find("injected failure"), std::string::npos) << rows[2];
  EXPECT_NE(rows[3].find("PREMIUM IMP"), std::string::npos) << rows[3];
  EXPECT_NE(rows[3].find(" 9"), std::string::npos) << rows[3];

  RunResult last = test::Run(install_.korvel(), {"--history", "1"}, env);
  // --history 1: the header and one row, so two line feeds.
  EXPECT_EQ(std::count(last.out.begin(), last.out.end(), '\n'), 2) << last.out;
  RunResult json = test::Run(install_.korvel(), {"--history", "--json", "2"}, env);
  std::vector<std::string> lines = Lines(History());
  // --json prints the chosen lines as they stand in the file, here the last two of the three.
  EXPECT_EQ(json.out, lines[1] + "\n" + lines[2] + "\n");

  // A count that is not a number is refused with exit 1, and the message names it.
  RunResult bad = test::Run(install_.korvel(), {"--history", "many"}, env);
  EXPECT_EQ(bad.exit_code, 1);
  EXPECT_NE(bad.err.find("many"), std::string::npos) << bad.err;
}

// The history file is a target as every other: links of another user, at
// the file or at a folder on the way, are refused (one warning, the outcome
// stands, nothing written where they lead); a link of the run's own user is
// followed, and the file it ends at is the one appended to.
TEST_F(HistoryTest, TheHistoryFollowsOnlyTheLinksThatAWriterFollows) {
  // lchown to another user needs root, so the test is skipped otherwise.
  if (geteuid() != 0) GTEST_SKIP() << "needs root to plant links of another user";
  constexpr uid_t kOther = 4242;
  ASSERT_EQ(mkdir(work_.File("elsewhere").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(work_.File("hist").c_str(), 0755), 0);
  const std::string victim = work_.File("elsewhere/victim");
  // Replaces whatever is at link with a symbolic link to `to`, owned by owner; the ASSERTs end
  // only this lambda.
  const auto plant = [](const std::string& to, const std::string& link, uid_t owner) {
    std::remove(link.c_str());
    ASSERT_EQ(symlink(to.c_str(), link.c_str()), 0) << link;
    ASSERT_EQ(lchown(link.c_str(), owner, owner), 0) << link;
  };
  const struct {
    const char* name;
    std::string to, link, history;
  } refused[] = {
      {"at the file", victim, work_.File("hist/history.jsonl"), work_.File("hist/history.jsonl")},
      {"dangling", work_.File("elsewhere/made"), work_.File("hist/history.jsonl"),
       work_.File("hist/history.jsonl")},
      {"at a folder on the way", work_.File("elsewhere"), work_.File("hist/via"),
       work_.File("hist/via/history.jsonl")},
  };
  // victim is rewritten before each case, so that any write through a followed link would show up
  // as changed content.
  for (const auto& c : refused) {
    WriteFile(victim, "precious\n");
    plant(c.to, c.link, kOther);
    RunResult r = test::Run(install_.korvel(), Job(work_.File("host.db"), "", ""),
                            {{"KORVEL_HISTORY", c.history}}, {}, work_.path());
    EXPECT_EQ(r.exit_code, 0) << c.name << r.err;
    EXPECT_NE(r.err.find("symbolic link of another user"), std::string::npos) << c.name << r.err;
    EXPECT_EQ(ReadFile(victim), "precious\n") << c.name;
    // The dangling link's target and a history file in the folder that a link leads to must not be
    // created.
    EXPECT_FALSE(Exists(work_.File("elsewhere/made"))) << c.name;
    EXPECT_FALSE(Exists(work_.File("elsewhere/history.jsonl"))) << c.name;
  }
  WriteFile(victim, "");
  // Owner 0 is the run's own user here, as the test runs as root, so this link is followed and the
  // run's one line lands in victim.
  plant(victim, work_.File("hist/history.jsonl"), 0);
  RunResult r = test::Run(install_.korvel(), Job(work_.File("host.db"), "", ""),
                          {{"KORVEL_HISTORY", work_.File("hist/history.jsonl")}}, {}, work_.path());
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(Lines(victim).size(), 1u);
}

// --history reads the end of each file, however large: a huge older
// generation costs a bounded number of reads, and its last lines still come
// before those of the current file.
TEST_F(HistoryTest, HistoryReadsOnlyTheEndOfAHugeFile) {
  // The older generation: 64 MiB of zero bytes, then a line feed and two history lines at its end.
  const std::string older = History() + ".1";
  {
    FILE* f = std::fopen(older.c_str(), "w");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(ftruncate(fileno(f), 64 << 20), 0);  // 64 MiB of zero bytes, sparse
    ASSERT_EQ(std::fseek(f, 0, SEEK_END), 0);
    std::fputs("\n{\"start\":\"old-1\"}\n{\"start\":\"old-2\"}\n", f);
    std::fclose(f);
  }
  WriteFile(History(), "{\"start\":\"new-1\"}\n{\"start\":\"new-2\"}\n");
  RunResult r = test::Run(install_.korvel(), {"--history", "--json", "3"},
                          {{"KORVEL_HISTORY", History()},
                           {"KORVEL_IO_COUNTS", work_.File("counts")}});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // The last three lines across both generations: the older file's last line first, then both
  // lines of the current file.
  EXPECT_EQ(r.out, "{\"start\":\"old-2\"}\n{\"start\":\"new-1\"}\n{\"start\":\"new-2\"}\n");
  uint64_t reads = 0;
  const std::string counts = ReadFile(work_.File("counts"));
  // The counts file is read as lines of a call name and its count; only names at the start of a
  // line are summed, so "read " inside "pread " is not counted twice.
  for (const char* name : {"read ", "pread "}) {
    for (size_t at = counts.find(name); at != std::string::npos; at = counts.find(name, at + 1)) {
      if (at == 0 || counts[at - 1] == '\n') reads += std::stoull(counts.substr(at + std::strlen(name)));
    }
  }
  EXPECT_LT(reads, 200u) << counts;  // a 64 KiB read a time: 1,024 for the whole file
}

// No control character from a history line reaches the terminal through
// the table: neither C0 (ESC) nor C1 (U+009B, the one-byte CSI), escaped or
// raw, nor a byte that is not UTF-8.
TEST_F(HistoryTest, NoControlCharacterOfALineReachesTheTable) {
  // Control characters in the database path and the error, escaped in JSON as well as raw, and a
  // byte that is not UTF-8, among printable text that must still appear in the table.
  WriteFile(History(), "{\"start\":\"2026-12-15T10:32:07.123Z\",\"mode\":\"\",\"jobs\":\"IMP\","
                       "\"database\":\"/a/\\u001b[2J\xC2\x9B" "31m\x9b" "db\","
                       "\"exit_code\":1,\"error\":\"bad \\u009b" "31m\xC2\x85 thing\"}\n");
  RunResult r = test::Run(install_.korvel(), {"--history"}, {{"KORVEL_HISTORY", History()}});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.out.find("/a/"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("thing"), std::string::npos) << r.out;
  // Every byte must be printable ASCII or a line feed; bytes of 0x80 and up pass this loop, which
  // is why the C1 characters are looked for below in both their UTF-8 form and as a raw byte.
  for (char c : r.out) {
    const auto byte = static_cast<unsigned char>(c);
    EXPECT_TRUE(byte >= 0x20 || byte == '\n') << static_cast<int>(byte);
  }
  for (const char* c1 : {"\xC2\x9B", "\xC2\x85", "\x9B"}) {
    EXPECT_EQ(r.out.find(c1), std::string::npos) << r.out;
  }
}

// A second abbreviation file that the export leaves out (no ABBREV.DB to
// swap it with, no room for the copies) still leaves it out, and the run
// still succeeds, but not silently: one warning, and the history says why.
TEST_F(HistoryTest, ASecondAbbreviationFileLeftOutIsToldOnceAndKept) {
  // The hostdb tool's abbrev command makes second.db with one entry, "2nd", which must not reach
  // the export.
  WriteFile(work_.File("second.json"), R"({"abbreviations": [{"10": "2nd", "11": "second"}]})");
  ASSERT_EQ(test::Run(install_.hostdb_tool(),
                      {"abbrev", work_.File("second.db"), work_.File("second.json")})
                .exit_code,
            0);
  std::vector<std::string> args = Job(work_.File("host.db"), "EXP", work_.File("out.json"));
  // The last job argument is the second abbreviation file.
  args[6] = work_.File("second.db");
  const struct {
    const char* name;
    EnvList env;
    std::string why;
  } cases[] = {
      {"no room for the copies", {{"KORVEL_IO_FAIL", "link:1:ENOSPC"}}, "no room for the copy"},
      {"no ABBREV.DB", {}, "there is no " + work_.File("ABBREV.DB")},
  };
  for (const auto& c : cases) {
    // Only the case without settings removes ABBREV.DB, and the removal lasts, so this case has to
    // come after the ENOSPC one, which would otherwise run without ABBREV.DB as well.
    if (c.env.empty()) std::remove(work_.File("ABBREV.DB").c_str());
    RunResult r = Korvel(args, c.env);
    ASSERT_EQ(r.exit_code, 0) << c.name << r.err;
    const std::string warning = "korvel: warning: the second abbreviation file was left out: ";
    const size_t at = r.err.find(warning);
    EXPECT_NE(at, std::string::npos) << c.name << r.err;
    // No second warning after the first one.
    EXPECT_EQ(r.err.find("warning", at + warning.size()), std::string::npos) << c.name << r.err;
    EXPECT_NE(r.err.find(c.why), std::string::npos) << c.name << r.err;
    const Fields f = LastRecord();
    ASSERT_EQ(f.count("second_abbrev_left_out"), 1u) << c.name;
    // The history field holds the same reason as the warning.
    EXPECT_NE(f.at("second_abbrev_left_out").find(c.why), std::string::npos) << c.name;
    EXPECT_EQ(ReadFile(work_.File("out.json")).find("2nd"), std::string::npos) << c.name;
  }
}

}  // namespace
}  // namespace korvel::test
