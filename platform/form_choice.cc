/*
 * Picks and creates the main form from the UI mode, whether the window form was built, and a
 * display probe. Headless mode always wins; an explicit window request that cannot be met throws,
 * and any other mode falls back to headless. The progress line is enabled just for the headless
 * form.
 */
#include <functional>
#include <memory>
#include <string>

#include "platform/error.h"
#include "platform/progress.h"
#include "platform/ui.h"
#ifdef KORVEL_HAVE_WINDOW
#include "platform/window/window_form.h"
#endif

namespace korvel::platform {

FormKind ChooseForm(UiMode ui, bool window_built, const std::function<bool()>& display_available) {
  if (ui == UiMode::kHeadless) return FormKind::kHeadless;
  if (!window_built) {
    if (ui == UiMode::kWindow) {
      throw Error("KORVEL_UI=window but this korvel was built without the window form");
    }
    return FormKind::kHeadless;
  }
  // The display probe runs only once headless mode and an unbuilt window form are ruled out.
  if (display_available()) return FormKind::kWindow;
  if (ui == UiMode::kWindow) throw Error("KORVEL_UI=window but no display can be opened");
  return FormKind::kHeadless;
}

// The one place that knows whether the window form was built: the build
// defines KORVEL_HAVE_WINDOW for this file alone.
#ifdef KORVEL_HAVE_WINDOW
bool WindowFormBuilt() { return true; }

std::unique_ptr<MainFormUi> CreateMainForm(UiMode ui, ConfirmMode confirm) {
  const bool window = ChooseForm(ui, true, DisplayAvailable) == FormKind::kWindow;
  EnableProgressLine(!window);
  if (window) return CreateWindowForm(confirm);
  return CreateHeadlessForm(confirm);
}
#else
bool WindowFormBuilt() { return false; }

std::unique_ptr<MainFormUi> CreateMainForm(UiMode ui, ConfirmMode confirm) {
  // Called only for its throw on KORVEL_UI=window; otherwise its answer is always headless here.
  ChooseForm(ui, false, [] { return false; });
  EnableProgressLine(true);
  return CreateHeadlessForm(confirm);
}
#endif

}  // namespace korvel::platform
