// The import ledger: the entries that imports stored in a database and that
// no run has yet reported to the device with "Success". The device keeps its
// entries until a run reports "Success" and sends all of them again at the
// next synchronisation, so an import that failed after its first saved
// record (a host error, a failed export after it, a kill, a power loss)
// would store them twice on the retry. The ledger remembers them, and the
// retry skips each entry that the ledger says is stored and that the host
// still holds.
//
// It lives in the exchange folder ("importledger.txt"), one part a database
// (by the database's unique id), guarded by the lock file
// "importledger.lck" beside it, which a run that imports holds from its
// import to its end. A run takes it only while it holds the abbreviation
// swap lock (abbrev_swap.h), never the other way round, so the two locks
// cannot hold two runs in a deadly embrace; each wait is bounded by
// KORVEL_LOCK_WAIT. Runs that do not import never read, lock or change it.
// A part holds:
// - the entries stored by earlier runs: each one's digest and the position
//   of its record in its table (two identical entries of one document are
//   two), and the record count of its table before the run that saved it
//   began. An entry counts as stored only while the record there still
//   holds it; when it does not (the database was put back from an older
//   copy, and new records took the positions), the table is searched for it
//   after that count, and the entry is forgotten when no record holds it;
// - the intents of the last import run on that database, written and synced
//   before its first save: the digest of each entry it is about to store, in
//   order, and the record counts of the slip and timer tables before them;
// - one line appended for each save ("saved N P", P the record's position),
//   or for an entry the host refused to start ("unsaved N"), written a few
//   hundred at a time;
// - the documents reported with "Success" in the last day of this boot: the
//   digest of the document's entries, the moment of the report on the
//   boot's own clock (platform/clock.h) and its counts, and a mark appended
//   as the reporting run's very last step ("ended"). A run of the same
//   document that started before such a report (the same synchronisation
//   started twice), or that finds the report without its mark (the run was
//   stopped after its commit, and this run is its retry), stores nothing
//   and reports what the first one did.
// The next run settles the intents: those noted as saved are stored; those
// after the last note may have been saved by a run that died before it
// wrote their notes, so they are compared with the records stored after
// the noted ones. After a restart of the machine the notes are not trusted
// (they were never synced), and every intent is compared with the records
// stored after the run's counts. A run that reports "Success" after its
// import drops the database's stored entries and intents.
//
// The text format, one item a line, words separated by one blank:
//   korvel import ledger 3
//   database <unique id>
//   stored <S|T> <digest> <position> <after>  (position 0: not known)
//   reported <digest> <boot id> <moment> <slips> <timers>
//   ended <unique id> <digest>           (appended, or after its report)
//   run <boot id> <slips before> <timers before> <number of intents>
//   intent <S|T> <digest>                (as many as the run line says)
//   saved <intent number> <position>     (appended; intents count from 1)
//   unsaved <intent number>              (appended)
// S is a slip, T a timer; a digest is 32 hexadecimal digits; a moment is
// microseconds on the boot clock of the boot named. "ended" marks the last
// report of the digest in the part of the database named (appended after
// the part of whichever database was written last). The file is replaced
// whole (written beside it, synced, renamed) except for the notes and the
// end marks, which are appended; a line cut short by a crash (no line end)
// is ignored. Older formats are read and written in this one: the second
// ("korvel import ledger 2") has no <after> (read as 0) and its reports
// are on the wall clock, which orders nothing (left out); the first
// ("korvel import ledger 1": "stored <S|T> <digest> <times>", "mark
// <slips> <timers>", "saved <intent number>") is read as one whose
// positions are not known.
#ifndef KORVEL_SYNC_IMPORT_LEDGER_H_
#define KORVEL_SYNC_IMPORT_LEDGER_H_

#include <array>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/files.h"
#include "platform/lock.h"
#include "platform/small_files.h"
#include "sync/exchange_files.h"
#include "sync/import_entry.h"

namespace korvel::sync {

// The most entries (stored entries and intents, of all databases) a ledger
// holds. A ledger with more is refused, naming the file; an import that
// would make more stores nothing.
inline constexpr int64_t kLedgerMaxEntries = 1'000'000;

// How long a report of "Success" keeps a run that started before it from
// storing the same document again.
inline constexpr int64_t kReportRememberedMicros = int64_t{24} * 3600 * 1'000'000;

// What a refusal of a link or another kind of file at the ledger's name says
// Korvel keeps there.
inline constexpr char kLedgerKept[] = "its ledger as a plain file";

enum class EntryKind : char { kSlip = 'S', kTimer = 'T' };

// A 128-bit digest, written as 32 hexadecimal digits.
using Digest = std::array<uint8_t, 16>;
std::string DigestText(const Digest& digest);

struct DigestHash {
  size_t operator()(const Digest& d) const noexcept {
    size_t h;
    std::memcpy(&h, d.data(), sizeof h);  // the digest is a hash already
    return h;
  }
};

// The digest of an entry of a database: a 128-bit hash over the database's
// unique id, the entry's kind and every value of the entry as read and
// converted.
Digest EntryDigest(const std::string& database_id, EntryKind kind, const DeviceEntry& entry);

// The digest of a document's entries: a hash over their digests, in order.
Digest DocumentDigest(const std::vector<Digest>& entry_digests);

// The fields of a stored record that identify the entry it was made from
// (and that the host's slip defaults leave alone).
struct StoredRecord {
  int32_t user = 0;
  int32_t client = 0;
  int32_t reference = 0;
  int32_t activity = 0;
  int32_t start_date = 0;
  int32_t time = 0;
  int32_t end_date = 0;         // slips only
  int32_t unbillable_time = 0;  // slips only
  int32_t kind_field = 0;       // slips only: 1 time, 2 expense
  std::string desc;
  std::string extra;            // slips only
};

// What the ledger asks of the host: the stored records of a table.
class RecordProbe {
 public:
  virtual ~RecordProbe() = default;
  // False when the table of `kind` cannot be read in this run (the timers
  // table may be missing).
  virtual bool CanProbe(EntryKind kind) = 0;
  virtual int32_t RecordCount(EntryKind kind) = 0;
  // The record at position (from 1) of the table of `kind`, or nothing when
  // it cannot be read (a gap in the table, a record the office deleted): a
  // record that cannot be read holds no entry.
  virtual std::optional<StoredRecord> Read(EntryKind kind, int32_t position) = 0;
};

// An entry of the document that the import would store.
// Only slips and timers are planned, so the entry tells which it is.
struct PlannedEntry {
  const DeviceEntry* entry;
  Digest digest;
  EntryKind kind() const { return entry->IsSlip() ? EntryKind::kSlip : EntryKind::kTimer; }
};

// What the ledger tells the import at the start of its run.
struct LedgerDecision {
  // The entries to store, as indexes into the planned entries, in order.
  // Their saves are noted by their index into this list.
  std::vector<size_t> to_save;
  // The document's entries that are in the host already.
  int32_t slips_in_host = 0;
  int32_t timers_in_host = 0;
  // The same document was reported with "Success" after this run started:
  // nothing is stored, and the counts are those of that report.
  bool reported_already = false;
  // Entries stored again although a record at their place showed their
  // numbers: an office edit, or another record there after the database
  // was put back; the ledger cannot tell, and a duplicate is seen where a
  // loss would not be.
  int64_t entries_in_doubt = 0;
};

struct LedgerPart;
struct LedgerParts;

// One run's use of the ledger of an exchange folder. Made by an import; the
// run's report of success asks it for the ledger's new state.
class ImportLedger {
 public:
  // The ledger of the exchange folder; nothing is read or locked yet.
  ImportLedger(const ExchangeFiles& exchange, std::chrono::milliseconds lock_wait);
  ~ImportLedger();
  ImportLedger(ImportLedger&&) noexcept;
  ImportLedger& operator=(ImportLedger&&) noexcept;
  ImportLedger(const ImportLedger&) = delete;
  ImportLedger& operator=(const ImportLedger&) = delete;

  // Takes the ledger lock (held until the object goes), reads the ledger,
  // settles what the last run on the database left, checks the stored
  // entries against the host, and decides which of `planned` to store. When
  // some are to be stored, their intents are written and synced before this
  // returns. `run_started` is the moment this run started (microseconds
  // since 1970). Throws korvel::Error naming the file when the ledger cannot
  // be read, is damaged, or would hold more than kLedgerMaxEntries entries;
  // nothing is stored then.
  LedgerDecision BeginRun(const std::string& database_id, int64_t run_started,
                          const std::vector<PlannedEntry>& planned, RecordProbe& probe);

  // The save of the n-th entry of LedgerDecision::to_save (from 0), at
  // record position `position` of its table; or the host refusing to start
  // it. Appended a few hundred at a time; FlushNotes writes what is
  // gathered (also done when the object goes, errors then passed over: the
  // next run finds the saves in the host).
  void NoteSaved(size_t n, int32_t position);
  void NoteUnsaved(size_t n);
  void FlushNotes();

  // For "Success" reported after BeginRun, with the report's counts: the
  // ledger without the database's stored entries and intents, and with the
  // report remembered, as a writer to commit with the message files, or the
  // ledger's path to remove when nothing is left in it. Neither when the
  // run had nothing to remember (no entries, or a report already there).
  // The moment of the report is taken here.
  void DropPartForSuccess(int32_t slips, int32_t timers,
                          std::optional<platform::AtomicFileWriter>& writer, std::string& remove);

  // The message files of "Success" and the ledger that DropPartForSuccess
  // gave are committed: the run's outcome stands.
  void SuccessCommitted() noexcept;

  // The run's very last step, its lock still held: when it committed
  // "Success" for a document with entries (or for the retry of a run
  // stopped after such a commit), appends the mark that the run of that
  // report reached its end. A run of the same document that finds the
  // report without it (the run was stopped after its commit) is that run's
  // retry: it stores nothing and reports the counts. A failure is a warning
  // on standard error; nothing else is done.
  void MarkEnded() noexcept;

  // Without taking the lock or changing anything: how many entries of the
  // database the ledger at `path` holds as stored (noted saves included),
  // the most that a retry would skip as already stored. 0 when there is no
  // ledger. Throws as BeginRun.
  static int64_t StoredEntries(const std::string& path, const std::string& database_id);

  // What is wrong with a ledger's text (the message of a damaged ledger,
  // without the file's name), or empty text when it reads as a ledger. For
  // checks of the reader on any bytes.
  static std::string TextProblem(std::string_view text);

  const std::string& path() const { return path_; }

 private:
  class Notes;

  void Write(const std::string& last_id);

  std::string path_;
  std::string lock_path_;
  std::chrono::milliseconds lock_wait_;
  platform::FileLock lock_;
  std::unique_ptr<LedgerParts> parts_;
  std::string database_id_;
  Digest document_{};
  bool has_entries_ = false;
  bool reported_already_ = false;
  bool end_mark_due_ = false;
  bool success_committed_ = false;
  std::unique_ptr<Notes> notes_;
};

}  // namespace korvel::sync

#endif  // KORVEL_SYNC_IMPORT_LEDGER_H_
