// The program entry: settings, the form, the job, the exit code.
#include <cstdio>
#include <exception>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "app/main_form.h"
#include "app/support_commands.h"
#include "app/usage.h"
#include "platform/error.h"
#include "platform/settings.h"
#include "platform/signals.h"
#include "platform/syscalls.h"
#include "platform/ui.h"

int main(int argc, char** argv) {
  // Before anything can write: a closed output pipe must not end the run,
  // and a terminating signal must take the run's temporary files with it.
  korvel::platform::InstallSignalHandling();
  // No database is named "-h": it is the short form of --help.
  if (argc == 2 && (std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h")) {
    std::cout << korvel::app::UsageText();
    return 0;
  }
  if (argc == 2 && std::string(argv[1]) == "--version") {
    std::cout << korvel::app::VersionText();
    return 0;
  }
  if (argc >= 2 && std::string(argv[1]) == "--history") {
    return korvel::app::HistoryCommand(std::vector<std::string>(argv + 2, argv + argc));
  }
  if (argc >= 2 && std::string(argv[1]) == "--check") {
    return korvel::app::CheckCommand(std::vector<std::string>(argv + 2, argv + argc));
  }
  korvel::app::Parameters params;
  for (int i = 1; i < argc && i <= static_cast<int>(params.size()); ++i) params[i - 1] = argv[i];

  try {
    korvel::platform::Settings settings = korvel::platform::Settings::Load();
    korvel::platform::ConfigureIoFaults(settings);
    settings.CodePage();  // 1252 is the only one: another ends the run here
    const korvel::platform::ConfirmMode confirm = settings.Confirm();
    std::unique_ptr<korvel::platform::MainFormUi> form =
        korvel::platform::CreateMainForm(settings.Ui(), confirm);
    korvel::app::TMainForm main_form(*form, settings, std::move(params));
    return main_form.Run();
  } catch (const std::exception& e) {
    std::cerr << "korvel: error: " << e.what() << std::endl;
    return korvel::sync::kExitJobError;
  }
}
