// The form choice of a build without the window form (form_choice.cc built
// without the window, linked into this test alone).
#include <gtest/gtest.h>

#include <string>

#include "platform/error.h"
#include "platform/ui.h"

namespace korvel::platform {
namespace {

TEST(FormChoiceWithoutWindowTest, AskingForTheWindowSaysItWasNotBuilt) {
  EXPECT_FALSE(WindowFormBuilt());
  EXPECT_NE(CreateMainForm(UiMode::kAuto, ConfirmMode::kNo), nullptr);
  EXPECT_NE(CreateMainForm(UiMode::kHeadless, ConfirmMode::kNo), nullptr);
  try {
    CreateMainForm(UiMode::kWindow, ConfirmMode::kNo);
    FAIL() << "no error";
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(), "KORVEL_UI=window but this korvel was built without the window form");
  }
}

}  // namespace
}  // namespace korvel::platform
