#include "app/main_form.h"

#include <chrono>
#include <exception>
#include <new>
#include <utility>

#include "app/usage.h"
#include "hostdb/api_manager.h"
#include "platform/error.h"
#include "platform/files.h"
#include "platform/text.h"
#include "sync/exchange_files.h"
#include "sync/import_refusals.h"
#include "sync/job_files.h"

namespace korvel::app {

namespace {

// Frees the synchronisation object on every way out of a job's block,
// keeping its import ledger (and the ledger's lock) for the run's end.
class SynchDataGuard {
 public:
  SynchDataGuard(std::unique_ptr<sync::tSynchDataC>& field,
                 std::optional<sync::ImportLedger>& ledger)
      : field_(field), ledger_(ledger) {}
  ~SynchDataGuard() {
    if (field_) ledger_ = field_->TakeLedger();
    field_.reset();
  }
  SynchDataGuard(const SynchDataGuard&) = delete;
  SynchDataGuard& operator=(const SynchDataGuard&) = delete;

 private:
  std::unique_ptr<sync::tSynchDataC>& field_;
  std::optional<sync::ImportLedger>& ledger_;
};

}  // namespace

TMainForm::TMainForm(platform::MainFormUi& ui, const platform::Settings& settings,
                     Parameters params)
    : ui_(ui), settings_(settings), params_(std::move(params)) {
  record_.start = std::chrono::system_clock::now();
  record_.version = VersionText();
  while (!record_.version.empty() && record_.version.back() == '\n') record_.version.pop_back();
  if (record_.version.starts_with("korvel ")) record_.version.erase(0, 7);
  record_.mode = params_[1];
  record_.jobs = params_[2];
}

TMainForm::~TMainForm() = default;

int TMainForm::Run() {
  const auto started = std::chrono::steady_clock::now();
  ui_.Run([this] { FormActivate(); });
  // The outcome is committed: the message files are in place or the job
  // ended without them.
  record_.duration = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - started);
  record_.exit_code = exit_code_;
  sync::AppendHistory(settings_, record_);
  // The last step: a kill before it leaves a report of "Success" that the
  // retry takes for its own.
  if (ledger_) {
    ledger_->MarkEnded();
    ledger_.reset();
  }
  return exit_code_;
}

sync::SyncEnvironment TMainForm::Environment() {
  sync::SyncEnvironment env;
  env.ui = &ui_;
  env.settings = &settings_;
  env.regional = platform::RegionalFormats::FromSettings(settings_);
  env.executable_folder = platform::ExecutableFolder();
  env.record = &record_;
  return env;
}

void TMainForm::FormActivate() {
  try {
    const std::string& mode = params_[1];
    if (mode == "DEMO") {
      DemoJob();
    } else if (mode == "PREMIUMDATABASES") {
      ListJob();
    } else {
      DatabaseJob();
    }
  } catch (const std::bad_alloc&) {
    ui_.ShowError("out of memory");
    record_.error = "out of memory";
    exit_code_ = sync::kExitJobError;
  } catch (const std::exception& e) {
    // The job's one error: shown once, and the program ends with 1 rather
    // than staying open and reporting whatever code was set before. The
    // history keeps it as a person reads it: the host's "\r\n" as "\n".
    ui_.ShowError(e.what());
    record_.error = platform::ForPerson(e.what());
    exit_code_ = sync::kExitJobError;
  }
}

void TMainForm::DatabaseJob() {
  const std::string& path = params_[0];
  const std::string& mode = params_[1];
  const std::string& letters = params_[2];
  bool import_requested = letters.find("IMP") != std::string::npos;
  bool export_requested = letters.find("EXP") != std::string::npos;

  record_.database = path;
  // A path that cannot be looked at (a loop of links, a name too long) ends
  // the job as an error, after the previous run's outcome is gone as for
  // every job that fails; only a path with nothing there keeps it.
  std::exception_ptr unseen;
  try {
    if (!sync::DatabasePathFound(mode, path)) {
      ui_.ShowMessage("Path Not Found", path);
      // Someone trying korvel by hand rather than a starting program: no
      // parameters, or an option that korvel does not have.
      if (path.empty() || path.starts_with("-")) {
        ui_.ShowNote("korvel --help lists the parameters, the run modes and the exit codes");
      }
      return;
    }
  } catch (const EInOutError&) {
    unseen = std::current_exception();
  }
  // Before anything is read or written: no document of the run may replace
  // the database's files, the previous run's outcome goes (whatever becomes
  // of this run, it is not this run's), and a target or input that would be
  // refused later refuses the job now, not halfway through it.
  const sync::ExchangeFiles exchange(params_[4]);
  sync::ProtectDatabaseFiles(path);
  sync::ProtectExchangeFiles(exchange);
  sync::StartOutcome(exchange);
  if (unseen) std::rethrow_exception(unseen);
  sync::CheckDatabaseJobFiles({.import_requested = import_requested,
                               .export_requested = export_requested,
                               .device_document = params_[3],
                               .export_document = params_[5],
                               .extra_abbrev_file = params_[6]},
                              exchange);
  sync::CheckRunFiles(path, &exchange, import_requested);

  SynchData = sync::tSynchDataC::Create(Environment(),
                                        {.exchange = exchange, .extra_abbrev_file = params_[6]});
  SynchDataGuard guard(SynchData, ledger_);
  hostdb::TAPIDatabaseMgrC& manager = *SynchData->DatabaseMgr;
  manager.IsRemote = mode == "REMOTE";

  // Opening also puts back a host abbreviation file left swapped out by a
  // run that died, whatever the job: the host application reads it too.
  if (!SynchData->OpenDatabase(path, export_requested && !params_[6].empty())) {
    // The host answers no more than "not opened"; the file system may say why.
    const std::string problem = platform::OpenProblem(path);
    const std::string why = "the host could not open the database " + path + ": " +
                            (problem.empty() ? "it does not take the file for one of its databases"
                                             : problem);
    ui_.ShowNote(why + " (exit code 9)");
    record_.error = why;
    exit_code_ = sync::kExitCannotOpen;
    return;
  }
  ui_.SetDatabaseLabel(manager.DatabasePath);

  if (import_requested) {
    if (auto ended = SynchData->ImportSlips(params_[3], export_requested ? params_[5] : "")) {
      exit_code_ = *ended;
      return;
    }
  }
  if (export_requested) {
    SynchData->ExportData(params_[5], !import_requested);
  } else {
    SynchData->ReportSuccess();
  }
}

void TMainForm::ListJob() {
  SynchData = sync::tSynchDataC::Create(Environment());
  SynchDataGuard guard(SynchData, ledger_);
  sync::RefuseHostDatabaseAsList(*SynchData->DatabaseMgr, params_[0]);
  std::string list = SynchData->DatabaseMgr->NetworkDatabaseList();
  platform::WriteFileWhole(params_[0], list);
  exit_code_ = sync::kExitListWritten;
}

void TMainForm::DemoJob() {
  bool import_requested = params_[2].find("IMP") != std::string::npos;
  bool export_requested = params_[2].find("EXP") != std::string::npos;

  const sync::ExchangeFiles exchange(params_[4]);
  sync::StartOutcome(exchange);
  if (export_requested) exchange.RefuseAsDocument(params_[5]);

  SynchData = sync::tSynchDataC::CreateDemo(Environment(),
                                            {.exchange = exchange, .extra_abbrev_file = ""});
  SynchDataGuard guard(SynchData, ledger_);
  ui_.SetDatabaseLabel("Demo Data");
  if (import_requested) SynchData->ImportDemoSlips(params_[3]);
  if (export_requested) {
    SynchData->ExportDemoData(params_[5]);
  } else {
    SynchData->ReportSuccess();
  }
}

}  // namespace korvel::app
