// The import: the device's slips and timers into host tables 60 and 172.
//
// The whole document is read and converted before the first record is
// started. A value the import cannot read therefore ends the job with
// nothing written. Host errors while writing still end the job where they
// happen; what was saved before them stays saved, and the import ledger
// (import_ledger.h) makes sure that the device's next try, which sends the
// same entries again, stores each of them once.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "hostdb/api_manager.h"
#include "hostdb/host_ids.h"
#include "platform/clock.h"
#include "platform/error.h"
#include "platform/files.h"
#include "platform/lock.h"
#include "platform/progress.h"
#include "platform/small_files.h"
#include "sync/device_document.h"
#include "sync/import_document.h"
#include "sync/import_entry.h"
#include "sync/import_ledger.h"
#include "sync/import_refusals.h"
#include "sync/synch_data.h"

namespace korvel::sync {

namespace {


constexpr char kDifferentCaption[] = "Database is Different";
// The two "\n" pairs are shown as they stand, not as line breaks.
constexpr char kDifferentText[] =
    "The database on the device was not synced with the database you currently have "
    "selected.\\n\\nDo you want to use the current database to update this device?";

// Host field values: width 4 is a little-endian signed 32-bit value, width 1
// the value's low byte.
void SetInt(hostdb::TAPITableC& table, uint16_t field, int32_t value) {
  const auto bits = static_cast<uint32_t>(value);
  const unsigned char raw[4] = {static_cast<unsigned char>(bits), static_cast<unsigned char>(bits >> 8),
                                static_cast<unsigned char>(bits >> 16),
                                static_cast<unsigned char>(bits >> 24)};
  table.SetField(field, raw, sizeof raw);
}

void SetByte(hostdb::TAPITableC& table, uint16_t field, int32_t value) {
  const auto raw = static_cast<unsigned char>(static_cast<uint32_t>(value));
  table.SetField(field, &raw, 1);
}

void WriteSlip(hostdb::TAPIDatabaseMgrC& manager, hostdb::TAPITableC& slips,
               const DeviceEntry& e) {
  SetByte(slips, hostdb::kFieldSlipConstant, 1);
  SetByte(slips, hostdb::kFieldSlipKind, e.is_expense ? 2 : 1);
  SetInt(slips, hostdb::kFieldSlipUser, e.user);
  SetInt(slips, hostdb::kFieldSlipClient, e.client);
  SetInt(slips, hostdb::kFieldSlipReference, e.reference);
  SetInt(slips, hostdb::kFieldSlipActivity, e.activity);
  slips.SetFieldText(hostdb::kFieldSlipDescription, e.desc);
  slips.SetFieldText(hostdb::kFieldSlipExtra, e.extra);
  SetInt(slips, hostdb::kFieldSlipStartDate, e.start_date);
  SetInt(slips, hostdb::kFieldSlipEndDate, e.end_date);
  SetInt(slips, hostdb::kFieldSlipTime, e.time);
  SetInt(slips, hostdb::kFieldSlipUnbillableTime, e.unbillable_time);
  SetByte(slips, hostdb::kFieldSlipBillingStatus, e.billing_status);
  SetByte(slips, hostdb::kFieldSlipRateSource, e.rate_source);
  SetByte(slips, hostdb::kFieldSlipRateLevel, e.rate_level);
  SetByte(slips, hostdb::kFieldSlipRateType, e.rate_type);
  SetInt(slips, hostdb::kFieldSlipRate, e.rate);
  SetInt(slips, hostdb::kFieldSlipPrice, e.price);
  SetInt(slips, hostdb::kFieldSlipQuantity, e.quantity);
  SetByte(slips, hostdb::kFieldSlipHold, e.hold ? 1 : 0);
  SetByte(slips, hostdb::kFieldSlipRecurring, e.recurring ? 1 : 0);
  SetInt(slips, hostdb::kFieldSlipTimerDateTime, e.timer_date_time);
  manager.ApplySlipDefaults(&slips, e.defaults_flags);  // the host decides; its answer is not ours
  slips.SaveRecord();
}

void WriteTimer(hostdb::TAPITableC& timers, const DeviceEntry& e,
                const platform::RegionalFormats& formats) {
  timers.SetFieldText(hostdb::kFieldTimerName, TimerDescription(platform::LocalNow(), formats));
  SetInt(timers, hostdb::kFieldTimerUser, e.user);
  SetInt(timers, hostdb::kFieldTimerClient, e.client);
  SetInt(timers, hostdb::kFieldTimerReference, e.reference);
  SetInt(timers, hostdb::kFieldTimerActivity, e.activity);
  timers.SetFieldText(hostdb::kFieldTimerDescription, e.desc);
  SetInt(timers, hostdb::kFieldTimerStartDate, e.start_date);
  SetInt(timers, hostdb::kFieldTimerTime, e.time);
  timers.SaveRecord();
}

// A table borrowed for the import, handed back on every way out.
class ImportTable {
 public:
  ImportTable(hostdb::TAPIDatabaseMgrC& manager, hostdb::TAPITableC* table)
      : manager_(manager), table_(table) {}
  ~ImportTable() {
    if (table_ == nullptr) return;
    try {
      manager_.ReleaseTable(table_);
    } catch (...) {
      // Only a table the manager does not list raises, which this never is.
    }
  }
  ImportTable(const ImportTable&) = delete;
  ImportTable& operator=(const ImportTable&) = delete;

  hostdb::TAPITableC* get() const { return table_; }
  hostdb::TAPITableC* operator->() const { return table_; }
  void Release() {
    if (table_ != nullptr) manager_.ReleaseTable(table_);
  }

 private:
  hostdb::TAPIDatabaseMgrC& manager_;
  hostdb::TAPITableC* table_;
};

int32_t ReadInt(hostdb::TAPITableC& table, uint16_t field) {
  unsigned char raw[4] = {};
  table.GetField(table.TableId(), field, raw, sizeof raw);
  return static_cast<int32_t>(static_cast<uint32_t>(raw[0]) | static_cast<uint32_t>(raw[1]) << 8 |
                              static_cast<uint32_t>(raw[2]) << 16 |
                              static_cast<uint32_t>(raw[3]) << 24);
}

// Reads stored records for the ledger.
class TableProbe : public RecordProbe {
 public:
  TableProbe(hostdb::TAPITableC* slips, hostdb::TAPITableC* timers)
      : slips_(slips), timers_(timers) {}

  bool CanProbe(EntryKind kind) override { return Table(kind) != nullptr; }
  int32_t RecordCount(EntryKind kind) override { return Table(kind)->RecordCount(); }

  std::optional<StoredRecord> Read(EntryKind kind, int32_t position) override {
    try {
      return ReadRecord(kind, position);
    } catch (const Error&) {
      return std::nullopt;  // the host's answer for this record; the next is read as any
    }
  }

 private:
  StoredRecord ReadRecord(EntryKind kind, int32_t position) {
    hostdb::TAPITableC& t = *Table(kind);
    t.SetPosition(position, 1);
    StoredRecord r;
    if (kind == EntryKind::kSlip) {
      unsigned char expense = 0;
      t.GetField(hostdb::kTableSlips, hostdb::kFieldSlipKind, &expense, 1);
      r.kind_field = expense;
      r.user = ReadInt(t, hostdb::kFieldSlipUser);
      r.client = ReadInt(t, hostdb::kFieldSlipClient);
      r.reference = ReadInt(t, hostdb::kFieldSlipReference);
      r.activity = ReadInt(t, hostdb::kFieldSlipActivity);
      r.start_date = ReadInt(t, hostdb::kFieldSlipStartDate);
      r.end_date = ReadInt(t, hostdb::kFieldSlipEndDate);
      r.time = ReadInt(t, hostdb::kFieldSlipTime);
      r.unbillable_time = ReadInt(t, hostdb::kFieldSlipUnbillableTime);
      r.desc = t.GetFieldString(hostdb::kFieldSlipDescription, kMaxText);
      r.extra = t.GetFieldString(hostdb::kFieldSlipExtra, kMaxText);
    } else {
      r.user = ReadInt(t, hostdb::kFieldTimerUser);
      r.client = ReadInt(t, hostdb::kFieldTimerClient);
      r.reference = ReadInt(t, hostdb::kFieldTimerReference);
      r.activity = ReadInt(t, hostdb::kFieldTimerActivity);
      r.start_date = ReadInt(t, hostdb::kFieldTimerStartDate);
      r.time = ReadInt(t, hostdb::kFieldTimerTime);
      r.desc = t.GetFieldString(hostdb::kFieldTimerDescription, kMaxText);
    }
    return r;
  }

  static constexpr uint16_t kMaxText = 1000;
  hostdb::TAPITableC* Table(EntryKind kind) const {
    return kind == EntryKind::kSlip ? slips_ : timers_;
  }
  hostdb::TAPITableC* slips_;
  hostdb::TAPITableC* timers_;
};

// The host's tables for the import: slips, and timers when the host has
// them. Each is counted when it is opened, so that a host error there is
// the job's error before any entry is read.
hostdb::TAPITableC* OpenSlipTable(hostdb::TAPIDatabaseMgrC& manager) {
  hostdb::TAPITableC* slips = manager.OpenTable(hostdb::kTableSlips);
  try {
    slips->RecordCount();
  } catch (const Error&) {
    manager.ReleaseTable(slips);
    throw;
  }
  return slips;
}

// A host without a timers table still takes slips. Its error has already
// been written to the error file.
hostdb::TAPITableC* OpenTimerTable(hostdb::TAPIDatabaseMgrC& manager) {
  hostdb::TAPITableC* timers = nullptr;
  try {
    timers = manager.OpenTable(hostdb::kTableTimers);
    timers->RecordCount();
  } catch (const Error&) {
    if (timers != nullptr) manager.ReleaseTable(timers);
    timers = nullptr;
  }
  return timers;
}

// What each entry becomes (a slip, a timer when the host takes timers, or
// nothing), and its digest for the ledger.
std::vector<PlannedEntry> PlanEntries(const DeviceEntries& entries, const std::string& database_id,
                                      bool takes_timers) {
  std::vector<PlannedEntry> planned;
  planned.reserve(entries.size());
  for (const DeviceEntry& entry : entries) {
    EntryKind kind;
    if (entry.IsSlip()) {
      kind = EntryKind::kSlip;
    } else if (takes_timers && entry.IsTimer()) {
      kind = EntryKind::kTimer;
    } else {
      continue;  // neither a slip nor a timer this host takes
    }
    planned.push_back({&entry, EntryDigest(database_id, kind, entry)});
  }
  return planned;
}

// An export document that cannot be written stops the run before the first
// record is saved: a temporary file is made and removed beside it.
void CheckExportDocumentWritable(const std::string& export_document) {
  if (export_document.empty()) return;
  try {
    platform::AtomicFileWriter probe(export_document);
  } catch (const Error& e) {
    throw Error("the export document cannot be written (" + std::string(e.what()) +
                "); nothing was imported");
  }
}

struct SavedCounts {
  int32_t slips = 0;
  int32_t timers = 0;
};

// What the history tells of the import; a host error leaves in it what was
// done before it.
RunRecord::Import& HistoryTally(RunRecord* record, RunRecord::Import& unused) {
  return record != nullptr ? record->import.emplace() : unused;
}

// Stores the entries the ledger left to store, in order, noting each save
// (or the host's refusal to start a record) in the ledger.
SavedCounts StoreEntries(hostdb::TAPIDatabaseMgrC& manager, hostdb::TAPITableC& slips,
                         hostdb::TAPITableC* timers, const std::vector<PlannedEntry>& planned,
                         const std::vector<size_t>& to_save, ImportLedger& ledger,
                         const platform::RegionalFormats& formats, RunRecord::Import& tally) {
  SavedCounts saved;
  platform::ProgressLine progress("storing the slips and timers",
                                 static_cast<int64_t>(to_save.size()));
  try {
    for (size_t n = 0; n < to_save.size(); ++n) {
      progress.Step();
      const PlannedEntry& p = planned[to_save[n]];
      const bool slip = p.kind() == EntryKind::kSlip;
      hostdb::TAPITableC& table = slip ? slips : *timers;
      if (!table.NewRecord()) {
        ++tally.entries_refused;
        ledger.NoteUnsaved(n);
        continue;
      }
      if (slip) {
        WriteSlip(manager, table, *p.entry);
      } else {
        WriteTimer(table, *p.entry, formats);
      }
      ledger.NoteSaved(n, table.GetPosition());
      ++(slip ? saved.slips : saved.timers);
      ++(slip ? tally.slips_stored : tally.timers_stored);
    }
    ledger.FlushNotes();
  } catch (const Error&) {
    try {
      ledger.FlushNotes();
    } catch (const Error&) {
      // The error that ended the import is the one to report; the notes
      // that are missing are made up for by the next run's comparison.
    }
    throw;
  }
  return saved;
}

}  // namespace

// The document's identity: "DBINFO" and its "DBID" (empty when absent), and
// the device's GZIP flag.
std::string tSynchDataC::ReadDeviceIdentity(const ImportDocument& doc) {
  const json::JsonObject* dbinfo = doc.DbInfo();
  if (dbinfo == nullptr) {
    throw Error("device document: \"DBINFO\" is missing; nothing was imported");
  }
  const char separator = env_.regional.decimal_separator;
  DeviceUsesGZip = AtPlace("DBINFO, \"GZIP\"", [&] { return FlagOf(*dbinfo, u"GZIP"); });
  return IdentityTextOf(*dbinfo, u"DBID", separator);
}

// The checks before anything is opened: a document of another database with
// entries is refused, without entries the user is asked; the user must have
// the right to add slips. Returns the exit code that ends the run.
std::optional<int> tSynchDataC::RefuseImport(const ImportDocument& doc,
                                             const std::string& device_database,
                                             const std::string& database_id) {
  // Anything but a list counts as no slip list at all.
  const bool has_slips = doc.HasSlipList();
  switch (JudgeIdentity(device_database, database_id, has_slips && doc.SlipListCount() > 0)) {
    case IdentityVerdict::kSame:
      break;
    case IdentityVerdict::kRefused:
      return kExitOtherDatabase;
    case IdentityVerdict::kAsk:
      if (env_.ui == nullptr || !env_.ui->AskYesNo(kDifferentCaption, kDifferentText)) {
        return kExitDeviceNotUpdated;
      }
      break;
  }
  if (has_slips && !MayAddSlips(*DatabaseMgr)) return kExitNoRightToAddSlips;
  return std::nullopt;
}

std::optional<int> tSynchDataC::ImportSlips(const std::string& path,
                                            const std::string& export_document) {
  RunRecord::Document read;
  std::optional<ImportDocument> doc = ReadImportDocument(
      path, env_.regional.decimal_separator, DocumentLimit(env_.settings), &read);
  if (env_.record != nullptr && !read.path.empty()) env_.record->document = read;
  if (!doc) return std::nullopt;  // nothing to import; the job goes on
  const std::string device_database = ReadDeviceIdentity(*doc);
  hostdb::TAPIDatabaseMgrC& manager = *DatabaseMgr;
  // Read once: what the import stores, and the ledger's part that its
  // report of success drops, are this database's.
  const std::string database_id = DatabaseIdOf(manager);
  if (env_.record != nullptr) env_.record->database_id = database_id;
  if (auto refused = RefuseImport(*doc, device_database, database_id)) return refused;
  if (!doc->HasSlipList()) return std::nullopt;

  ImportTable slip_table(manager, OpenSlipTable(manager));
  ImportTable timer_table(manager, OpenTimerTable(manager));
  const DeviceEntries entries = doc->TakeEntries();
  doc.reset();
  const std::vector<PlannedEntry> planned =
      PlanEntries(entries, database_id, timer_table.get() != nullptr);
  CheckExportDocumentWritable(export_document);

  // The ledger: what is stored already is skipped, the rest noted as
  // intents before the first save. It stays with the run (and its lock
  // held) for the report of success.
  ImportLedger& ledger =
      ledger_.emplace(Exchange(), env_.settings->LockWait());
  TableProbe probe(slip_table.get(), timer_table.get());
  const LedgerDecision decision =
      ledger.BeginRun(database_id, platform::ProcessStartMicros(), planned, probe);
  RunRecord::Import unused;
  RunRecord::Import& tally = HistoryTally(env_.record, unused);
  tally.entries_skipped = static_cast<int64_t>(entries.size() - planned.size());
  tally.slips_already_stored = decision.slips_in_host;
  tally.timers_already_stored = decision.timers_in_host;
  tally.entries_in_doubt = decision.entries_in_doubt;
  const SavedCounts saved = StoreEntries(manager, *slip_table.get(), timer_table.get(), planned,
                                         decision.to_save, ledger, env_.regional, tally);

  // The counts are set only once every record is saved: the document's
  // slips and timers that are in the host now, saved by this run or by an
  // earlier one that did not get to report.
  SlipCount = decision.slips_in_host + saved.slips;
  slip_table.Release();
  if (timer_table.get() != nullptr) {
    TimerCount = decision.timers_in_host + saved.timers;
    timer_table.Release();
  }
  return std::nullopt;
}

void tSynchDataC::PrepareLedgerForSuccess(int32_t slips, int32_t timers,
                                          std::optional<platform::AtomicFileWriter>& writer,
                                          std::string& remove) {
  // Only a run that imported a document has a ledger to change.
  if (ledger_) ledger_->DropPartForSuccess(slips, timers, writer, remove);
}

}  // namespace korvel::sync
