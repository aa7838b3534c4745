// The window form through window_form_driver, under a private Xvfb.
#include "platform/window/window_form.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/window/x_session.h"

namespace korvel::test {
namespace {

using ::testing::Contains;
using ::testing::HasSubstr;

// The path of the built window_form_driver, given to the test at build time.
const char kDriver[] = KORVEL_WINDOW_DRIVER;
const char kForm[] = "Vantro Korvel";

class WindowFormTest : public ::testing::Test {
 protected:
  EnvList Env(EnvList more = {}) const {
    more.emplace_back("DISPLAY", server_.name());
    return more;
  }
  // The predicate holds driver by reference, so it must not outlive the Process; WaitFor or
  // CaptureHeldForm polls it until text appears in the driver's stdout so far.
  std::function<bool()> Printed(Process& driver, std::string text) {
    return [&driver, text] { return driver.out().find(text) != std::string::npos; };
  }

  XServer server_;
};

struct Box {
  // left and top start at 2^30 and right and bottom at -1, so the first non-black pixel sets all
  // four; an all-black image keeps them, leaving right below left.
  int left = 1 << 30, top = 1 << 30, right = -1, bottom = -1;  // inclusive
  int bright = 0;      // pixels of at least half white
  bool grey = true;    // every pixel a shade of grey: white, smoothed on black
};

// The bounds of everything that is not black.
Box TextBox(const Image& image) {
  Box box;
  for (int y = 0; y < image.height; ++y) {
    for (int x = 0; x < image.width; ++x) {
      uint32_t pixel = image.at(x, y);
      if (pixel == 0) continue;
      box.left = std::min(box.left, x);
      box.right = std::max(box.right, x);
      box.top = std::min(box.top, y);
      box.bottom = std::max(box.bottom, y);
      // The pixel is read as 0xRRGGBB: 0x808080 is grey and bright, 0x7F7F7F is grey but not
      // bright, and 0xFF0000 fails the grey test.
      uint32_t red = pixel >> 16, green = pixel >> 8 & 0xFF, blue = pixel & 0xFF;
      if (red != green || green != blue) box.grey = false;
      if (red >= 0x80) ++box.bright;
    }
  }
  return box;
}

TEST_F(WindowFormTest, ShowsTheLabelInWhiteOnAFixedBlackFormCentredAboveOthers) {
  EnvList env = Env({{"KORVEL_WINDOW_HOLD_MS", "30000"}});

  Process demo(kDriver, {"label", "Demo Data"}, env);
  ASSERT_TRUE(WaitFor(Printed(demo, "done"))) << demo.err();
  WindowId form = FindWindow(server_, kForm);  // the caption
  ASSERT_NE(form, 0u);
  Geometry g = WindowGeometry(server_, form);
  EXPECT_EQ(g.width, 278);
  EXPECT_EQ(g.height, 29);
  // (1024 - 278) / 2 = 373 and (768 - 29) / 2 = 369, so the form is centred on a 1024 by 768
  // screen.
  EXPECT_EQ(g.x, (1024 - 278) / 2);
  EXPECT_EQ(g.y, (768 - 29) / 2);
  EXPECT_THAT(AtomProperty(server_, form, "_NET_WM_STATE"), Contains("_NET_WM_STATE_ABOVE"));
  // Motif hints: functions and decorations given; move only; border and title.
  EXPECT_EQ(LongProperty(server_, form, "_MOTIF_WM_HINTS"),
            (std::vector<long>{1 | 2, 4, 2 | 8, 0, 0}));
  SizeLimits limits = WindowSizeLimits(server_, form);  // not resizable
  EXPECT_EQ(limits.min_width, 278);
  EXPECT_EQ(limits.max_width, 278);
  EXPECT_EQ(limits.min_height, 29);
  EXPECT_EQ(limits.max_height, 29);
  Image demo_image = Capture(server_, form);
  PressKey(server_, form, "Escape");  // ends the hold
  EXPECT_EQ(demo.Wait(), 0);

  // With no steps the form keeps its initial label, captured once the driver has printed "done".
  Process initial(kDriver, {}, env);
  Image initial_image = CaptureHeldForm(server_, Printed(initial, "done"));
  EXPECT_EQ(initial.Wait(), 0);

  // Both labels start at (8, 8), in white on black (the font smooths its
  // edges with greys), and "fDatabaseLbl" is the wider text.
  for (const Image* image : {&demo_image, &initial_image}) {
    Box box = TextBox(*image);
    // The label may start 8 to 10 pixels in and 8 to 12 pixels down and must end by row 21; at
    // least 30 bright pixels show real text rather than a smoothed fringe.
    EXPECT_GE(box.left, 8);
    EXPECT_LE(box.left, 10);
    EXPECT_GE(box.top, 8);
    EXPECT_LE(box.top, 12);
    EXPECT_LE(box.bottom, 8 + 13);
    EXPECT_GE(box.bright, 30);
    EXPECT_TRUE(box.grey);
  }
  EXPECT_GT(TextBox(initial_image).right, TextBox(demo_image).right);
}

TEST_F(WindowFormTest, QuestionIsAnsweredByItsButtonsOnly) {
  struct Case {
    std::vector<std::string> keys;  // "close": the window manager's close
    const char* confirm;
    const char* answer;
  };
  // Tab moves focus to No, so Return or space then answers No; Escape and a close request leave
  // the box open, and y still answers Yes; with yes or no as the setting, no box appears and the
  // setting answers.
  const Case cases[] = {
      {{"n"}, "ask", "No"},
      {{"y"}, "ask", "Yes"},
      {{"Return"}, "ask", "Yes"},  // Yes is the default button
      {{"Tab", "Return"}, "ask", "No"},
      {{"Tab", "space"}, "ask", "No"},
      {{"Escape", "close", "y"}, "ask", "Yes"},  // neither closes the box
      {{}, "yes", "Yes"},                         // no box at all
      {{}, "no", "No"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.keys) + " " + c.confirm);
    Process driver(kDriver,
                   {"ask", "Database is Different", "The database\\n\\nDo you?", "label", "after"},
                   Env({{"KORVEL_CONFIRM", c.confirm}}));
    if (!c.keys.empty()) {
      WindowId box = WaitForWindow(server_, "Database is Different");
      ASSERT_NE(box, 0u);
      for (const std::string& key : c.keys) {
        if (key == "close") {
          RequestClose(server_, box);
        } else {
          PressKey(server_, box, key);
        }
      }
    }
    EXPECT_EQ(driver.Wait(), 0) << driver.err();
    // The answer comes first, then the label step that follows the box, then "done" once every
    // step inside Run has finished.
    EXPECT_EQ(driver.out(), std::string(c.answer) + "\nlabel\ndone\n");
  }
}

TEST_F(WindowFormTest, MessageBoxIsAnsweredByReturn) {
  // The text holds characters such as %s, & and @; the test checks only that the box appears and
  // that the later steps still run.
  Process driver(kDriver, {"message", "Path Not Found", "/no/such @file &%s\\n", "label", "x"},
                 Env());
  WindowId box = WaitForWindow(server_, "Path Not Found");
  ASSERT_NE(box, 0u);
  EXPECT_NE(FindWindow(server_, kForm), 0u);
  PressKey(server_, box, "Return");
  EXPECT_EQ(driver.Wait(), 0) << driver.err();
  EXPECT_EQ(driver.out(), "message\nlabel\ndone\n");
}

TEST_F(WindowFormTest, CloseRequestsDuringTheJobAreIgnored) {
  TempDir dir;
  std::string go = dir.File("go");
  // The wait step keeps the job busy without looking at the display, so the close request and the
  // Escape below pile up unread until the file "go" exists.
  Process driver(kDriver, {"label", "busy", "wait", go, "label", "after"},
                 Env({{"KORVEL_WINDOW_HOLD_MS", "30000"}}));
  ASSERT_TRUE(WaitFor(Printed(driver, "label"))) << driver.err();
  WindowId form = FindWindow(server_, kForm);
  ASSERT_NE(form, 0u);
  // Queued while the job is busy; seen when the next label is drawn.
  RequestClose(server_, form);
  PressKey(server_, form, "Escape");
  WriteFile(go, "");
  ASSERT_TRUE(WaitFor(Printed(driver, "done"))) << driver.err();
  EXPECT_EQ(FindWindow(server_, kForm), form);
  // The second Escape, sent after the job is done, is what ends the hold.
  EXPECT_TRUE(driver.Running());  // still held: the requests did not end the hold
  PressKey(server_, form, "Escape");
  EXPECT_EQ(driver.Wait(), 0);
  EXPECT_EQ(driver.out(), "label\nlabel\ndone\n");
}

TEST_F(WindowFormTest, JobErrorPassesThroughOnceTheFormIsHidden) {
  // The throw ends Run and hides the form; the driver prints "caught boom" and then runs the error
  // step outside Run, whose box has the caption "Korvel".
  Process driver(kDriver, {"throw", "boom", "error", "boom"}, Env());
  WindowId box = WaitForWindow(server_, "Korvel");
  ASSERT_NE(box, 0u);
  // The driver's stdout shows only the catch while the error box waits.
  EXPECT_EQ(driver.out(), "caught boom\n");
  EXPECT_EQ(FindWindow(server_, kForm), 0u);
  PressKey(server_, box, "Return");
  EXPECT_EQ(driver.Wait(), 0) << driver.err();
  EXPECT_EQ(driver.out(), "caught boom\nerror\n");
}

TEST_F(WindowFormTest, ReportsADisplayThatCannotBeOpened) {
  // With an empty DISPLAY the form cannot be made, and the driver reports the error on stderr with
  // exit code 2.
  Process driver(kDriver, {"label", "x"}, {{"DISPLAY", ""}});
  EXPECT_EQ(driver.Wait(), 2);
  EXPECT_THAT(driver.err(), HasSubstr("cannot open the X display \"\""));

  {
    // ScopedEnv sets DISPLAY only within this block, so each DisplayAvailable call sees its own
    // value.
    ScopedEnv display("DISPLAY", "");
    EXPECT_FALSE(platform::DisplayAvailable());
  }
  ScopedEnv display("DISPLAY", server_.name());
  EXPECT_TRUE(platform::DisplayAvailable());
}

}  // namespace
}  // namespace korvel::test
