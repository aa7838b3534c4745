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
#include "platform/console.h"
#include "platform/error.h"
#include "platform/settings.h"
#include "platform/signals.h"
#include "platform/syscalls.h"
#include "platform/ui.h"
#ifdef _WIN32
#include "platform/wide_text.h"
#endif

namespace {

// The run, with args as main's argv in UTF-8 (args[0] the program).
int Main(const std::vector<std::string>& args) {
  const int argc = static_cast<int>(args.size());
  // Before anything can write: a closed output pipe must not end the run,
  // and a terminating signal must take the run's temporary files with it.
  korvel::platform::InstallSignalHandling();
  korvel::platform::PrepareStandardStreams();
  // No database is named "-h": it is the short form of --help.
  if (argc == 2 && (args[1] == "--help" || args[1] == "-h")) {
    std::cout << korvel::app::UsageText();
    return 0;
  }
  if (argc == 2 && args[1] == "--version") {
    std::cout << korvel::app::VersionText();
    return 0;
  }
  if (argc >= 2 && args[1] == "--history") {
    return korvel::app::HistoryCommand(std::vector<std::string>(args.begin() + 2, args.end()));
  }
  if (argc >= 2 && args[1] == "--check") {
    return korvel::app::CheckCommand(std::vector<std::string>(args.begin() + 2, args.end()));
  }
  korvel::app::Parameters params;
  for (size_t i = 1; i < args.size() && i <= params.size(); ++i) params[i - 1] = args[i];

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

}  // namespace

#ifdef _WIN32
// Windows hands the arguments over in UTF-16 (wmain); each becomes UTF-8,
// whatever the spaces, quotes or characters in it.
int wmain(int argc, wchar_t** argv) {
  std::vector<std::string> args;
  for (int i = 0; i < argc; ++i) args.push_back(korvel::platform::Narrow(argv[i]));
  return Main(args);
}
#else
int main(int argc, char** argv) { return Main(std::vector<std::string>(argv, argv + argc)); }
#endif
