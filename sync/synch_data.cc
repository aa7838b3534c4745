#include "sync/synch_data.h"

#include <string>

#include "hostdb/api_manager.h"
#include "json/json.h"
#include "platform/files.h"
#include "platform/signals.h"
#include "sync/abbrev_swap.h"

namespace korvel::sync {

tSynchDataC::tSynchDataC(const SyncEnvironment& env, const JobPaths& paths)
    : ExtraAbbrevFile(paths.extra_abbrev_file),
      ExchangeFolder(paths.exchange.folder()),
      env_(env) {}

tSynchDataC::~tSynchDataC() = default;

std::unique_ptr<tSynchDataC> tSynchDataC::Create(const SyncEnvironment& env,
                                                 const JobPaths& paths) {
  std::unique_ptr<tSynchDataC> synch(new tSynchDataC(env, paths));
  platform::MainFormUi* ui = env.ui;
  synch->DatabaseMgr = hostdb::TAPIDatabaseMgrC::CreateFromSettings(
      *env.settings, env.regional, [ui] {
        if (ui != nullptr) ui->BringToFront();
      });
  return synch;
}

std::unique_ptr<tSynchDataC> tSynchDataC::CreateDemo(const SyncEnvironment& env,
                                                     const JobPaths& paths) {
  return std::unique_ptr<tSynchDataC>(new tSynchDataC(env, paths));
}

bool tSynchDataC::OpenDatabase(const std::string& path, bool swaps_abbreviations) {
  return OpenDatabaseLocked(*DatabaseMgr, path,
                            swaps_abbreviations ? AbbrevAccess::kSwap : AbbrevAccess::kRead,
                            env_.settings->LockWait(), abbrev_lock_);
}

void tSynchDataC::WriteMessageFiles(const std::string& Msg, int32_t NumSlips,
                                    int32_t NumTimers) {
  json::JsonDocument doc;
  json::JsonObject* root = doc.NewObject();
  json::JsonObject* msgs = doc.NewObject();
  msgs->AddString(u"MSG", Msg);
  msgs->AddString(u"NUMSLIPS", std::to_string(NumSlips));
  msgs->AddString(u"NUMTIMERS", std::to_string(NumTimers));
  root->AddMember(u"MSGS", msgs);

  // The message document and the count file appear together or not at all,
  // and with "Success" for the open database its part of the import ledger
  // goes in the same step: the device will not send those entries again.
  const ExchangeFiles exchange = Exchange();
  platform::AtomicFileWriter messages(exchange.Messages());
  messages.Append(json::GenerateText(*root));
  platform::AtomicFileWriter counts(exchange.Counts());
  counts.Append(std::to_string(NumSlips) + "\r\n" + std::to_string(NumTimers) + "\r\n");
  std::optional<platform::AtomicFileWriter> ledger;
  std::string remove_ledger;
  if (Msg == "Success") PrepareLedgerForSuccess(NumSlips, NumTimers, ledger, remove_ledger);
  platform::SignalDeferral deferral;
  if (ledger) {
    platform::CommitTogether({&messages, &counts, &*ledger});
  } else {
    platform::CommitTogether({&messages, &counts}, remove_ledger);
  }
  // The outcome stands: a signal held during the commit, or one that comes
  // later, must not make the starting program take the run for a failure and
  // send the entries again.
  platform::HoldEndingSignalsToTheEnd();
  if (Msg == "Success" && ledger_) ledger_->SuccessCommitted();
}

std::optional<ImportLedger> tSynchDataC::TakeLedger() noexcept {
  std::optional<ImportLedger> ledger = std::move(ledger_);
  ledger_.reset();
  return ledger;
}

void tSynchDataC::ReportSuccess() { WriteMessageFiles("Success", SlipCount, TimerCount); }

}  // namespace korvel::sync
