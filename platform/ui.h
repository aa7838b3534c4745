// The main form as the rest of Korvel sees it: a label that names the
// database, modal message boxes, and the error box. Two forms implement it:
// the headless form (standard error and the terminal) and the window form
// (platform/window/). The job runs inside Run, on the one thread.
#ifndef KORVEL_PLATFORM_UI_H_
#define KORVEL_PLATFORM_UI_H_

#include <functional>
#include <memory>
#include <string>

#include "platform/settings_table.h"  // ConfirmMode, UiMode

namespace korvel::platform {

class MainFormUi {
 public:
  virtual ~MainFormUi() = default;

  // Shows the form and calls on_activate once, when the form is first active.
  // Returns when on_activate has returned and the form is gone. Exceptions of
  // on_activate pass through to the caller.
  virtual void Run(const std::function<void()>& on_activate) = 0;

  // Sets the caption of the database label; drawn at once.
  virtual void SetDatabaseLabel(const std::string& text) = 0;

  // A modal box with one OK button and no icon.
  virtual void ShowMessage(const std::string& caption, const std::string& text) = 0;

  // A modal box with Yes and No and no icon; true for Yes. KORVEL_CONFIRM
  // answers it without asking when it is "yes" or "no".
  virtual bool AskYesNo(const std::string& caption, const std::string& text) = 0;

  // The error box for an error that ended a job.
  virtual void ShowError(const std::string& text) = 0;

  // Brings the application and its form to the front.
  virtual void BringToFront() = 0;

  // A line for whoever reads the run's standard error: "korvel: " and the
  // text, with no carriage return (ForPerson). Never a box, which would hold
  // the run until someone closed it. The same in every form.
  virtual void ShowNote(const std::string& text);
};

// The headless form: label changes and message boxes go to standard error;
// the question is asked on the terminal when standard input is one, and
// answered No otherwise (unless `confirm` answers it).
std::unique_ptr<MainFormUi> CreateHeadlessForm(ConfirmMode confirm);

// The forms a run can have.
enum class FormKind { kHeadless, kWindow };

// The form KORVEL_UI asks for: headless never a window; auto the window
// when the build has one and a display can be opened, else headless; window
// the window or an error that says why there is none (a build without the
// window form, or no display). display_available is called only when the
// answer depends on it.
FormKind ChooseForm(UiMode ui, bool window_built, const std::function<bool()>& display_available);

// True when this build has the window form.
bool WindowFormBuilt();

// The form of the run: ChooseForm for this build and the display named by
// DISPLAY, then that form created; with the headless form the progress line
// is on when standard error is a terminal (platform/progress.h). Throws
// korvel::Error as ChooseForm does, or when the window cannot be made.
std::unique_ptr<MainFormUi> CreateMainForm(UiMode ui, ConfirmMode confirm);

}  // namespace korvel::platform

#endif  // KORVEL_PLATFORM_UI_H_
