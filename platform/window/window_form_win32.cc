// The window form on Windows: the main form as a native window drawn with
// GDI, and the system's message boxes. The same form as the X11 one
// (window_form.h): a fixed 278 x 29 black client area captioned "Vantro
// Korvel", centred on the work area and kept above other windows, with no
// caption buttons and no window menu; its label at (8, 8) in white "MS Sans
// Serif" of height -11.
//
// The job runs on the one thread that owns the window, so the window's
// messages are handled whenever the form is drawn (every label change) and
// not while the job works in between; the system is told not to replace the
// window with a ghost meanwhile.
#include <windows.h>

#include <chrono>
#include <string>

#include "platform/codepage.h"
#include "platform/environment.h"
#include "platform/error.h"
#include "platform/text.h"
#include "platform/window/window_form.h"

namespace korvel::platform {
namespace {

constexpr wchar_t kClassName[] = L"KorvelMainForm";
constexpr wchar_t kFormCaption[] = L"Vantro Korvel";
constexpr char kInitialLabel[] = "fDatabaseLbl";
constexpr wchar_t kErrorCaption[] = L"Korvel";
constexpr int kClientWidth = 278;
constexpr int kClientHeight = 29;
constexpr int kLabelLeft = 8;
constexpr int kLabelTop = 8;
constexpr int kLabelFontHeight = -11;
constexpr wchar_t kLabelFont[] = L"MS Sans Serif";
constexpr DWORD kStyle = WS_OVERLAPPED | WS_CAPTION;  // a caption, no buttons, no menu
constexpr DWORD kExStyle = WS_EX_TOPMOST | WS_EX_DLGMODALFRAME;

// The UTF-16 form of a text to show: UTF-8 decoded, and each byte that is
// not part of UTF-8 taken as the Windows-1252 character of that byte.
std::wstring ForScreen(std::string_view text) {
  std::wstring out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    size_t length = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3
                                 : (c & 0xF8) == 0xF0 ? 4 : 0;
    uint32_t code = length == 1 ? c : length == 2 ? (c & 0x1F) : length == 3 ? (c & 0x0F) : (c & 0x07);
    bool valid = length > 0 && i + length <= text.size();
    for (size_t k = 1; valid && k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      valid = (next & 0xC0) == 0x80;
      code = code << 6 | (next & 0x3F);
    }
    // Overlong forms, surrogates and code points past U+10FFFF are not UTF-8.
    static constexpr uint32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
    valid = valid && code >= kLeast[length] && code <= 0x10FFFF && (code < 0xD800 || code > 0xDFFF);
    if (!valid) {
      out.push_back(static_cast<wchar_t>(AnsiCharToWide(c)));
      ++i;
      continue;
    }
    if (code >= 0x10000) {
      out.push_back(static_cast<wchar_t>(0xD800 + ((code - 0x10000) >> 10)));
      out.push_back(static_cast<wchar_t>(0xDC00 + ((code - 0x10000) & 0x3FF)));
    } else {
      out.push_back(static_cast<wchar_t>(code));
    }
    i += length;
  }
  return out;
}

// KORVEL_WINDOW_HOLD_MS, the test hook: 0 when unset or not a number.
long HoldMilliseconds() {
  const std::optional<std::string> text = EnvironmentVariable("KORVEL_WINDOW_HOLD_MS");
  if (!text) return 0;
  const uint64_t value = PositiveNumber(*text);
  return value > 0 && value < 86'400'000 ? static_cast<long>(value) : 0;
}

// Handles what is pending for the thread's windows, without waiting.
void PumpMessages() {
  MSG message;
  while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
}

struct FormState {
  std::wstring label;
  HFONT font = nullptr;
  bool closed = false;  // the close of the system or Escape, for the hold
};

LRESULT CALLBACK FormProcedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  auto* state = reinterpret_cast<FormState*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  switch (message) {
    case WM_NCCREATE: {
      const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lparam);
      SetWindowLongPtrW(window, GWLP_USERDATA,
                        reinterpret_cast<LONG_PTR>(create->lpCreateParams));
      break;
    }
    case WM_PAINT: {
      PAINTSTRUCT paint;
      HDC dc = BeginPaint(window, &paint);
      if (state != nullptr) {
        RECT client;
        GetClientRect(window, &client);
        RECT text = {kLabelLeft, kLabelTop, client.right, client.bottom};
        HGDIOBJ old_font = SelectObject(dc, state->font);
        SetTextColor(dc, RGB(255, 255, 255));
        SetBkMode(dc, TRANSPARENT);
        // Shown exactly as given: no '&' marks, no tabs expanded, one line.
        DrawTextW(dc, state->label.c_str(), static_cast<int>(state->label.size()), &text,
                  DT_LEFT | DT_TOP | DT_SINGLELINE | DT_NOPREFIX | DT_NOCLIP);
        SelectObject(dc, old_font);
      }
      EndPaint(window, &paint);
      return 0;
    }
    case WM_CLOSE:
      // The job never stops half-way; only the test hold listens.
      if (state != nullptr) state->closed = true;
      return 0;
    case WM_KEYDOWN:
      if (wparam == VK_ESCAPE && state != nullptr) state->closed = true;
      return 0;
    default:
      break;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

void RegisterFormClass() {
  static const bool registered = [] {
    WNDCLASSEXW form{};
    form.cbSize = sizeof form;
    form.lpfnWndProc = FormProcedure;
    form.hInstance = GetModuleHandleW(nullptr);
    form.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));  // IDC_ARROW
    form.hbrBackground = static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
    form.lpszClassName = kClassName;
    return RegisterClassExW(&form) != 0 || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
  }();
  if (!registered) throw Error("cannot register the window form's class");
}

class WindowForm final : public MainFormUi {
 public:
  explicit WindowForm(ConfirmMode confirm) : confirm_(confirm) {
    RegisterFormClass();
    // The job keeps the thread between label changes: the window stays as it
    // is drawn rather than being replaced by the system's ghost.
    DisableProcessWindowsGhosting();
    state_.label = ForScreen(kInitialLabel);
    state_.font = CreateFontW(kLabelFontHeight, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE,
                              DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS,
                              DEFAULT_QUALITY, DEFAULT_PITCH | FF_SWISS, kLabelFont);
    RECT frame = {0, 0, kClientWidth, kClientHeight};
    AdjustWindowRectEx(&frame, kStyle, FALSE, kExStyle);
    const int width = frame.right - frame.left;
    const int height = frame.bottom - frame.top;
    RECT work{};
    if (!SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0)) {
      work = {0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
    }
    // The client area centred: the frame around it may be uneven.
    const int left = work.left + (work.right - work.left - kClientWidth) / 2 + frame.left;
    const int top = work.top + (work.bottom - work.top - kClientHeight) / 2 + frame.top;
    window_ = CreateWindowExW(kExStyle, kClassName, kFormCaption, kStyle, left, top, width,
                              height, nullptr, nullptr, GetModuleHandleW(nullptr), &state_);
    if (window_ == nullptr) {
      if (state_.font != nullptr) DeleteObject(state_.font);
      throw Error("cannot create the window form (error " + std::to_string(GetLastError()) + ")");
    }
  }

  ~WindowForm() override {
    DestroyWindow(window_);
    PumpMessages();
    if (state_.font != nullptr) DeleteObject(state_.font);
  }

  WindowForm(const WindowForm&) = delete;
  WindowForm& operator=(const WindowForm&) = delete;

  void Run(const std::function<void()>& on_activate) override {
    ShowWindow(window_, SW_SHOW);
    SetForegroundWindow(window_);
    UpdateWindow(window_);
    PumpMessages();
    struct HideOnExit {
      WindowForm* form;
      ~HideOnExit() {
        ShowWindow(form->window_, SW_HIDE);
        PumpMessages();
      }
    } hide_on_exit{this};
    on_activate();
    Hold();
  }

  void SetDatabaseLabel(const std::string& text) override {
    state_.label = ForScreen(text);
    InvalidateRect(window_, nullptr, TRUE);
    UpdateWindow(window_);  // drawn before the call returns
    PumpMessages();
  }

  void ShowMessage(const std::string& caption, const std::string& text) override {
    Box(ForScreen(caption), text, MB_OK);
  }

  bool AskYesNo(const std::string& caption, const std::string& text) override {
    if (confirm_ != ConfirmMode::kAsk) return confirm_ == ConfirmMode::kYes;
    // Yes and No alone: the box has no close button and Escape does nothing.
    return Box(ForScreen(caption), text, MB_YESNO) == IDYES;
  }

  void ShowError(const std::string& text) override { Box(kErrorCaption, text, MB_OK); }

  void BringToFront() override {
    if (!IsWindowVisible(window_)) return;
    SetWindowPos(window_, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_SHOWWINDOW);
    SetForegroundWindow(window_);
    PumpMessages();
  }

 private:
  // A modal box with no icon, owned by the form while it is shown (and so
  // above it), else on top of every window by itself.
  int Box(const std::wstring& caption, const std::string& text, UINT buttons) {
    const bool shown = IsWindowVisible(window_) != 0;
    const UINT flags = buttons | MB_SETFOREGROUND | (shown ? MB_APPLMODAL : MB_TOPMOST | MB_TASKMODAL);
    const int answer =
        MessageBoxW(shown ? window_ : nullptr, ForScreen(ForPerson(text)).c_str(), caption.c_str(), flags);
    PumpMessages();
    return answer;
  }

  void Hold() {
    const long ms = HoldMilliseconds();
    if (ms <= 0) return;
    state_.closed = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!state_.closed) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      MsgWaitForMultipleObjects(0, nullptr, FALSE,
                                static_cast<DWORD>(std::min<long long>(left.count(), 100)),
                                QS_ALLINPUT);
      PumpMessages();
    }
  }

  ConfirmMode confirm_;
  FormState state_;
  HWND window_ = nullptr;
};

}  // namespace

bool DisplayAvailable() {
  // A service or a job without a desktop has a window station that the
  // user cannot see: no window there.
  HWINSTA station = GetProcessWindowStation();
  USEROBJECTFLAGS flags{};
  if (station == nullptr ||
      !GetUserObjectInformationW(station, UOI_FLAGS, &flags, sizeof flags, nullptr) ||
      (flags.dwFlags & WSF_VISIBLE) == 0) {
    return false;
  }
  // A system that cannot draw (Wine without an X display) makes no window.
  HWND probe = CreateWindowExW(0, L"STATIC", L"", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr,
                               GetModuleHandleW(nullptr), nullptr);
  if (probe == nullptr) return false;
  DestroyWindow(probe);
  return true;
}

std::unique_ptr<MainFormUi> CreateWindowForm(ConfirmMode confirm) {
  if (!DisplayAvailable()) throw Error("no desktop to show the window form on");
  return std::make_unique<WindowForm>(confirm);
}

}  // namespace korvel::platform
