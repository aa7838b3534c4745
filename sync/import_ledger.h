// The import ledger: the entries that imports stored in a database and that
// no run has yet reported to the device with "Success". The device keeps its
// entries until a run reports "Success" and sends all of them again at the
// next synchronisation, so an import that failed after its first saved
// record (a host error, a failed export after it, a kill, a power loss)
// would store them twice on the retry. The ledger remembers them, and the
// retry skips each entry that the ledger says is already stored.
//
// It lives in the exchange folder ("importledger.txt"), one part a database
// (by the database's unique id), guarded by the lock file
// "importledger.lck" beside it, which a run holds from its import (or its
// report of success) to its end. A run takes it only while it holds the
// abbreviation swap lock (abbrev_swap.h), never the other way round, so the
// two locks cannot hold two runs in a deadly embrace; each wait is bounded
// by KORVEL_LOCK_WAIT. A part holds:
// - the digests of the entries stored by earlier runs, each with how often
//   it was stored (two identical entries of one document are two);
// - the intents of the last import run on that database, written and synced
//   before its first save: the digest of each entry it is about to store, in
//   order, and the record counts of the slip and timer tables before them;
// - one line appended for each save ("saved N"), or for an entry the host
//   refused to start ("unsaved N"), written a few hundred at a time.
// The next run settles the intents: those noted as saved are stored; those
// after the last note may have been saved by a run that died before it
// wrote their notes, so they are compared with the records stored after
// the noted ones. After a restart of the machine the notes are not trusted
// (they were never synced), and every intent is compared with the records
// stored after the run's counts. A run that reports "Success" for a
// database removes that database's part.
//
// The text format, one item a line, words separated by one blank:
//   korvel import ledger 1
//   database <unique id>
//   mark <slips> <timers>
//   stored <S|T> <digest> <times>
//   run <boot id> <slips before> <timers before> <number of intents>
//   intent <S|T> <digest>                (as many as the run line says)
//   saved <intent number>                (appended; intents count from 1)
//   unsaved <intent number>              (appended)
// S is a slip, T a timer; a digest is 32 hexadecimal digits. The file is
// replaced whole (written beside it, synced, renamed) except for the notes,
// which are appended; a note cut short by a crash (no line end) is ignored.
#ifndef KORVEL_SYNC_IMPORT_LEDGER_H_
#define KORVEL_SYNC_IMPORT_LEDGER_H_

#include <array>
#include <cstdint>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "sync/import_entry.h"

namespace korvel::sync {

// The file names in the exchange folder.
inline constexpr char kLedgerFileName[] = "importledger.txt";
inline constexpr char kLedgerLockName[] = "importledger.lck";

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

// The entries of a document by digest.
using EntryMap = std::unordered_map<Digest, const DeviceEntry*, DigestHash>;

// The digest of an entry of a database: a 128-bit hash over the database's
// unique id, the entry's kind and every value of the entry as read and
// converted.
Digest EntryDigest(const std::string& database_id, EntryKind kind, const DeviceEntry& entry);

// An entry a run was about to store.
struct LedgerIntent {
  EntryKind kind = EntryKind::kSlip;
  Digest digest{};
  // What the notes say: saved, not saved, or nothing (the run ended first).
  enum class Outcome : char { kUnknown, kSaved, kUnsaved } outcome = Outcome::kUnknown;
};

// The intents of the last import run on a database.
struct LedgerRun {
  std::string boot_id;  // "-" when the machine's boot id could not be read
  int32_t slips_before = 0;
  int32_t timers_before = 0;
  std::vector<LedgerIntent> intents;
};

// A database's part of the ledger.
struct LedgerPart {
  // (kind, digest) -> how many such entries are stored.
  std::map<std::pair<EntryKind, Digest>, int64_t> stored;
  // The least number of records the slip and timer tables held after the
  // stored entries were saved; fewer means records the ledger counts on may
  // be gone.
  int32_t slips_mark = 0;
  int32_t timers_mark = 0;
  std::optional<LedgerRun> run;
};

class ImportLedger {
 public:
  // The ledger at path; empty when no file is there. Throws korvel::Error
  // naming the file when it cannot be read, is not a regular file, or is not
  // a ledger (a line that does not parse, a note for an intent that is not
  // there): skipping it could store entries twice.
  static ImportLedger Load(const std::string& path);

  // The part of a database, made empty when there is none.
  LedgerPart& Part(const std::string& database_id) { return parts_[database_id]; }
  const LedgerPart* FindPart(const std::string& database_id) const;
  void RemovePart(const std::string& database_id) { parts_.erase(database_id); }
  bool empty() const { return parts_.empty(); }

  // The text of the file, with the part of `last_id` (which must be there)
  // at the end, where the notes of its run are appended.
  std::string Text(const std::string& last_id) const;

 private:
  std::map<std::string, LedgerPart> parts_;
};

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
  // The record at position (from 1) of the table of `kind`.
  virtual StoredRecord Read(EntryKind kind, int32_t position) = 0;
};

// Settles the part's run (if it has one): each of its intents that is stored
// in the host joins part.stored, and the run is dropped. Within the boot the
// run was noted in, the notes are trusted, and only the intents after the
// last note (saves that a kill may have cut off from their notes) are
// compared, in order, with the records their table gained after the noted
// saves. After a restart every intent is compared so, from the run's
// counts. Compared in order, looking up to 64 intents ahead for entries the
// host refused to start. An intent is compared through the entry of
// `entries` (by digest) that it stands for; one that the current document
// does not hold counts as not stored, as this run will not store it either.
// Then, when a table holds fewer records than the ledger's mark (the
// database was replaced by an older copy, or records were deleted), each
// stored entry of the document is looked for among all its records, and
// kept as stored only when found.
void SettleRun(LedgerPart& part, const std::string& boot_id, const EntryMap& entries,
               RecordProbe& probe);

}  // namespace korvel::sync

#endif  // KORVEL_SYNC_IMPORT_LEDGER_H_
