// The import ledger against the host: the settling of what the last run
// on a database left (its intents and notes), the check of the stored
// entries against the records that hold them, and the choice of what a run
// stores. Used by the ledger's run (import_ledger.cc).
#ifndef KORVEL_SYNC_LEDGER_SETTLE_H_
#define KORVEL_SYNC_LEDGER_SETTLE_H_

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "sync/import_ledger.h"
#include "sync/ledger_format.h"

namespace korvel::sync {

// The document's entries by digest, the first of equal ones: sorted pairs,
// a third of the memory of a hash map for the same lookups.
class EntryMap {
 public:
  EntryMap() = default;
  explicit EntryMap(const std::vector<PlannedEntry>& planned);

  const DeviceEntry* Find(const Digest& digest) const;

 private:
  using Pair = std::pair<Digest, const DeviceEntry*>;
  std::vector<Pair> pairs_;
};

// The digest over the digests of the planned entries, in order: the
// document's.
Digest PlannedDocumentDigest(const std::vector<PlannedEntry>& planned);

// Settles the intents of one kind of the run into part.stored.
void SettleIntents(LedgerPart& part, const LedgerRun& run, EntryKind kind, bool notes_trusted,
                   const EntryMap& entries, RecordProbe& probe);

// Keeps as stored only the entries of `kind` of the document that a record
// of the host holds, or that the office edited: the record at the entry's
// place shows its numbers, and another entry of its run is held whole.
// Adds to `in_doubt` the entries forgotten although a record at their
// place showed their numbers (the ledger cannot tell an edit from another
// record there, and stores them again). Returns whether anything changed.
bool CheckStored(LedgerPart& part, EntryKind kind, const EntryMap& entries, RecordProbe& probe,
                 int64_t& in_doubt);

// The report of "Success" that makes a run of `document` on the database,
// started at `run_started` (on the boot clock), the same synchronisation as
// the run that made it, or nullptr. That is the document's last report when
// its run never reached its end (stopped after its commit, before its end
// mark: this run is its retry, as the starting program runs again a run
// that did not end with 0), or when it was made after this run started (the
// same synchronisation started twice, this run waiting for the other).
const LedgerReport* SameSynchronisation(const LedgerParts& ledger, const std::string& database_id,
                                        const Digest& document, int64_t run_started);

// Drops the reports that tell nothing any more: those older than
// kReportRememberedMicros, and those of another boot than `boot_id` (their
// moments do not compare with this boot's; every run of this boot started
// after them, and their runs are gone). With no boot id ("-") every report
// goes.
void ForgetOldReports(LedgerParts& ledger, const std::string& boot_id, int64_t now);

// Decides which planned entries are stored already, each stored entry
// standing for one entry of the document; the others are to be saved.
void SkipStored(const LedgerPart& part, const std::vector<PlannedEntry>& planned,
                const EntryMap& by_digest, LedgerDecision& decision);

// The intents of a run about to save the entries `to_save` of `planned`,
// which must stay in place until they are written.
LedgerRun Intents(const std::vector<PlannedEntry>& planned, const std::vector<size_t>& to_save,
                  RecordProbe& probe);

}  // namespace korvel::sync

#endif  // KORVEL_SYNC_LEDGER_SETTLE_H_
