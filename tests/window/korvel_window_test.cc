// The real korvel in the window form (KORVEL_UI), under a private Xvfb: the
// form of a demo run, the "Path Not Found" box, the identity question of the
// import, and the choice of form.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/sandbox.h"
#include "tests/window/x_session.h"

namespace korvel::test {
namespace {

using ::testing::HasSubstr;

// The main form's caption; FindWindow looks the form up by this title to tell whether it is still
// on screen while a box is shown.
const char kForm[] = "Vantro Korvel";

class KorvelWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // install_ is an optional, so the installed copy is made here in SetUp; the tests reach it
    // through install_->.
    install_.emplace();
  }
  // Adds the window form and the private server's display to whatever a test passes;
  // KorvelUiChoosesTheForm builds its own list instead, because it varies both settings.
  EnvList Env(EnvList more = {}) const {
    more.emplace_back("KORVEL_UI", "window");
    more.emplace_back("DISPLAY", server_.name());
    return more;
  }
  // The seven parameters of a run.
  std::vector<std::string> Job(const std::string& db, const std::string& mode,
                               const std::string& jobs) const {
    // In order: database, mode, jobs, device document, exchange folder (the sandbox itself, so
    // message files land in work_), export document and an empty last parameter.
    return {db, mode, jobs, work_.File("device.json"), work_.path(), work_.File("out.json"), ""};
  }
  bool MessageFiles() const {
    // Either message file in the exchange folder shows that the run got as far as writing its
    // messages.
    return Exists(work_.File("msgstovantro.json")) || Exists(work_.File("createmsg.txt"));
  }

  XServer server_;
  std::optional<Install> install_;
  TempDir work_;
};

TEST_F(KorvelWindowTest, DemoRunShowsDemoDataInItsForm) {
  // The hold keeps the form up after the job so that it can be captured; the driver and korvel get
  // the same hold, so the two pictures are comparable.
  EnvList hold = Env({{"KORVEL_WINDOW_HOLD_MS", "30000"}});
  Process driver(KORVEL_WINDOW_DRIVER, {"label", "Demo Data"}, hold);
  // The reference picture is the driver drawing the label "Demo Data" alone, taken once the driver
  // reports that its steps are done.
  Image expected = CaptureHeldForm(
      server_, [&] { return driver.out().find("done") != std::string::npos; });
  ASSERT_EQ(driver.Wait(), 0);

  Process korvel(install_->korvel(), Job("", "DEMO", ""), hold);
  // The message files are written after the label is drawn.
  Image shown = CaptureHeldForm(server_, [&] { return Exists(work_.File("createmsg.txt")); });
  EXPECT_EQ(korvel.Wait(), 0) << korvel.err();
  // 278 by 29 is the form's fixed size, the same as window_form_test checks; equality with the
  // driver's picture shows that a DEMO run draws exactly that label.
  EXPECT_EQ(shown.width, 278);
  EXPECT_EQ(shown.height, 29);
  EXPECT_TRUE(shown == expected);
}

TEST_F(KorvelWindowTest, PathNotFoundBoxEndsTheRunWithZeroOnceAnswered) {
  // A missing database raises the box while the form stays up and the process waits on it;
  // answering with Return ends the run with 0, with neither message files nor an export document.
  Process korvel(install_->korvel(), Job("/no/such/file.db", "", "EXP"), Env());
  WindowId box = WaitForWindow(server_, "Path Not Found");
  ASSERT_NE(box, 0u) << korvel.err();
  EXPECT_NE(FindWindow(server_, kForm), 0u);
  EXPECT_TRUE(korvel.Running());
  PressKey(server_, box, "Return");
  EXPECT_EQ(korvel.Wait(), 0) << korvel.err();
  EXPECT_FALSE(MessageFiles());
  EXPECT_FALSE(Exists(work_.File("out.json")));
}

TEST_F(KorvelWindowTest, KorvelUiChoosesTheForm) {
  struct Case {
    const char* ui;
    bool display;
    bool window;  // the box comes as a window, to be answered
    int exit_code;
    const char* err;
  };
  // auto uses the window only when a display opens and otherwise writes the box's text to stderr;
  // window without a display fails with 1; headless writes to stderr even with a display.
  const Case cases[] = {
      {"auto", true, true, 0, ""},
      {"auto", false, false, 0, "korvel: Path Not Found: /no/such/file.db"},
      {"window", false, false, 1, "KORVEL_UI=window but no display can be opened"},
      {"headless", true, false, 0, "korvel: Path Not Found: /no/such/file.db"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.ui) + (c.display ? " with a display" : " without a display"));
    // An empty DISPLAY stands for no display at all.
    Process korvel(install_->korvel(), Job("/no/such/file.db", "", ""),
                   {{"KORVEL_UI", c.ui}, {"DISPLAY", c.display ? server_.name() : ""}});
    if (c.window) {
      WindowId box = WaitForWindow(server_, "Path Not Found");
      ASSERT_NE(box, 0u) << korvel.err();
      PressKey(server_, box, "Return");
    }
    EXPECT_EQ(korvel.Wait(), c.exit_code) << korvel.err();
    // HasSubstr of an empty string matches any stderr, so the window case checks only the exit
    // code.
    EXPECT_THAT(korvel.err(), HasSubstr(c.err));
  }
}

TEST_F(KorvelWindowTest, DatabaseIsDifferentIsAnsweredByKeys) {
  // The database's uniqueId 4711 differs from the device's DBID 999, which raises the identity
  // question.
  WriteFile(work_.File("fixture.json"), R"({"uniqueId": 4711})");
  RunResult made =
      korvel::test::Run(install_->hostdb_tool(), {"create", work_.File("host.db"), work_.File("fixture.json")});
  ASSERT_EQ(made.exit_code, 0) << made.err;
  WriteFile(work_.File("device.json"), R"({"DBINFO":{"DBID":"999","GZIP":false},"SLIPS":[]})");
  std::vector<std::string> job = Job(work_.File("host.db"), "", "IMP");
  RunResult probe = korvel::test::Run(install_->korvel(), job, {{"KORVEL_CONFIRM", "no"}});
  // 11 is the exit code of a declined import, the same code the "n" key gives below.
  ASSERT_EQ(probe.exit_code, 11) << probe.err;  // headless, answered by the setting

  struct Case {
    const char* key;
    int exit_code;
    bool goes_on;  // the import goes on and reports success
  };
  // "n" declines, giving 11 and no message files; Return takes the default button, so the import
  // goes on, ends with 0 and writes them.
  for (const Case& c : {Case{"n", 11, false}, Case{"Return", 0, true}}) {
    SCOPED_TRACE(c.key);
    // Files from the previous case are removed so that MessageFiles reflects only this run.
    std::remove(work_.File("msgstovantro.json").c_str());
    std::remove(work_.File("createmsg.txt").c_str());
    Process korvel(install_->korvel(), job, Env());
    WindowId box = WaitForWindow(server_, "Database is Different");
    ASSERT_NE(box, 0u) << korvel.err();
    PressKey(server_, box, c.key);
    EXPECT_EQ(korvel.Wait(), c.exit_code) << korvel.err();
    EXPECT_EQ(MessageFiles(), c.goes_on);
  }
}

}  // namespace
}  // namespace korvel::test
