// What the export files share. The export is split by section:
//   export_data.cc        the flow of ExportData, "GENERAL", "USERS", the
//                         helpers below
//   export_clients.cc     "CLIENTS" of the main document and the overflow files
//   export_activities.cc  "ACTIVITIES" (activities, then expenses), "REFERENCES"
//   export_abbrev.cc      "ABBREV", and the second abbreviation file through
//                         the swap of abbrev_swap.h
//
// Documents are streamed: each section writes its part of the JSON text as it
// reads the host, straight into the document's temporary file, so that a
// million clients never stand in memory at once. The text is exactly what
// generating the whole tree would give, because JsonTextWriter is what
// GenerateText is built on; the rules of the tree (keys in the order added,
// a key "if not empty" left out when its text is empty) are kept by the order
// of the calls.
#ifndef KORVEL_SYNC_EXPORT_INTERNAL_H_
#define KORVEL_SYNC_EXPORT_INTERNAL_H_

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "hostdb/api_manager.h"
#include "hostdb/api_table.h"
#include "json/writer.h"
#include "platform/files.h"
#include "platform/progress.h"
#include "sync/exchange_files.h"

namespace korvel::sync {

// The most clients one document holds: when the device uses compression or
// the run only exports, and otherwise.
inline constexpr int32_t kLargeClientLimit = 1000000;
inline constexpr int32_t kSmallClientLimit = 500;

// A JSON document written as it is generated into a temporary file beside
// `path`; Commit() puts it at `path` whole. Destroyed without Commit(), it
// leaves nothing behind and `path` as it was. Neither copied nor moved: the
// writer points into the file's buffer.
class DocumentStream {
 public:
  // Creates the temporary file. Throws EInOutError.
  explicit DocumentStream(std::string path);
  DocumentStream(const DocumentStream&) = delete;
  DocumentStream& operator=(const DocumentStream&) = delete;

  json::JsonTextWriter& out() { return writer_; }

  // Hands the text gathered so far to the file once enough has gathered;
  // called after each record. Throws EInOutError.
  void MaybeFlush() { file_.MaybeFlush(); }

  // Writes the rest, flushes to disk and renames over the path. The text
  // must be complete (every object and list ended). Throws EInOutError; the
  // path is then unchanged.
  void Commit();

  const std::string& path() const { return file_.path(); }

 private:
  platform::AtomicFileWriter file_;
  json::JsonTextWriter writer_;
};

// A table borrowed from the manager for one section, handed back with
// ReleaseTable when the section ends, normally or by an error (so that the
// database can be closed in the abbreviation swap with no table open).
class TableLease {
 public:
  TableLease(hostdb::TAPIDatabaseMgrC& manager, uint16_t table_id)
      : manager_(manager), table_(manager.OpenTable(table_id)) {}
  ~TableLease();
  TableLease(const TableLease&) = delete;
  TableLease& operator=(const TableLease&) = delete;

  hostdb::TAPITableC& operator*() const { return *table_; }
  hostdb::TAPITableC* operator->() const { return table_; }

  // ReleaseTable now; errors reach the caller.
  void Release();

 private:
  hostdb::TAPIDatabaseMgrC& manager_;
  hostdb::TAPITableC* table_;
};

// One export run: what every section needs, and where the run stands, which
// names the place in the message of an error that ends the export.
struct ExportRun {
  ExportRun(hostdb::TAPIDatabaseMgrC& manager, int32_t limit)
      : mgr(manager), client_limit(limit) {}

  hostdb::TAPIDatabaseMgrC& mgr;
  const int32_t client_limit;
  // The phone slot (1 to 4) whose label names e-mail; 0 when none does.
  int32_t email_slot = 0;

  // Set by the sections as they go; `record` counts from 1, 0 for none.
  const char* section = "";
  int32_t record = 0;
  // What was exported, for the run history.
  int32_t clients_written = 0;
  int32_t overflow_files = 0;
  std::string database_id;  // as the document's DBID holds it
  void Enter(const char* name) {
    section = name;
    record = 0;
  }
};

// BeforeFirst, then First(1): true when the table has records to visit, on
// the first of them. A table that answers that it has none is an empty
// section; a host error of either call ends the export like any other.
inline bool StartWalk(hostdb::TAPITableC& table) {
  return table.BeforeFirstOrThrow() && table.FirstOrThrow(1) != 0;
}

// The walk of a table: for each record from the first, write() (the record
// counted in run.record), then the document flushed when enough has
// gathered. The progress line counts the records without a total: asking the
// host for one would be a host call of its own.
template <typename Write>
void ForEachRecord(hostdb::TAPITableC& table, ExportRun& run, DocumentStream& doc,
                   Write&& write) {
  if (!StartWalk(table)) return;
  platform::ProgressLine progress(run.section);
  do {
    ++run.record;
    write();
    doc.MaybeFlush();
    progress.Step();
  } while (table.Next(1) != 0);
}

// The view every record table gets: fields 1, 101 and 102 of the table,
// then by table: 24 adds (31, 105); 25 adds (31, 105) and (31, 109). The
// client view (22) adds its own fields to this (export_clients.cc).
void OpenExportTable(TableLease& lease);

// "RECID" (t, 1), "NN1" (t, 101), "NN2" (t, 102) or, when that is empty,
// the "RECID" text, for the current record of `table`.
void WriteRecordKeys(hostdb::TAPITableC& table, json::JsonTextWriter& out);

// The member `key` holding the Windows-1252 text `value`, as
// JsonTextWriter::Member writes it, only when value is not empty.
inline void AddIfNotEmpty(json::JsonTextWriter& out, const json::MemberName& key,
                          std::string_view value) {
  if (!value.empty()) out.Member(key, value);
}

// "R1" to "R20".
inline constexpr json::MemberName kValueKeys[20] = {"R1",  "R2",  "R3",  "R4",  "R5",  "R6",  "R7",
                                                    "R8",  "R9",  "R10", "R11", "R12", "R13", "R14",
                                                    "R15", "R16", "R17", "R18", "R19", "R20"};

// Sections, each writing its key and value into the main document.
void WriteClients(ExportRun& run, DocumentStream& doc);
void WriteActivities(ExportRun& run, DocumentStream& doc);
void WriteReferences(ExportRun& run, DocumentStream& doc);
// The second abbreviation file's swap waits up to `wait` for another run's
// (abbrev_swap.h). Answers why the second file was left out (empty when it
// was read, or when there is none).
std::string WriteAbbreviations(ExportRun& run, DocumentStream& doc,
                        const std::string& extra_abbrev_file, std::chrono::milliseconds wait);

// The clients beyond the client limit, into the exchange folder's overflow
// files 1, 2, ...; each file committed before the next is begun. Runs after
// the main document is complete.
void WriteOverflowClients(ExportRun& run, const ExchangeFiles& exchange);

}  // namespace korvel::sync

#endif  // KORVEL_SYNC_EXPORT_INTERNAL_H_
