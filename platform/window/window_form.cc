// The window form over FLTK 1.3, with a few Xlib calls for the window
// manager hints that the toolkit does not offer (always on top, no caption
// buttons, no window menu).
//
// Texts are drawn with fl_draw and symbol processing off instead of widget
// labels: a label would read '@' as a symbol and '&' as a shortcut mark, and
// the message boxes of fl_ask take printf formats. Nothing the job hands us is
// ever interpreted.
#include "platform/window/window_form.h"

#include <FL/Fl.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Double_Window.H>
#include <FL/Fl_Widget.H>
#include <FL/fl_draw.H>
#include <FL/x.H>
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/error.h"
#include "platform/text.h"

namespace korvel::platform {
namespace {

constexpr char kFormCaption[] = "Vantro Korvel";
constexpr char kInitialLabel[] = "fDatabaseLbl";
constexpr char kErrorCaption[] = "Korvel";
constexpr int kClientWidth = 278;
constexpr int kClientHeight = 29;
constexpr int kLabelLeft = 8;
constexpr int kLabelTop = 8;
constexpr Fl_Font kFont = FL_HELVETICA;  // the toolkit's sans-serif
constexpr Fl_Fontsize kLabelFontSize = 11;  // "MS Sans Serif" -11 at 96 dpi
constexpr Fl_Fontsize kBoxFontSize = 12;
constexpr double kMapTimeoutSeconds = 5.0;

// Opens the display for the toolkit ourselves: fl_open_display() without a
// connection ends the process when DISPLAY is unusable.
void OpenDisplay() {
  if (fl_display != nullptr) return;
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    const char* name = std::getenv("DISPLAY");
    throw Error(std::string("cannot open the X display \"") + (name ? name : "") + "\"");
  }
  fl_open_display(display);
}

Atom Intern(const char* name) { return XInternAtom(fl_display, name, False); }

// The Motif hints that every common window manager reads: which functions it
// offers (move, close) and which decorations it draws (border and title, no
// menu, no minimise or maximise button).
void SetMotifHints(Window xid, bool closable) {
  constexpr long kFunctions = 1L << 0, kDecorations = 1L << 1;
  constexpr long kFuncMove = 1L << 2, kFuncClose = 1L << 5;
  constexpr long kDecorBorder = 1L << 1, kDecorTitle = 1L << 3;
  long hints[5] = {kFunctions | kDecorations, kFuncMove | (closable ? kFuncClose : 0),
                   kDecorBorder | kDecorTitle, 0, 0};
  Atom atom = Intern("_MOTIF_WM_HINTS");
  XChangeProperty(fl_display, xid, atom, atom, 32, PropModeReplace,
                  reinterpret_cast<unsigned char*>(hints), 5);
}

// Keeps the window above others. The property is what a window manager reads
// when it starts managing the window, and what stays when there is none; the
// client message is how a window manager learns it for a mapped window.
void SetAlwaysOnTop(Window xid) {
  Atom state = Intern("_NET_WM_STATE");
  Atom above = Intern("_NET_WM_STATE_ABOVE");
  XChangeProperty(fl_display, xid, state, XA_ATOM, 32, PropModeAppend,
                  reinterpret_cast<unsigned char*>(&above), 1);
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = xid;
  event.xclient.message_type = state;
  event.xclient.format = 32;
  event.xclient.data.l[0] = 1;  // add
  event.xclient.data.l[1] = static_cast<long>(above);
  event.xclient.data.l[3] = 1;  // from an application
  XSendEvent(fl_display, RootWindow(fl_display, fl_screen), False,
             SubstructureRedirectMask | SubstructureNotifyMask, &event);
}

void SetDialogType(Window xid) {
  Atom type = Intern("_NET_WM_WINDOW_TYPE");
  Atom dialog = Intern("_NET_WM_WINDOW_TYPE_DIALOG");
  XChangeProperty(fl_display, xid, type, XA_ATOM, 32, PropModeReplace,
                  reinterpret_cast<unsigned char*>(&dialog), 1);
}

// Asks the window manager to give `xid` the focus and raise it.
void Activate(Window xid) {
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = xid;
  event.xclient.message_type = Intern("_NET_ACTIVE_WINDOW");
  event.xclient.format = 32;
  event.xclient.data.l[0] = 1;  // from an application
  event.xclient.data.l[1] = static_cast<long>(fl_event_time);
  XSendEvent(fl_display, RootWindow(fl_display, fl_screen), False,
             SubstructureRedirectMask | SubstructureNotifyMask, &event);
}

// Shows `window` centred on the first screen's work area.
void ShowCentred(Fl_Window& window) {
  int x, y, w, h;
  Fl::screen_work_area(x, y, w, h, 0);
  window.position(x + (w - window.w()) / 2, y + (h - window.h()) / 2);
  window.show();
}

// Lets the toolkit handle what is pending and draw every change now.
void DrawNow() {
  Fl::check();
  Fl::flush();
  XSync(fl_display, False);
}

// A text drawn exactly as it stands: no symbols, no shortcut marks. Only a
// line feed breaks the line, unless `wrap` lets it wrap at the width.
class PlainText : public Fl_Widget {
 public:
  PlainText(int x, int y, int w, int h, Fl_Fontsize size, Fl_Color color, bool wrap)
      : Fl_Widget(x, y, w, h), size_(size), wrap_(wrap) {
    labelcolor(color);
    box(FL_NO_BOX);
  }

  void SetText(std::string text) {
    text_ = std::move(text);
    // The whole parent: the old text may reach beyond our own bounds.
    if (window() != nullptr) window()->redraw();
  }

  // The size the text needs when wrapped at `max_width` (0: no wrapping).
  void Measure(int max_width, int& w, int& h) const {
    fl_font(kFont, size_);
    w = max_width;
    h = 0;
    fl_measure(text_.c_str(), w, h, 0);
  }

  void draw() override {
    fl_push_clip(x(), y(), w(), h());
    fl_font(kFont, size_);
    fl_color(labelcolor());
    fl_draw(text_.c_str(), x(), y(), w(), h(),
            FL_ALIGN_TOP_LEFT | FL_ALIGN_INSIDE | (wrap_ ? FL_ALIGN_WRAP : 0), nullptr, 0);
    fl_pop_clip();
  }

 private:
  std::string text_;
  Fl_Fontsize size_;
  bool wrap_;
};

// A box button. Return presses the focused button, as Space does, and the
// default button when no other button takes it; a '&' in the label marks
// its key (Y for "&Yes").
class BoxButton : public Fl_Button {
 public:
  BoxButton(int x, int y, int w, int h, const char* label, bool is_default)
      : Fl_Button(x, y, w, h, label), is_default_(is_default) {
    labelfont(kFont);
    labelsize(kBoxFontSize);
  }

  int handle(int event) override {
    bool enter = Fl::event_key() == FL_Enter || Fl::event_key() == FL_KP_Enter;
    if (enter && ((event == FL_KEYBOARD && Fl::focus() == this) ||
                  (event == FL_SHORTCUT && is_default_))) {
      do_callback();
      return 1;
    }
    return Fl_Button::handle(event);
  }

 private:
  bool is_default_;
};

// One modal box: a text and a row of buttons, no icon. The first button is
// the default.
class MessageBox : public Fl_Double_Window {
 public:
  // Shows the box and returns the index of the button that answered it, or
  // `close_answer` for Escape and the window manager's close (-1: those do
  // nothing).
  static int Run(const std::string& caption, const std::string& text,
                 const std::vector<const char*>& choices, int close_answer) {
    MessageBox box(caption, text, choices, close_answer);
    box.set_modal();
    ShowCentred(box);
    Window xid = fl_xid(&box);
    SetMotifHints(xid, close_answer >= 0);
    SetDialogType(xid);
    SetAlwaysOnTop(xid);
    box.default_button_->take_focus();
    while (box.shown()) Fl::wait();
    DrawNow();
    return box.answer_;
  }

 private:
  MessageBox(const std::string& caption, const std::string& text,
             const std::vector<const char*>& choices, int close_answer)
      : Fl_Double_Window(100, 100), close_answer_(close_answer) {
    constexpr int kMargin = 14, kGap = 8, kButtonW = 75, kButtonH = 23;
    constexpr int kMaxTextWidth = 420, kMinTextHeight = 20;

    copy_label(caption.c_str());
    auto* body = new PlainText(kMargin, kMargin, 1, 1, kBoxFontSize, FL_FOREGROUND_COLOR, true);
    body->SetText(ForPerson(text));
    int text_w = 0, text_h = 0;
    body->Measure(0, text_w, text_h);
    if (text_w > kMaxTextWidth) body->Measure(kMaxTextWidth, text_w, text_h);
    text_h = std::max(text_h, kMinTextHeight);
    int count = static_cast<int>(choices.size());
    int row_w = count * kButtonW + (count - 1) * kGap;
    // A text too big for the screen (one long word, very many lines) is cut
    // rather than pushing the buttons off it.
    int sx, sy, sw, sh;
    Fl::screen_work_area(sx, sy, sw, sh, 0);
    int row_h = kMargin + kButtonH + kMargin;
    text_w = std::min(text_w, std::max(sw - 2 * kMargin, row_w));
    text_h = std::min(text_h, std::max(sh - kMargin - row_h, kMinTextHeight));
    int width = std::max(text_w, row_w) + 2 * kMargin;
    int height = kMargin + text_h + row_h;
    size(width, height);
    body->resize(kMargin, kMargin, width - 2 * kMargin, text_h);

    int left = (width - row_w) / 2;
    for (int n = 0; n < count; ++n) {
      auto* button = new BoxButton(left + n * (kButtonW + kGap), height - kMargin - kButtonH,
                                   kButtonW, kButtonH, choices[static_cast<size_t>(n)], n == 0);
      button->callback(
          [](Fl_Widget* w, long index) {
            static_cast<MessageBox*>(w->window())->Answer(static_cast<int>(index));
          },
          n);
      if (n == 0) default_button_ = button;
    }
    end();
    size_range(width, height, width, height);
    callback([](Fl_Widget* w, void*) {
      auto* box = static_cast<MessageBox*>(w);
      if (box->close_answer_ >= 0) box->Answer(box->close_answer_);
    });
  }

  void Answer(int index) {
    answer_ = index;
    hide();
  }

  int close_answer_;
  int answer_ = -1;
  BoxButton* default_button_ = nullptr;  // owned by the window
};

// The main window: a black client area with the database label.
class MainWindow : public Fl_Double_Window {
 public:
  MainWindow() : Fl_Double_Window(kClientWidth, kClientHeight, kFormCaption) {
    box(FL_FLAT_BOX);
    color(FL_BLACK);
    label_ = new PlainText(kLabelLeft, kLabelTop, kClientWidth - kLabelLeft,
                           kClientHeight - kLabelTop, kLabelFontSize, FL_WHITE, false);
    label_->SetText(kInitialLabel);
    end();
    size_range(kClientWidth, kClientHeight, kClientWidth, kClientHeight);
    xclass("korvel");
    // The window manager's close and Escape: the job never stops half-way;
    // only the test hold listens.
    callback([](Fl_Widget*, void* data) { static_cast<MainWindow*>(data)->closed_ = true; },
             this);
  }

  PlainText& label() { return *label_; }
  bool closed() const { return closed_; }
  void clear_closed() { closed_ = false; }

 private:
  PlainText* label_;  // owned by the window
  bool closed_ = false;
};

// KORVEL_WINDOW_HOLD_MS, the test hook: 0 when unset or not a number.
long HoldMilliseconds() {
  const char* text = std::getenv("KORVEL_WINDOW_HOLD_MS");
  if (text == nullptr) return 0;
  char* end = nullptr;
  long value = std::strtol(text, &end, 10);
  return end != text && *end == '\0' && value > 0 ? value : 0;
}

class WindowForm final : public MainFormUi {
 public:
  explicit WindowForm(ConfirmMode confirm) : confirm_(confirm) {}

  void Run(const std::function<void()>& on_activate) override {
    Show();
    struct HideOnExit {
      WindowForm* form;
      ~HideOnExit() { form->Hide(); }
    } hide_on_exit{this};
    on_activate();
    Hold();
  }

  void SetDatabaseLabel(const std::string& text) override {
    window_.label().SetText(text);
    if (window_.shown()) DrawNow();
  }

  void ShowMessage(const std::string& caption, const std::string& text) override {
    MessageBox::Run(caption, text, {"OK"}, 0);
  }

  bool AskYesNo(const std::string& caption, const std::string& text) override {
    if (confirm_ != ConfirmMode::kAsk) return confirm_ == ConfirmMode::kYes;
    return MessageBox::Run(caption, text, {"&Yes", "&No"}, -1) == 0;
  }

  void ShowError(const std::string& text) override {
    MessageBox::Run(kErrorCaption, text, {"OK"}, 0);
  }

  void BringToFront() override {
    if (!window_.shown()) return;
    window_.show();  // raises a shown window
    Activate(fl_xid(&window_));
    DrawNow();
  }

 private:
  // Shows the form and waits until the server has mapped it, so that the
  // job starts with the form on screen. A window manager that never maps it
  // does not stop the job: after the timeout it runs anyway.
  void Show() {
    ShowCentred(window_);
    Window xid = fl_xid(&window_);
    SetMotifHints(xid, false);
    SetAlwaysOnTop(xid);
    auto deadline = std::chrono::steady_clock::now() +
                    std::chrono::duration<double>(kMapTimeoutSeconds);
    for (;;) {
      XWindowAttributes attributes{};
      XSync(fl_display, False);
      if (XGetWindowAttributes(fl_display, xid, &attributes) &&
          attributes.map_state == IsViewable) {
        break;
      }
      if (std::chrono::steady_clock::now() >= deadline) break;
      Fl::wait(0.02);
    }
    window_.redraw();
    DrawNow();
  }

  void Hold() {
    long ms = HoldMilliseconds();
    if (ms <= 0) return;
    window_.clear_closed();
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!window_.closed()) {
      auto left = std::chrono::duration<double>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      Fl::wait(std::min(left.count(), 0.1));
    }
  }

  void Hide() noexcept {
    window_.hide();
    DrawNow();
  }

  ConfirmMode confirm_;
  MainWindow window_;
};

}  // namespace

bool DisplayAvailable() {
  if (fl_display != nullptr) return true;
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return false;
  XCloseDisplay(display);
  return true;
}

std::unique_ptr<MainFormUi> CreateWindowForm(ConfirmMode confirm) {
  OpenDisplay();
  return std::make_unique<WindowForm>(confirm);
}

}  // namespace korvel::platform
