/*
 * Checks where the program keeps its state and reports. UserStateFolder is found from
 * XDG_STATE_HOME or the home folder, and MakeFolders and FolderWritable run on a temporary tree.
 * ReportFolderOf picks a report folder from facts passed in rather than from the running process.
 */
#include "platform/state_folder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <optional>
#include <string>

#include "platform/error.h"
#include "tests/support/sandbox.h"

namespace korvel::platform {
namespace {

using test::ScopedEnv;
using test::TempDir;

// Only an absolute XDG_STATE_HOME is used; otherwise korvel goes under .local/state in the home
// folder. Each result ends in exactly one slash however the variable ends.
TEST(StateFolderTest, FollowsXdgStateHomeThenHome) {
  struct Case {
    std::optional<std::string> xdg;
    std::optional<std::string> home;
    std::string folder;
  } cases[] = {
      {"/x/state", "/h", "/x/state/korvel/"},
      {"/x/state/", "/h", "/x/state/korvel/"},
      {"relative/state", "/h", "/h/.local/state/korvel/"},  // a relative path is ignored
      {"", "/h/", "/h/.local/state/korvel/"},
      {std::nullopt, "/h", "/h/.local/state/korvel/"},
  };
  for (const Case& c : cases) {
    ScopedEnv xdg("XDG_STATE_HOME", c.xdg);
    ScopedEnv home("HOME", c.home);
    EXPECT_EQ(UserStateFolder(), c.folder) << c.xdg.value_or("(unset)");
  }
  // Without HOME the password database knows the home folder.
  ScopedEnv xdg("XDG_STATE_HOME", std::nullopt);
  ScopedEnv home("HOME", std::nullopt);
  const std::string folder = UserStateFolder();
  EXPECT_EQ(folder.rfind('/', 0), 0u) << folder;
  EXPECT_TRUE(folder.ends_with("/.local/state/korvel/")) << folder;
}

TEST(StateFolderTest, MakeFoldersMakesTheMissingOnesForTheUserAlone) {
  TempDir dir;
  const std::string folder = dir.File("a/b/c/");
  MakeFolders(folder);
  MakeFolders(folder);  // already there
  struct stat st;
  ASSERT_EQ(::stat(folder.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_TRUE(FolderWritable(folder));

  test::WriteFile(dir.File("file"), "x");
  EXPECT_FALSE(FolderWritable(dir.File("file")));
  EXPECT_FALSE(FolderWritable(dir.File("missing/")));
  try {
    MakeFolders(dir.File("file/sub/"));
    FAIL() << "no error";
  } catch (const EInOutError& e) {
    // The message names the folder that could not be made, without its trailing slash.
    EXPECT_NE(std::string(e.what()).find("cannot create the folder " + dir.File("file/sub")),
              std::string::npos)
        << e.what();
  }
}

// A root run of an installed program (a folder under /usr/ or /opt/) reports
// to the system's log folder; any other run beside the program when it may
// write there, else in the user's state folder.
TEST(StateFolderTest, ReportFolderOfARunDependsOnItsUserAndTheProgramsFolder) {
  struct Case {
    std::string program_folder;
    bool root;
    bool writable;
    std::string user_state;
    std::string path;
    bool elsewhere;
  } cases[] = {
      {"/usr/lib/korvel/", true, true, "/root/.local/state/korvel/", "/log/korvel/", true},
      {"/opt/korvel/lib/korvel/", true, true, "", "/log/korvel/", true},
      {"/usr/lib/korvel/", false, false, "/h/.local/state/korvel/", "/h/.local/state/korvel/",
       true},
      {"/usr/lib/korvel/", false, false, "", "/usr/lib/korvel/", false},
      {"/usr/lib/korvel/", false, true, "/h/s/", "/usr/lib/korvel/", false},
      {"/home/u/build/bin/", true, true, "/root/s/", "/home/u/build/bin/", false},
      {"/home/u/build/bin/", false, false, "/h/s/", "/h/s/", true},
      {"/usr-local/bin/", true, true, "/root/s/", "/usr-local/bin/", false},
  };
  for (const Case& c : cases) {
    // Root running a program under /usr/ or /opt/ reports to the given log folder with a slash
    // added, and /usr-local/ does not count. Other runs use the program folder when it is
    // writable, else the user state folder, or the program folder when that is empty. elsewhere is
    // true exactly when the path differs from the program folder.
    ReportFolderFacts facts{c.program_folder, c.root, c.writable, "/log/korvel", c.user_state};
    const ReportFolder folder = ReportFolderOf(facts);
    EXPECT_EQ(folder.path, c.path) << c.program_folder << (c.root ? " root" : " user");
    EXPECT_EQ(folder.elsewhere, c.elsewhere) << c.program_folder;
  }
}

}  // namespace
}  // namespace korvel::platform
