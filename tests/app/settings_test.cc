// Where korvel's settings come from, seen from outside: the file beside the
// executable, the system-wide file over it, the environment over both, and
// what a broken line shows.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <algorithm>
#include <string>
#include <vector>

#include "platform/settings_table.h"
#include "tests/support/sandbox.h"

namespace korvel::test {
namespace {

class SettingsOrderTest : public ::testing::Test {
 protected:
  SettingsOrderTest() {
    WriteFile(install_.File("korvel.conf"), shipped_ + "\nKORVEL_CONFIRM=beside\n");
  }

  // A demo run; a KORVEL_CONFIRM that is not ask, yes or no ends it and
  // names the value that won.
  RunResult Korvel(const EnvList& env) {
    return test::Run(install_.korvel(), {"", "DEMO", "", "", work_.path(), "", ""}, env);
  }

  Install install_;
  TempDir work_;
  const std::string shipped_ = ReadFile(install_.File("korvel.conf"));
};

TEST_F(SettingsOrderTest, EnvironmentOverSystemFileOverTheFileBesideKorvel) {
  WriteFile(work_.File("system.conf"), "# the administrator's\nKORVEL_CONFIRM = system\n");
  struct Case {
    EnvList env;
    const char* winner;
  } cases[] = {
      {{}, "beside"},  // the sandbox reads no system file
      {{{"KORVEL_SYSTEM_CONF", work_.File("missing.conf")}}, "beside"},
      {{{"KORVEL_SYSTEM_CONF", work_.File("system.conf")}}, "system"},
      {{{"KORVEL_SYSTEM_CONF", work_.File("system.conf")}, {"KORVEL_CONFIRM", "env"}}, "env"},
  };
  for (const Case& c : cases) {
    RunResult r = Korvel(c.env);
    EXPECT_EQ(r.exit_code, 1) << c.winner;
    EXPECT_NE(r.err.find(std::string("not \"") + c.winner + "\""), std::string::npos) << r.err;
  }
}

// A settings file that is there but cannot be read ends the run naming it;
// only a missing one is passed over.
TEST_F(SettingsOrderTest, ASettingsFileThatCannotBeReadIsAnError) {
  WriteFile(work_.File("plain"), "a file, not a folder");
  const std::string unreadable = work_.File("plain/korvel.conf");  // ENOTDIR
  RunResult r = Korvel({{"KORVEL_SYSTEM_CONF", unreadable}});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("cannot read the settings file " + unreadable + ": Not a directory"),
            std::string::npos)
      << r.err;
}

#ifndef _WIN32  // a FIFO as the settings file
// A settings file must be a regular file of at most 1 MiB, looked at before
// it is opened: a folder, a FIFO (which would block the run) or a device
// (read without end) is an error naming it, as is a file past the size.
TEST_F(SettingsOrderTest, ASettingsFileMustBeARegularFileOfAtMostOneMiB) {
  const std::string folder = work_.File("folder.conf");
  ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
  const std::string fifo = work_.File("fifo.conf");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  const std::string large = work_.File("large.conf");
  const std::string comment = "# " + std::string(1021, '-') + "\n";  // 1 KiB a line
  std::string mib;
  for (int i = 0; i < 1024; ++i) mib += comment;
  WriteFile(large, mib + "\n");
  const std::string fits = work_.File("fits.conf");
  WriteFile(fits, mib);
  struct Case {
    std::string path;
    std::string message;  // empty: read, and the shipped settings stand
  } cases[] = {
      {folder, "cannot read the settings file " + folder + ": it is a folder, not a regular file"},
      {fifo, "cannot read the settings file " + fifo + ": it is a FIFO, not a regular file"},
      {"/dev/zero",
       "cannot read the settings file /dev/zero: it is a character device, not a regular file"},
      {large, "cannot read the settings file " + large + ": it is larger than 1 MiB"},
      {fits, ""},
  };
  for (const Case& c : cases) {
    RunResult r = test::Run("/usr/bin/timeout", {"-s", "KILL", "30", install_.korvel(), "", "DEMO", "",
                                                 "", work_.path(), "", ""},
                            {{"KORVEL_SYSTEM_CONF", c.path}});
    EXPECT_EQ(r.exit_code, 1) << c.path;
    EXPECT_NE(r.err.find(c.message.empty() ? "not \"beside\"" : c.message), std::string::npos)
        << r.err;
  }
}
#endif

TEST_F(SettingsOrderTest, ABrokenLineIsNamedByFileAndLineWithoutItsText) {
  const std::string system = work_.File("system.conf");
  WriteFile(system, "# key\nKORVEL_ACCESS_KEY 0x0BADC0DE,1,2,3\n");
  RunResult r = Korvel({{"KORVEL_SYSTEM_CONF", system}});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find(system + ":2: no '=' after KORVEL_ACCESS_KEY"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("0BADC0DE"), std::string::npos) << r.err;

  WriteFile(install_.File("korvel.conf"), shipped_ + "\n0x0BADC0DE,1,2,3\n");
  r = Korvel({});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find(install_.File("korvel.conf") + ":"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("0BADC0DE"), std::string::npos) << r.err;
}

// The shipped korvel.conf and the system-wide one follow the settings table:
// each KEY=VALUE line, set or shown as a '#' comment, names a setting of the
// files and holds a value that its parser takes; a set value is the table's
// default where the table has one; and the shipped file shows every setting
// of the files.
TEST(SettingsTableTest, TheShippedFilesFollowTheTable) {
  using platform::SettingAudience;
  for (const char* name : {"app/korvel.conf", "app/korvel-system.conf"}) {
    SCOPED_TRACE(name);
    std::vector<std::string> shown;
    const std::string text = ReadFile(SourceDir() + name);
    for (size_t at = 0; at < text.size();) {
      size_t end = text.find('\n', at);
      std::string line = text.substr(at, end == std::string::npos ? end : end - at);
      at = end == std::string::npos ? text.size() : end + 1;
      const bool comment = line.rfind("# ", 0) == 0;
      if (comment) line.erase(0, 2);
      const size_t eq = line.find('=');
      if (line.rfind("KORVEL_", 0) != 0 || eq == std::string::npos) {
        EXPECT_TRUE(comment || line.empty()) << line;
        continue;
      }
      const std::string key = line.substr(0, eq);
      const platform::SettingRow* row = platform::FindSettingRow(key);
      ASSERT_NE(row, nullptr) << key;
      EXPECT_EQ(row->audience, SettingAudience::kEveryone) << key;
      EXPECT_NO_THROW(row->check(*row, line.substr(eq + 1))) << line;
      if (!comment && !row->default_value.empty()) {
        EXPECT_EQ(line.substr(eq + 1), row->default_value) << key;
      }
      shown.push_back(key);
    }
    if (std::string(name) != "app/korvel.conf") continue;
    for (const platform::SettingRow& row : platform::SettingRows()) {
      if (row.audience != SettingAudience::kEveryone) continue;
      EXPECT_NE(std::find(shown.begin(), shown.end(), row.name), shown.end()) << row.name;
    }
  }
}

}  // namespace
}  // namespace korvel::test
