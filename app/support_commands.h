// The commands for the people who support an office, beside the job that
// another program starts: the run history and the dry run of an import.
#ifndef KORVEL_APP_SUPPORT_COMMANDS_H_
#define KORVEL_APP_SUPPORT_COMMANDS_H_

#include <string>
#include <vector>

namespace korvel::app {

// `korvel --history [N] [--json]`: the arguments after --history. Prints the
// last N runs (20) as a table, or with --json as the history's own lines.
// Returns the exit code: 0, or 1 after an error on standard error.
int HistoryCommand(const std::vector<std::string>& args);

// `korvel --check [--verbose] DEVICE-DOC [DATABASE [EXCHANGE-DIR]]`: the
// arguments after --check. The dry run of an import (sync/check.h): its
// summary on standard output; 0, 1 or 2 as CheckResult says.
int CheckCommand(const std::vector<std::string>& args);

}  // namespace korvel::app

#endif  // KORVEL_APP_SUPPORT_COMMANDS_H_
