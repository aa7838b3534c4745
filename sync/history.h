// The run history: one line of JSON for each run that was given a job,
// appended once the run's outcome is committed, so that support staff can
// say what happened at a given run after later runs have replaced its
// message files. It holds what the run did and with which files, never an
// entry's values and nothing of the settings.
//
// A line is one flat JSON object; the keys stand in this order, and those
// that do not apply to a run are left out:
//   start                  UTC start, "2026-12-15T10:32:07.123Z"
//   duration_ms            whole milliseconds
//   version                korvel's version
//   mode, jobs             parameters 2 and 3 as given
//   database               parameter 1 (database jobs)
//   database_id            the database's unique id, as the import or the
//                          export read it
//   document, document_size, document_xxh128
//                          the device document read by the import: its
//                          path, and the size in bytes and XXH3 128-bit
//                          digest of its first line (the text imported)
//   slips_stored, timers_stored
//                          records this run saved
//   slips_already_stored, timers_already_stored
//                          entries skipped as stored by an earlier run
//   entries_skipped        entries neither a slip nor a timer of this host
//   entries_refused        entries whose record the host would not start
//   entries_in_doubt       entries stored again although a record at their
//                          place showed their numbers (an office edit, or
//                          another record after a put-back copy)
//   export, export_clients, overflow_files
//                          the export document, the clients exported (the
//                          document's and the overflow files' together) and
//                          the number of overflow files
//   second_abbrev_left_out why the second abbreviation file (parameter 7)
//                          was left out of the export: no ABBREV.DB, no
//                          room for the copies, ...
//   exit_code              the process's exit code
//   error                  the message of the error that ended the job
#ifndef KORVEL_SYNC_HISTORY_H_
#define KORVEL_SYNC_HISTORY_H_

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/settings.h"

namespace korvel::sync {

// The file is rotated before a line would take it past this size.
inline constexpr uint64_t kHistoryRotateSize = 1024 * 1024;

// The parts of a run's record that a run may not have. They stand outside
// RunRecord so that they are whole types where std::optional asks whether
// they can be made (a nested type with member initialisers is not, to some
// compilers, until its enclosing type is complete).
struct RunDocument {
  std::string path;
  uint64_t size = 0;
  std::string xxh128;  // 32 hexadecimal digits
};
struct RunImport {
  int64_t slips_stored = 0;
  int64_t timers_stored = 0;
  int64_t slips_already_stored = 0;
  int64_t timers_already_stored = 0;
  int64_t entries_skipped = 0;
  int64_t entries_refused = 0;
  int64_t entries_in_doubt = 0;
};
struct RunExport {
  std::string path;
  int64_t clients = 0;
  int64_t overflow_files = 0;
  std::string second_abbrev_left_out;  // why; empty when read or not asked for
};

struct RunRecord {
  using Document = RunDocument;
  using Import = RunImport;
  using Export = RunExport;
  std::chrono::system_clock::time_point start;
  std::chrono::milliseconds duration{0};
  std::string version;
  std::string mode;
  std::string jobs;
  std::optional<std::string> database;
  std::optional<std::string> database_id;
  std::optional<Document> document;
  std::optional<Import> import;
  std::optional<Export> exported;
  int exit_code = 0;
  std::optional<std::string> error;
};

// The record's line, without a line end. Texts are written as UTF-8; a
// byte that is not part of UTF-8 (a path in another encoding) becomes
// U+FFFD.
std::string HistoryLine(const RunRecord& record);

// The digest of a device document's text, as document_xxh128 holds it.
std::string DocumentDigest(std::string_view text);

// DocumentDigest of a text that comes in pieces: Add each, in order, then
// Finish for the digest of them all.
class DocumentDigester {
 public:
  DocumentDigester();
  ~DocumentDigester();
  DocumentDigester(const DocumentDigester&) = delete;
  DocumentDigester& operator=(const DocumentDigester&) = delete;

  void Add(std::string_view piece);
  std::string Finish();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// The history file of this run: the setting KORVEL_HISTORY when it is set
// (empty: no history), else history.jsonl in the folder of error.txt for a
// root run of an installed program (/var/log/korvel/), and in the user's
// state folder ($XDG_STATE_HOME/korvel/) for every other run. Empty when
// there is none.
std::string HistoryPath(const platform::Settings& settings);

// Appends the record's line to the history file (rotating it at
// kHistoryRotateSize). A history that cannot be written never changes the
// run's outcome: a warning goes to standard error and nothing is thrown.
void AppendHistory(const platform::Settings& settings, const RunRecord& record);

// One line of the history read back, by the JSON parser of json/: its keys
// with their values as texts (strings unescaped, as UTF-8; whole numbers as
// integers; true, false and null as words). Nothing when the line is not a
// flat JSON object (a line cut short by a full disk).
std::optional<std::map<std::string, std::string>> ParseHistoryLine(std::string_view line);

// The last `count` lines of the history at path, the rotated generation
// before the current one, read from the end of each file and at most a few
// MiB of each, however large it is. Links are taken as the history's writer
// takes them. Throws EInOutError when a file is there but cannot be read.
std::vector<std::string> LastHistoryLines(const std::string& path, size_t count);

// The lines as a table a person reads at a glance: time (UTC), jobs,
// database, slips/timers stored, exit code and the error cut short. No
// control character of a line (C0, DEL, C1) reaches the table: each shows
// as a space.
std::string HistoryTable(const std::vector<std::string>& lines);

}  // namespace korvel::sync

#endif  // KORVEL_SYNC_HISTORY_H_
