// Where korvel's settings come from, seen from outside: the file beside the
// executable, the system-wide file over it, the environment over both, and
// what a broken line shows.
#include <gtest/gtest.h>

#include <string>
#include <vector>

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

}  // namespace
}  // namespace korvel::test
