// The window form: the main form of Korvel as a real X11 window (FLTK), with
// its modal message boxes and the error box. This header is built only when
// the toolkit is there (the target korvel_window); callers guard its use with
// KORVEL_HAVE_WINDOW.
//
// The form: a fixed 278 x 29 black client area with the caption "Vantro
// Korvel", centred on the screen and kept above other windows, with no
// minimise, maximise or close button and no window menu (as far as the window
// manager honours the Motif and EWMH hints). Its one label, fDatabaseLbl,
// stands at (8, 8) in white 11-pixel sans-serif and shows "fDatabaseLbl"
// until SetDatabaseLabel changes it. Every change is drawn before the call
// returns, although the job keeps the one thread busy.
//
// Every text (label, captions, message texts) is shown exactly as given:
// nothing in it is a format, a symbol or a shortcut, and the characters
// backslash and 'n' stay two characters. Texts are UTF-8; a byte that is not
// part of UTF-8 shows as the Windows-1252 character of that byte.
//
// Closing the form from the window manager (or Escape) does nothing while the
// job runs: the job always runs to its end.
//
// The toolkit keeps global state: create at most one window form in a process,
// and use it from the thread that created it.
//
// Test hook: when the environment variable KORVEL_WINDOW_HOLD_MS holds a
// positive number, Run keeps the form shown for up to that many milliseconds
// after the job has returned, so that a test can look at it; closing the form
// (window manager or Escape) ends the wait early. Unset, Run returns at once.
#ifndef KORVEL_PLATFORM_WINDOW_WINDOW_FORM_H_
#define KORVEL_PLATFORM_WINDOW_WINDOW_FORM_H_

#include <memory>

#include "platform/ui.h"

namespace korvel::platform {

// True when an X display can be opened (DISPLAY names a server that accepts
// us). Opens a connection and closes it again; never exits the process.
bool DisplayAvailable();

// The window form. Connects to the display named by DISPLAY; throws
// korvel::Error naming the display when it cannot be opened. The form is not
// shown until Run.
//
// MainFormUi as the window form implements it:
// - Run shows the form, waits until the window is mapped (up to a few seconds
//   under a slow window manager), calls on_activate once, hides the form and
//   returns. When on_activate throws, the form is hidden and the exception
//   passes through unchanged.
// - ShowMessage: a modal box with the caption, the text and one OK button;
//   Return, Space, Escape and the window manager's close all answer it.
// - AskYesNo: a modal box with Yes and No; Return or Space picks the focused
//   button (Yes at first), Y picks Yes, N picks No; Escape and the window
//   manager's close do nothing. When `confirm` is kYes or kNo the box is not
//   shown and that is the answer.
// - ShowError: a modal box with the caption "Korvel", the text and OK.
// - The boxes need no Run around them: they work before, inside and after it.
// None of the boxes shows an icon.
std::unique_ptr<MainFormUi> CreateWindowForm(ConfirmMode confirm);

}  // namespace korvel::platform

#endif  // KORVEL_PLATFORM_WINDOW_WINDOW_FORM_H_
