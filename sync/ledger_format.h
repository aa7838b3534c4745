// The import ledger as the file holds it: what a ledger holds, read from
// its text and written back. The text format is described in
// import_ledger.h. Used by the ledger's run (import_ledger.cc) and its
// settling (ledger_settle.cc), and fed any bytes by the fuzz target.
#ifndef KORVEL_SYNC_LEDGER_FORMAT_H_
#define KORVEL_SYNC_LEDGER_FORMAT_H_

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/small_files.h"
#include "sync/import_ledger.h"

namespace korvel::sync {

// An entry stored by an earlier run, and where its record is (0: not known).
// `after` is the record count of the table before the run that saved it
// began: its record is never one of the first `after` of the table.
struct StoredEntry {
  Digest digest;
  int32_t position;
  int32_t after;
  EntryKind kind;
};

// An entry a run was about to store, and what its note says.
struct LedgerIntent {
  Digest digest;
  int32_t position = 0;  // of the saved record, when the note gives it
  EntryKind kind;
  enum class Outcome : char { kUnknown, kSaved, kUnsaved } outcome = Outcome::kUnknown;
};

// The intents of the last import run on a database.
struct LedgerRun {
  std::string boot_id;  // "-" when the machine's boot id could not be read
  int32_t slips_before = 0;
  int32_t timers_before = 0;
  std::vector<LedgerIntent> intents;
  // This run's own intents, none saved yet: the entries to_save of planned,
  // written from there rather than copied (a copy is 24 bytes an entry).
  // Set only while BeginRun writes them.
  const std::vector<PlannedEntry>* planned = nullptr;
  const std::vector<size_t>* to_save = nullptr;

  size_t IntentCount() const { return to_save != nullptr ? to_save->size() : intents.size(); }
};

// A document reported with "Success".
// Its moment is on the boot clock of the boot named (platform/clock.h).
// `ended`: the run that made it reached its end after it; a report that is
// not ended was made by a run that was stopped after its commit, or that
// is still ending.
struct LedgerReport {
  Digest document;
  std::string boot_id;
  int64_t moment;
  int32_t slips;
  int32_t timers;
  bool ended = false;
};

struct LedgerPart {
  std::vector<StoredEntry> stored;
  std::vector<LedgerReport> reports;
  std::optional<LedgerRun> run;
  bool empty() const { return stored.empty() && reports.empty() && !run; }
};

struct LedgerParts {
  std::map<std::string, LedgerPart> parts;

  int64_t Entries() const {
    int64_t n = 0;
    for (const auto& [id, part] : parts) {
      n += static_cast<int64_t>(part.stored.size());
      if (part.run) n += static_cast<int64_t>(part.run->IntentCount());
    }
    return n;
  }
};

// The line that marks the last report of `document` in the part of
// `database_id` ended, line end included: appended to a ledger.
std::string EndedLine(const std::string& database_id, const Digest& document);

// The digest's 32 hexadecimal digits, appended to text.
void AppendDigestText(std::string& text, const Digest& digest);

// The ledger at path; empty when no file is there. Throws korvel::Error
// naming the file when it cannot be read or is not a ledger (skipping it
// could store entries twice), or when it holds more than kLedgerMaxEntries
// entries.
LedgerParts LoadLedger(const std::string& path);

// What is wrong with a ledger's text, without the file's name, or empty
// text when it reads as a ledger.
std::string LedgerTextProblem(std::string_view text);

// Writes the ledger's text into out, the part of `last_id` (if there) at
// the end, where the notes of its run are appended.
void WriteLedgerText(const LedgerParts& ledger, const std::string& last_id,
                     platform::AtomicFileWriter& out);

}  // namespace korvel::sync

#endif  // KORVEL_SYNC_LEDGER_FORMAT_H_
