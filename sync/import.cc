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
#include "platform/progress.h"
#include "platform/small_files.h"
#include "sync/device_document.h"
#include "sync/import_document.h"
#include "sync/import_entry.h"
#include "sync/import_ledger.h"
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

// The notes of the saves, appended to the ledger a few hundred at a time:
// a system call for every save would cost as much as a good part of the
// save itself. Notes that a run ends without writing are found again by
// the next run's comparison of its intents with the records (SettleRun).
class LedgerNotes {
 public:
  LedgerNotes() = default;
  explicit LedgerNotes(const std::string& path) : file_(path) {}
  LedgerNotes(LedgerNotes&&) = default;
  LedgerNotes& operator=(LedgerNotes&&) = default;
  // What is gathered goes out also when an error leaves the loop.
  ~LedgerNotes() {
    try {
      Flush();
    } catch (const Error&) {
      // The error that ended the import is the one to report; the notes
      // that are missing are made up for by the next run's comparison.
    }
  }

  void Note(const char* outcome, size_t intent_number) {
    pending_ += outcome;
    pending_ += ' ';
    pending_ += std::to_string(intent_number);
    pending_ += '\n';
    if (pending_.size() >= kBatch) Flush();
  }
  void Flush() {
    if (pending_.empty() || !file_.is_open()) return;
    std::string out;
    out.swap(pending_);
    file_.Append(out);
  }

 private:
  static constexpr size_t kBatch = 4096;
  platform::AppendFile file_;
  std::string pending_;
};

// Reads stored records for the ledger.
class TableProbe : public RecordProbe {
 public:
  TableProbe(hostdb::TAPITableC* slips, hostdb::TAPITableC* timers)
      : slips_(slips), timers_(timers) {}

  bool CanProbe(EntryKind kind) override { return Table(kind) != nullptr; }
  int32_t RecordCount(EntryKind kind) override { return Table(kind)->RecordCount(); }

  StoredRecord Read(EntryKind kind, int32_t position) override {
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

 private:
  static constexpr uint16_t kMaxText = 1000;
  hostdb::TAPITableC* Table(EntryKind kind) const {
    return kind == EntryKind::kSlip ? slips_ : timers_;
  }
  hostdb::TAPITableC* slips_;
  hostdb::TAPITableC* timers_;
};

}  // namespace

std::optional<int> tSynchDataC::ImportSlips(const std::string& path,
                                            const std::string& export_document) {
  const char separator = env_.regional.decimal_separator;
  std::optional<ImportDocument> doc =
      ReadImportDocument(path, separator, DocumentLimit(env_.settings));
  if (!doc) return std::nullopt;  // nothing to import; the job goes on

  const json::JsonObject* dbinfo = doc->DbInfo();
  if (dbinfo == nullptr) {
    throw Error("device document: \"DBINFO\" is missing; nothing was imported");
  }
  const std::string device_database = IdentityTextOf(*dbinfo, u"DBID", separator);
  DeviceUsesGZip = AtPlace("DBINFO, \"GZIP\"", [&] { return FlagOf(*dbinfo, u"GZIP"); });

  hostdb::TAPIDatabaseMgrC& manager = *DatabaseMgr;
  const std::string open_database = std::to_string(manager.DatabaseUniqueID());

  // Anything but a list counts as no slip list at all.
  const bool has_slips = doc->HasSlipList();

  if (!device_database.empty() && device_database != open_database) {
    if (has_slips && doc->SlipListCount() > 0) return kExitOtherDatabase;
    const bool update_device =
        env_.ui != nullptr && env_.ui->AskYesNo(kDifferentCaption, kDifferentText);
    if (!update_device) return kExitDeviceNotUpdated;
  }
  if (!has_slips) return std::nullopt;
  if (!manager.TestSecurity(hostdb::kSecurityAddSlipFirst, hostdb::kSecurityAddSlipSecond)) {
    return kExitNoRightToAddSlips;
  }

  // The host's tables first: an error of the host is the job's error, also
  // when an entry of the document cannot be read.
  ImportTable slip_table(manager, manager.OpenTable(hostdb::kTableSlips));
  const int32_t slips_before = slip_table->RecordCount();

  // A host without a timers table still takes slips. Its error has already
  // been written to the error file.
  hostdb::TAPITableC* timers = nullptr;
  int32_t timers_before = 0;
  try {
    timers = manager.OpenTable(hostdb::kTableTimers);
    timers_before = timers->RecordCount();
  } catch (const Error&) {
    if (timers != nullptr) manager.ReleaseTable(timers);
    timers = nullptr;
  }
  ImportTable timer_table(manager, timers);

  const DeviceEntries entries = doc->TakeEntries();
  doc.reset();

  // What each entry becomes, and its digest for the ledger.
  struct Planned {
    const DeviceEntry* entry;
    EntryKind kind;
    Digest digest;
  };
  std::vector<Planned> planned;
  EntryMap by_digest;
  by_digest.reserve(entries.size());
  planned.reserve(entries.size());
  for (const DeviceEntry& entry : entries) {
    EntryKind kind;
    if (entry.IsSlip()) {
      kind = EntryKind::kSlip;
    } else if (timer_table.get() != nullptr && entry.IsTimer()) {
      kind = EntryKind::kTimer;
    } else {
      continue;  // neither a slip nor a timer this host takes
    }
    const Digest digest = EntryDigest(open_database, kind, entry);
    by_digest.emplace(digest, &entry);
    planned.push_back({&entry, kind, digest});
  }

  if (!export_document.empty()) {
    try {
      platform::AtomicFileWriter probe(export_document);  // made and removed again
    } catch (const Error& e) {
      throw Error("the export document cannot be written (" + std::string(e.what()) +
                  "); nothing was imported");
    }
  }

  // The ledger: settle what the last run on this database left, skip what
  // is stored already, note the rest as intents before the first save.
  const std::string ledger_path = ExchangeFolder + kLedgerFileName;
  if (!ledger_lock_.held()) ledger_lock_ = TakeLedgerLock();
  ImportLedger ledger = ImportLedger::Load(ledger_path);
  const bool had_part = ledger.FindPart(open_database) != nullptr;
  LedgerPart& part = ledger.Part(open_database);
  const bool had_run = part.run.has_value();
  const std::string boot_id = platform::BootId();
  TableProbe probe(slip_table.get(), timer_table.get());
  SettleRun(part, boot_id, by_digest, probe);

  int32_t slips_in_host = 0;
  int32_t timers_in_host = 0;
  auto count = [&](EntryKind kind) { ++(kind == EntryKind::kSlip ? slips_in_host : timers_in_host); };
  std::vector<const Planned*> to_save;
  {
    auto unmatched = part.stored;  // each stored entry stands for one entry of the document
    for (const Planned& p : planned) {
      auto it = unmatched.find({p.kind, p.digest});
      if (it != unmatched.end() && it->second > 0) {
        --it->second;
        count(p.kind);
      } else {
        to_save.push_back(&p);
      }
    }
  }
  LedgerNotes notes;
  if (!to_save.empty()) {
    LedgerRun run;
    run.boot_id = boot_id;
    run.slips_before = slips_before;
    run.timers_before = timers_before;
    for (const Planned* p : to_save) run.intents.push_back({p->kind, p->digest});
    part.run = std::move(run);
  }
  if (!to_save.empty() || had_run) {
    if (part.stored.empty() && !part.run) ledger.RemovePart(open_database);
    if (ledger.empty()) {
      platform::DeleteFile(ledger_path);
    } else {
      platform::WriteFileWhole(ledger_path, ledger.Text(open_database),
                               platform::Durability::kSynced, platform::WriteTarget::kHostFile);
    }
  } else if (!had_part) {
    ledger.RemovePart(open_database);
  }
  if (!to_save.empty()) notes = LedgerNotes(ledger_path);

  platform::ProgressLine progress("storing the slips and timers",
                                 static_cast<int64_t>(to_save.size()));
  for (size_t i = 0; i < to_save.size(); ++i) {
    progress.Step();
    const Planned& p = *to_save[i];
    hostdb::TAPITableC& table = p.kind == EntryKind::kSlip ? *slip_table.get() : *timer_table.get();
    if (!table.NewRecord()) {
      notes.Note("unsaved", i + 1);
      continue;
    }
    if (p.kind == EntryKind::kSlip) {
      WriteSlip(manager, table, *p.entry);
    } else {
      WriteTimer(table, *p.entry, env_.regional);
    }
    notes.Note("saved", i + 1);
    count(p.kind);
  }
  notes.Flush();

  // The counts are set only once every record is saved: the document's
  // slips and timers that are in the host now, saved by this run or by an
  // earlier one that did not get to report.
  SlipCount = slips_in_host;
  slip_table.Release();
  if (timer_table.get() != nullptr) {
    TimerCount = timers_in_host;
    timer_table.Release();
  }
  // As the file holds it but for this run's notes, which its report of
  // success drops with the part; the lock keeps every other run off it.
  ledger_ = std::move(ledger);
  return std::nullopt;
}

void tSynchDataC::PrepareLedgerForSuccess(std::optional<platform::AtomicFileWriter>& writer,
                                          std::string& remove) {
  if (!DatabaseMgr) return;
  const std::string ledger_path = ExchangeFolder + kLedgerFileName;
  if (!ledger_lock_.held()) {
    if (!platform::RegularFileExists(ledger_path)) return;
    ledger_lock_ = TakeLedgerLock();
  }
  ImportLedger ledger = ledger_ ? std::move(*ledger_) : ImportLedger::Load(ledger_path);
  ledger_.reset();
  const std::string database_id = std::to_string(DatabaseMgr->DatabaseUniqueID());
  if (ledger.FindPart(database_id) == nullptr) return;
  ledger.RemovePart(database_id);
  if (ledger.empty()) {
    remove = ledger_path;
  } else {
    writer.emplace(ledger_path, platform::WriteTarget::kHostFile);
    writer->Append(ledger.Text(std::string()));
  }
}

platform::FileLock tSynchDataC::TakeLedgerLock() const {
  return platform::FileLock::Take(ExchangeFolder + kLedgerLockName,
                                  platform::FileLock::Mode::kExclusive,
                                  platform::LockWaitFromSettings(*env_.settings),
                                  "the import ledger lock");
}

}  // namespace korvel::sync
