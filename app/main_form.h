// TMainForm: the run's one form and its only control flow. FormActivate reads
// the seven parameters, picks the run mode, performs exactly one job through
// the run's synchronisation object and leaves the exit code.
#ifndef KORVEL_APP_MAIN_FORM_H_
#define KORVEL_APP_MAIN_FORM_H_

#include <array>
#include <memory>
#include <optional>
#include <string>

#include "platform/regional.h"
#include "platform/settings.h"
#include "platform/ui.h"
#include "sync/synch_data.h"

namespace korvel::app {

// The seven positional parameters; a parameter not given reads as empty.
using Parameters = std::array<std::string, 7>;

class TMainForm {
 public:
  // The form borrows ui and settings; both outlive it.
  TMainForm(platform::MainFormUi& ui, const platform::Settings& settings, Parameters params);
  ~TMainForm();

  // Runs the job through the ui's message loop, adds the run to the history
  // (history.h) and returns the exit code.
  int Run();

  // The handler of the form's first activation: the whole job. An error that
  // ends the job is shown in the error box and gives exit code 1; SynchData
  // is freed on every path.
  void FormActivate();

  int ExitCode() const { return exit_code_; }

 private:
  void DatabaseJob();
  void ListJob();
  void DemoJob();
  sync::SyncEnvironment Environment();

  platform::MainFormUi& ui_;
  const platform::Settings& settings_;
  Parameters params_;
  int exit_code_ = sync::kExitOk;
  std::unique_ptr<sync::tSynchDataC> SynchData;
  sync::RunRecord record_;  // the run's line of the history
  // The import's ledger from the freeing of SynchData to the run's very last
  // step, the mark that the run reached its end.
  std::optional<sync::ImportLedger> ledger_;
};

}  // namespace korvel::app

#endif  // KORVEL_APP_MAIN_FORM_H_
