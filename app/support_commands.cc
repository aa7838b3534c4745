/*
 * Runs the two support commands, each on the arguments after its option, and turns every failure
 * into an exit code rather than an exception. HistoryCommand reads a count and --json, loads the
 * settings and prints the history's last lines raw or as a table. CheckCommand sorts --verbose
 * from up to three paths and hands the request to the import dry run, whose result becomes the
 * exit code.
 */
#include "app/support_commands.h"

#include <iostream>

#include "platform/error.h"
#include "platform/settings.h"
#include "platform/syscalls.h"
#include "platform/text.h"
#include "sync/check.h"
#include "sync/history.h"

namespace korvel::app {

namespace {

constexpr size_t kDefaultHistoryRuns = 20;

}  // namespace

// The first argument other than --json is the count, and any later one is refused: `--json 5` and
// `5 --json` both read five runs, while `5 6` ends with 1.
int HistoryCommand(const std::vector<std::string>& args) {
  try {
    bool json = false;
    size_t count = kDefaultHistoryRuns;
    bool counted = false;
    for (const std::string& arg : args) {
      if (arg == "--json") {
        json = true;
      } else if (!counted) {
        count = static_cast<size_t>(platform::PositiveNumber(arg));
        if (count == 0) {
          throw Error("--history takes a number of runs from 1 up, not \"" + arg + "\"");
        }
        counted = true;
      } else {
        throw Error("--history takes a number of runs and --json, not \"" + arg + "\"");
      }
    }
    const platform::Settings settings = platform::Settings::Load();
    platform::ConfigureIoFaults(settings);
    const std::string path = sync::HistoryPath(settings);
    // An empty history path means no history is kept, so the command exits 0; with --json nothing
    // is printed, so a reader of the lines simply gets none.
    if (path.empty()) {
      if (!json) std::cout << "korvel: no history is kept (KORVEL_HISTORY is empty)\n";
      return 0;
    }
    const std::vector<std::string> lines = sync::LastHistoryLines(path, count);
    if (json) {
      for (const std::string& line : lines) std::cout << line << '\n';
    } else if (lines.empty()) {
      std::cout << "korvel: no runs in the history " << path << '\n';
    } else {
      std::cout << sync::HistoryTable(lines);
    }
    std::cout.flush();
    // A failed write to standard output turns the result into 1, even though the lines were read.
    return std::cout ? 0 : 1;
  } catch (const std::exception& e) {
    std::cerr << "korvel: error: " << e.what() << std::endl;
    return 1;
  }
}

int CheckCommand(const std::vector<std::string>& args) {
  sync::CheckRequest request;
  std::vector<std::string> paths;
  for (const std::string& arg : args) {
    if (arg == "--verbose") {
      request.verbose = true;
    } else {
      paths.push_back(arg);
    }
  }
  // One to three paths, in the order document, database, exchange folder; --verbose may stand
  // anywhere among them.
  if (paths.empty() || paths.size() > 3) {
    std::cerr << "korvel: error: usage: korvel --check [--verbose] DEVICE-DOC [DATABASE "
                 "[EXCHANGE-DIR]]"
              << std::endl;
    return sync::kCheckWouldFail;
  }
  request.document = paths[0];
  if (paths.size() > 1) request.database = paths[1];
  if (paths.size() > 2) request.exchange_folder = paths[2];
  try {
    const platform::Settings settings = platform::Settings::Load();
    const sync::CheckResult result = sync::CheckImport(request, settings, std::cout);
    std::cout.flush();
    // The check's own result stands only if its summary reached standard output.
    return std::cout ? result : sync::kCheckWouldFail;
  } catch (const std::exception& e) {
    std::cerr << "korvel: error: " << e.what() << std::endl;
    return sync::kCheckWouldFail;
  }
}

}  // namespace korvel::app
