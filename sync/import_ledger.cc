#include "sync/import_ledger.h"

#include <charconv>
#include <exception>
#include <iostream>
#include <iterator>
#include <string_view>
#include <utility>

#include "platform/clock.h"
#include "platform/error.h"
#include "sync/ledger_format.h"
#include "sync/ledger_settle.h"

namespace korvel::sync {

// The notes of the saves, appended to the ledger a few hundred at a time:
// a system call for every save would cost as much as a good part of the
// save itself. Notes that a run ends without writing are found again by
// the next run's comparison of its intents with the records.
class ImportLedger::Notes {
 public:
  explicit Notes(const std::string& path) : file_(path, kLedgerKept) {}
  ~Notes() {
    try {
      Flush();
    } catch (const Error&) {
      // The error that ended the import is the one to report; the notes
      // that are missing are made up for by the next run's comparison.
    }
  }

  void Add(std::string_view outcome, size_t intent_number, int32_t position) {
    char number[24];  // an unsigned of 64 bits has at most 20 digits
    pending_.append(outcome);
    pending_ += ' ';
    pending_.append(number, std::to_chars(number, std::end(number), intent_number).ptr);
    if (position > 0) {
      pending_ += ' ';
      pending_.append(number, std::to_chars(number, std::end(number), position).ptr);
    }
    pending_ += '\n';
    if (pending_.size() >= kBatch) Flush();
  }
  // What fails to be written is not tried again.
  void Flush() {
    if (pending_.empty()) return;
    std::string out;
    out.swap(pending_);
    file_.Append(out);
    out.clear();
    pending_.swap(out);  // the room, for the next notes
  }

 private:
  static constexpr size_t kBatch = 4096;
  platform::AppendFile file_;
  std::string pending_;
};

ImportLedger::ImportLedger(const ExchangeFiles& exchange, std::chrono::milliseconds lock_wait)
    : path_(exchange.Ledger()), lock_path_(exchange.LedgerLock()), lock_wait_(lock_wait) {}
ImportLedger::~ImportLedger() = default;
ImportLedger::ImportLedger(ImportLedger&&) noexcept = default;
ImportLedger& ImportLedger::operator=(ImportLedger&&) noexcept = default;

LedgerDecision ImportLedger::BeginRun(const std::string& database_id, int64_t run_started,
                                      const std::vector<PlannedEntry>& planned,
                                      RecordProbe& probe) {
  database_id_ = database_id;
  document_ = PlannedDocumentDigest(planned);
  has_entries_ = !planned.empty();

  lock_ = platform::FileLock::Take(lock_path_, platform::FileLock::Mode::kExclusive,
                                   lock_wait_, "the import ledger lock");
  parts_ = std::make_unique<LedgerParts>(LoadLedger(path_));
  ForgetOldReports(*parts_, platform::BootId(), platform::BootClockMicros());

  LedgerDecision decision;
  if (const LedgerReport* r = SameSynchronisation(*parts_, database_id, document_, run_started)) {
    reported_already_ = true;
    // The retry of a run stopped after its commit ends that run.
    end_mark_due_ = !r->ended;
    decision.reported_already = true;
    decision.slips_in_host = r->slips;
    decision.timers_in_host = r->timers;
    return decision;
  }

  LedgerPart& part = parts_->parts[database_id];
  // The entries by digest, only when there is something to compare them
  // with: what earlier runs stored or meant to store in the database.
  EntryMap by_digest;
  if (part.run || !part.stored.empty()) by_digest = EntryMap(planned);
  bool changed = part.run.has_value();
  if (part.run) {
    const LedgerRun run = std::move(*part.run);
    part.run.reset();
    const bool notes_trusted = run.boot_id != "-" && run.boot_id == platform::BootId();
    SettleIntents(part, run, EntryKind::kSlip, notes_trusted, by_digest, probe);
    SettleIntents(part, run, EntryKind::kTimer, notes_trusted, by_digest, probe);
  }
  for (EntryKind kind : {EntryKind::kSlip, EntryKind::kTimer}) {
    changed = CheckStored(part, kind, by_digest, probe, decision.entries_in_doubt) || changed;
  }

  SkipStored(part, planned, by_digest, decision);
  if (!decision.to_save.empty()) {
    part.run = Intents(planned, decision.to_save, probe);
    changed = true;
  }
  if (part.empty()) parts_->parts.erase(database_id);
  if (changed) Write(database_id);
  if (!decision.to_save.empty()) {
    // Written: from here on the run only marks that the part has one (a
    // report of success drops it whole).
    part.run->planned = nullptr;
    part.run->to_save = nullptr;
    notes_ = std::make_unique<Notes>(path_);
  }
  return decision;
}

void ImportLedger::Write(const std::string& last_id) {
  if (parts_->parts.empty()) {
    platform::DeleteFile(path_);
    return;
  }
  if (parts_->Entries() > kLedgerMaxEntries) {
    throw Error("the import would leave more than " + std::to_string(kLedgerMaxEntries) +
                " entries in the import ledger " + path_ +
                "; nothing was imported. Send the device's entries in smaller documents");
  }
  platform::AtomicFileWriter out(path_, platform::WriteTarget::kOwnFile);
  WriteLedgerText(*parts_, last_id, out);
  out.Commit(platform::Durability::kSynced);
}

void ImportLedger::NoteSaved(size_t n, int32_t position) {
  if (notes_) notes_->Add("saved", n + 1, position);
}

void ImportLedger::NoteUnsaved(size_t n) {
  if (notes_) notes_->Add("unsaved", n + 1, 0);
}

void ImportLedger::FlushNotes() {
  if (notes_) notes_->Flush();
}

void ImportLedger::DropPartForSuccess(int32_t slips, int32_t timers,
                                      std::optional<platform::AtomicFileWriter>& writer,
                                      std::string& remove) {
  if (!parts_ || reported_already_) return;
  // The notes belong to the part that goes: they need not reach the file.
  notes_.reset();
  auto found = parts_->parts.find(database_id_);
  if (!has_entries_ && (found == parts_->parts.end() ||
                        (found->second.stored.empty() && !found->second.run))) {
    return;
  }
  LedgerPart& part = parts_->parts[database_id_];
  part.stored.clear();
  part.run.reset();
  if (has_entries_) {
    part.reports.push_back(
        {document_, platform::BootId(), platform::BootClockMicros(), slips, timers});
    end_mark_due_ = true;
  }
  if (part.empty()) parts_->parts.erase(database_id_);
  if (parts_->parts.empty()) {
    remove = path_;
    return;
  }
  writer.emplace(path_, platform::WriteTarget::kOwnFile);
  WriteLedgerText(*parts_, std::string(), *writer);
}

void ImportLedger::SuccessCommitted() noexcept { success_committed_ = true; }

void ImportLedger::MarkEnded() noexcept {
  if (!end_mark_due_ || !success_committed_) return;
  end_mark_due_ = false;
  try {
    platform::AppendFile(path_, kLedgerKept).Append(EndedLine(database_id_, document_));
  } catch (const std::exception& e) {
    // The outcome stands. A later run of the same document will take
    // itself for this run's retry and store nothing.
    std::cerr << "korvel: warning: the end of the run was not noted in the import ledger: "
              << e.what() << std::endl;
  }
}

std::string ImportLedger::TextProblem(std::string_view text) { return LedgerTextProblem(text); }

int64_t ImportLedger::StoredEntries(const std::string& path, const std::string& database_id) {
  const LedgerParts ledger = LoadLedger(path);
  auto found = ledger.parts.find(database_id);
  if (found == ledger.parts.end()) return 0;
  const LedgerPart& part = found->second;
  int64_t n = static_cast<int64_t>(part.stored.size());
  if (part.run) {
    for (const LedgerIntent& intent : part.run->intents) {
      if (intent.outcome == LedgerIntent::Outcome::kSaved) ++n;
    }
  }
  return n;
}

}  // namespace korvel::sync
