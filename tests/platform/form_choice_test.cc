/*
 * Checks how the KORVEL_UI setting, whether the window form was built, and a display probe decide
 * between the window and headless forms, or produce an error. The probe is a counting lambda, so
 * the test can also check when it must not be called.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/error.h"
#include "platform/settings.h"
#include "platform/ui.h"

namespace korvel::platform {
namespace {

TEST(FormChoiceTest, KorvelUiPicksTheFormOrSaysWhyNot) {
  struct Case {
    const char* ui;
    bool window_built;
    bool display;
    FormKind form;        // when error is empty
    const char* error;    // a part of the message, or empty
  };
  // "auto" falls back to headless when there is no display or no window form, while "window" turns
  // both into errors. The value must match exactly, so "Window" and "" are refused.
  const Case cases[] = {
      {"headless", true, true, FormKind::kHeadless, ""},
      {"auto", true, true, FormKind::kWindow, ""},
      {"auto", true, false, FormKind::kHeadless, ""},
      {"auto", false, true, FormKind::kHeadless, ""},
      {"window", true, true, FormKind::kWindow, ""},
      {"window", true, false, FormKind::kHeadless, "KORVEL_UI=window but no display can be opened"},
      {"window", false, true, FormKind::kHeadless,
       "KORVEL_UI=window but this korvel was built without the window form"},
      {"Window", true, true, FormKind::kHeadless,
       "KORVEL_UI must be auto, window or headless, not \"Window\""},
      {"", false, false, FormKind::kHeadless, "KORVEL_UI must be auto, window or headless"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.ui) + (c.window_built ? " built" : " not built") +
                 (c.display ? " display" : " no display"));
    // Counts calls to the display probe for the check at the end of the loop.
    int asked = 0;
    auto display = [&] {
      ++asked;
      return c.display;
    };
    try {
      Settings settings;
      settings.Set("KORVEL_UI", c.ui);
      // Either reading Ui() or ChooseForm may throw; both sit inside the try, so a case states
      // only that an error with that text arises.
      EXPECT_EQ(ChooseForm(settings.Ui(), c.window_built, display), c.form);
      EXPECT_STREQ(c.error, "");
    } catch (const Error& e) {
      // An error was thrown, so the case must have expected one.
      EXPECT_NE(*c.error, '\0') << e.what();
      EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << e.what();
    }
    // Without the window form there is no display to look for.
    if (!c.window_built || std::string(c.ui) == "headless") {
      // E.g. "auto" with no window form gives headless without ever probing for a display.
      EXPECT_EQ(asked, 0);
    }
  }
}

}  // namespace
}  // namespace korvel::platform
