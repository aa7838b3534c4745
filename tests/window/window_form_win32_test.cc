// The native window form on Windows: its size, place, style and colours as
// the system reports them, read while the job runs inside the form.
#include <windows.h>

#include <gtest/gtest.h>

#include "platform/window/window_form.h"

namespace korvel::platform {
namespace {

struct Pixels {
  int white = 0;      // pure white
  int other = 0;      // neither black nor a shade of grey
  int outside = 0;    // not black, outside the label's place
};

Pixels Count(HWND window) {
  Pixels count;
  HDC dc = GetDC(window);
  for (int y = 0; y < 29; ++y) {
    for (int x = 0; x < 278; ++x) {
      const COLORREF pixel = GetPixel(dc, x, y);
      if (pixel == RGB(0, 0, 0)) continue;
      if (pixel == RGB(255, 255, 255)) ++count.white;
      if (GetRValue(pixel) != GetGValue(pixel) || GetGValue(pixel) != GetBValue(pixel)) {
        ++count.other;
      }
      if (x < 8 || y < 8) ++count.outside;
    }
  }
  ReleaseDC(window, dc);
  return count;
}

TEST(WindowFormWin32Test, ABlackClientOf278By29CentredAboveOthersWithTheLabelInWhite) {
  if (!DisplayAvailable()) GTEST_SKIP() << "no desktop to show a window on";
  std::unique_ptr<MainFormUi> form = CreateWindowForm(ConfirmMode::kAsk);
  bool ran = false;
  form->Run([&] {
    HWND window = FindWindowW(L"KorvelMainForm", L"Vantro Korvel");
    ASSERT_NE(window, nullptr);
    RECT client{};
    GetClientRect(window, &client);
    EXPECT_EQ(client.right - client.left, 278);
    EXPECT_EQ(client.bottom - client.top, 29);

    // A caption without buttons or a window menu, a fixed frame, on top.
    const auto style = static_cast<DWORD>(GetWindowLongPtrW(window, GWL_STYLE));
    const auto ex_style = static_cast<DWORD>(GetWindowLongPtrW(window, GWL_EXSTYLE));
    EXPECT_EQ(style & WS_CAPTION, static_cast<DWORD>(WS_CAPTION));
    EXPECT_EQ(style & (WS_SYSMENU | WS_MINIMIZEBOX | WS_MAXIMIZEBOX | WS_THICKFRAME), 0u);
    EXPECT_NE(ex_style & WS_EX_TOPMOST, 0u);

    // The client area centred on the work area.
    RECT work{};
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
    POINT origin{0, 0};
    ClientToScreen(window, &origin);
    EXPECT_EQ(origin.x, work.left + (work.right - work.left - 278) / 2);
    EXPECT_EQ(origin.y, work.top + (work.bottom - work.top - 29) / 2);

    // Black, with the first label in white from (8, 8); a new label is
    // drawn before SetDatabaseLabel returns.
    Pixels first = Count(window);
    EXPECT_GT(first.white, 10);
    EXPECT_EQ(first.other, 0);
    EXPECT_EQ(first.outside, 0);
    form->SetDatabaseLabel("");
    EXPECT_EQ(Count(window).white, 0);
    form->SetDatabaseLabel("C:\\Data\\HOST & Co.DB");
    EXPECT_GT(Count(window).white, 10);
    ran = true;
  });
  EXPECT_TRUE(ran);
  EXPECT_EQ(FindWindowW(L"KorvelMainForm", nullptr) != nullptr &&
                IsWindowVisible(FindWindowW(L"KorvelMainForm", nullptr)),
            false);
}

TEST(WindowFormWin32Test, TheSettingAnswersTheQuestionWithoutABox) {
  if (!DisplayAvailable()) GTEST_SKIP() << "no desktop to show a window on";
  EXPECT_TRUE(CreateWindowForm(ConfirmMode::kYes)->AskYesNo("Database is Different", "?"));
  EXPECT_FALSE(CreateWindowForm(ConfirmMode::kNo)->AskYesNo("Database is Different", "?"));
}

}  // namespace
}  // namespace korvel::platform
