// Drives the window form for the tests, without the rest of Korvel:
//
//   window_form_driver STEP...
//
// runs the steps in order inside MainFormUi::Run. Steps:
//   label TEXT          SetDatabaseLabel(TEXT), then prints "label" on stdout
//   message CAPTION TEXT  ShowMessage, then prints "message"
//   ask CAPTION TEXT    AskYesNo, then prints "Yes" or "No"
//   error TEXT          ShowError, then prints "error"
//   wait PATH           keeps the job busy, without a look at the display,
//                       until a file exists at PATH
//   throw TEXT          throws; Run passes it on, and the driver then prints
//                       "caught TEXT" and runs the remaining steps outside Run
// When every step inside Run is done, the driver prints "done".
// KORVEL_CONFIRM answers the question as in korvel. Exit code 0, or 2 for a
// bad command line.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/settings.h"
#include "platform/ui.h"
#include "platform/window/window_form.h"

namespace {

void Say(const std::string& text) {
  std::printf("%s\n", text.c_str());
  std::fflush(stdout);
}

// Runs args[pos...] until the end, or until a "throw" step throws.
void RunSteps(korvel::platform::MainFormUi& form, const std::vector<std::string>& args,
              size_t& pos) {
  while (pos < args.size()) {
    const std::string& step = args[pos];
    size_t needed = step == "message" || step == "ask" ? 2 : 1;
    if (pos + needed >= args.size()) throw std::invalid_argument("missing text after " + step);
    const std::string& a = args[pos + 1];
    const std::string& b = needed == 2 ? args[pos + 2] : a;
    pos += needed + 1;
    if (step == "label") {
      form.SetDatabaseLabel(a);
      Say("label");
    } else if (step == "message") {
      form.ShowMessage(a, b);
      Say("message");
    } else if (step == "ask") {
      Say(form.AskYesNo(a, b) ? "Yes" : "No");
    } else if (step == "error") {
      form.ShowError(a);
      Say("error");
    } else if (step == "wait") {
      while (access(a.c_str(), F_OK) != 0) usleep(10000);
    } else if (step == "throw") {
      throw std::runtime_error(a);
    } else {
      throw std::invalid_argument("unknown step " + step);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  try {
    korvel::platform::Settings settings;
    if (const char* confirm = std::getenv("KORVEL_CONFIRM")) settings.Set("KORVEL_CONFIRM", confirm);
    auto form = korvel::platform::CreateWindowForm(settings.Confirm());
    size_t pos = 0;
    try {
      form->Run([&] {
        RunSteps(*form, args, pos);
        Say("done");
      });
    } catch (const std::runtime_error& e) {
      Say(std::string("caught ") + e.what());
      RunSteps(*form, args, pos);
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "window_form_driver: %s\n", e.what());
    return 2;
  }
  return 0;
}
