// Where error.txt goes when korvel's own folder cannot be written, as in an
// installed program run by a user: the user's state folder, named in the
// error; and when even that fails, the host's report is still in the error.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/support/sandbox.h"

namespace korvel::test {
namespace {

// korvel in an installation it may not write to: as root, the run is made as
// the user nobody (the installation stays root's); otherwise the
// installation is made read-only.
class ReadOnlyInstallTest : public ::testing::Test {
 protected:
  ReadOnlyInstallTest() {
    ::chmod(work_.path().c_str(), 0777);
    ::chmod(install_.dir().c_str(), as_root_ ? 0755 : 0555);
  }
  ~ReadOnlyInstallTest() override { ::chmod(install_.dir().c_str(), 0755); }

  // A database job that the host refuses at once: a wrong access key.
  RunResult RefusedJob(const EnvList& env) {
    std::vector<std::string> args{
        work_.File("host.db"), "PREMIUM", "EXP", "", work_.path(), work_.File("out.json"), ""};
    EnvList all{{"KORVEL_ACCESS_KEY", "1,2,3,4"}};
    all.insert(all.end(), env.begin(), env.end());
    if (!as_root_) return test::Run(install_.korvel(), args, all);
    args.insert(args.begin(), {"--reuid=65534", "--regid=65534", "--clear-groups",
                               install_.korvel()});
    return test::Run("/usr/bin/setpriv", args, all);
  }

  const bool as_root_ = ::geteuid() == 0;
  Install install_;
  TempDir work_;
};

TEST_F(ReadOnlyInstallTest, ErrorTxtGoesToTheUserStateFolderAndTheErrorSaysSo) {
  WriteFile(work_.File("a-file"), "");
  struct Case {
    EnvList env;
    std::string error_file;  // empty: none can be written
  } cases[] = {
      {{{"XDG_STATE_HOME", work_.File("state")}, {"HOME", work_.File("home")}},
       work_.File("state/korvel/error.txt")},
      {{{"XDG_STATE_HOME", ""}, {"HOME", work_.File("home")}},
       work_.File("home/.local/state/korvel/error.txt")},
      {{{"XDG_STATE_HOME", "relative"}, {"HOME", work_.File("home2/")}},
       work_.File("home2/.local/state/korvel/error.txt")},
      {{{"XDG_STATE_HOME", work_.File("a-file")}}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error_file);
    RunResult r = RefusedJob(c.env);
    EXPECT_EQ(r.exit_code, 1) << r.err;
    EXPECT_NE(r.err.find("Error: "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("access denied"), std::string::npos) << r.err;
    EXPECT_FALSE(Exists(install_.File("error.txt")));
    if (c.error_file.empty()) {
      EXPECT_NE(r.err.find("(the report could not be written: cannot create the folder " +
                           work_.File("a-file/korvel")),
                std::string::npos)
          << r.err;
    } else {
      EXPECT_NE(r.err.find("(the report is in " + c.error_file + ")"), std::string::npos)
          << r.err;
      EXPECT_NE(ReadFile(c.error_file).find("access denied"), std::string::npos);
    }
  }
}

}  // namespace
}  // namespace korvel::test
