// The host's files on disk. A database is one SQLite file; the abbreviation
// table (80) lives in ABBREV.DB beside it, an SQLite file of its own.
//
// Database file (application_id 0x4B484442, user_version 1):
//
//   info(unique_id INTEGER, money_decimals INTEGER)     one row
//   catalog(tbl, field, type, size)                     the database's catalog
//   term(id INTEGER PRIMARY KEY, singular BLOB, plural BLOB)
//   security(first, second, allowed)                    pairs not listed are allowed
//   host_table(tbl INTEGER PRIMARY KEY, next_id)        next record id of a table
//   record(id INTEGER PRIMARY KEY, tbl, name BLOB, data BLOB, defaults)
//   index record_name ON record(tbl, name)             (rowid last: ties by position)
//
// A record's rowid is its table id in the high 32 bits and its position
// (1 to the table's count, in the order of storing) in the low 32 bits, so
// that moving to a position is one rowid lookup and the count is the last
// rowid of the table. `data` holds the record and its related records
// (record.h); `name` a copy of field 101 for the name index of tables 21 to
// 25 (empty elsewhere); `defaults` the slip defaults flags, or NULL.
//
// Abbreviation file (application_id 0x4B484142, user_version 1): the same
// `record` table with the records of table 80 only, and no index. It is kept
// in rollback-journal mode, so that it is always one file that can be copied.
//
// Texts are stored as the host's 8-bit bytes (BLOBs), never as SQL text.
#ifndef KORVEL_HOSTLIB_STORE_H_
#define KORVEL_HOSTLIB_STORE_H_

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "hostlib/catalog.h"
#include "hostlib/record.h"
#include "hostlib/sqlite.h"

namespace korvel::hostlib {

inline constexpr int32_t kDatabaseApplicationId = 0x4B484442;
inline constexpr int32_t kAbbrevApplicationId = 0x4B484142;
inline constexpr int32_t kSchemaVersion = 1;
inline constexpr char kAbbrevFileName[] = "ABBREV.DB";

inline int64_t RecordRowId(uint16_t table, int64_t position) {
  return static_cast<int64_t>(table) << 32 | position;
}

struct Term {
  std::string singular;  // 8-bit host texts
  std::string plural;
};

struct HostInfo {
  int32_t unique_id = 0;
  uint16_t money_decimals = 2;
  Catalog catalog;
  std::map<uint16_t, Term> terms;
  std::map<std::pair<uint16_t, uint16_t>, bool> security;  // pairs not listed are allowed
};

// The path of ABBREV.DB in the folder of the database at `database_path`.
std::string AbbrevPathFor(const std::string& database_path);

// A stored record as read back.
struct StoredRecord {
  std::string data;
  std::optional<uint32_t> defaults;
};

// An open database file. Not safe for use by two threads at once.
//
// Consecutive Loads share one read transaction of the file (in WAL mode,
// where a reader holds up no writer): it begins with the first Load and
// lasts until EndRead, which Count, NameOrder, Append and Scan call first,
// so that they see what other processes have stored since. Records are only
// ever added, so a Load inside the transaction reads the same bytes as one
// of its own.
class HostFile {
 public:
  // Opens the database at path and reads its info, catalog, terms and
  // security into memory. Returns null when there is no host database
  // there: a missing or unreadable file, a file that is not SQLite, or an
  // SQLite file of another kind or version, or one whose tables cannot be
  // read. Never throws HostError.
  static std::unique_ptr<HostFile> Open(const std::string& path, bool read_only);

  const std::string& path() const { return path_; }
  const HostInfo& info() const { return info_; }

  // The number of records of the table. One indexed lookup. Throws HostError.
  int32_t Count(uint16_t table);
  // The record at position (1 to Count) of the table: one rowid lookup.
  // Returns false when there is none. Throws HostError.
  bool Load(uint16_t table, int32_t position, StoredRecord* out);
  // Ends the read transaction that Loads hold, if any.
  void EndRead() noexcept;
  // The positions of the table's records ascending by name (field 101) and,
  // for equal names, by position. A scan of the name index. Throws HostError.
  std::vector<int32_t> NameOrder(uint16_t table);
  // Stores a new record at the end of the table in one committed
  // transaction (not on a file opened read-only); when `assign_id`, field 1 of `record` first
  // becomes the table's next record id. Returns the new record's position. On failure nothing is
  // stored, `record` keeps its other fields and HostError is thrown.
  int32_t Append(uint16_t table, RecordBuilder& record, bool assign_id,
                 std::optional<uint32_t> defaults);

  // Every record of the table in stored order (the admin tool's dump):
  // calls f(position, const StoredRecord&). Throws HostError.
  template <typename F>
  void Scan(uint16_t table, F&& f);

 private:
  HostFile() = default;
  void ReadInfo();

  std::string path_;
  HostInfo info_;
  Connection db_;
  bool hold_reads_ = false;  // the file is in WAL mode
  bool reading_ = false;     // Load began the transaction that is open
  Statement last_;
  Statement load_;
  Statement names_;
  Statement scan_;
  Statement next_id_;  // the writing statements: not on a read-only file
  Statement set_next_id_;
  Statement insert_;
};

template <typename F>
void HostFile::Scan(uint16_t table, F&& f) {
  EndRead();
  ResetOnExit reset(scan_);
  scan_.Bind(1, RecordRowId(table, 1)).Bind(2, RecordRowId(table, INT32_MAX));
  StoredRecord r;
  while (scan_.Step()) {
    r.data.assign(scan_.Blob(1));
    r.defaults.reset();
    if (!scan_.IsNull(2)) r.defaults = static_cast<uint32_t>(scan_.Int(2));
    f(static_cast<int32_t>(scan_.Int(0) & 0xFFFFFFFF), r);
  }
}

// Reads every record of an abbreviation file, in stored order. Throws
// HostError when the file cannot be opened or is not an abbreviation file.
std::vector<std::string> ReadAbbrevFile(const std::string& path);

// Writes a new database or abbreviation file whole: into a temporary file
// beside the target, which Publish() links to the target's name only when
// no file of that name exists. A writer destroyed before Publish() removes
// its temporary file. Everything it writes goes in one transaction.
class HostFileWriter {
 public:
  enum class Kind { kDatabase, kAbbreviations };

  // Throws HostError when the temporary file cannot be made.
  HostFileWriter(std::string path, Kind kind);
  ~HostFileWriter();
  HostFileWriter(const HostFileWriter&) = delete;
  HostFileWriter& operator=(const HostFileWriter&) = delete;

  // Database only: the info, catalog, terms and security.
  void WriteInfo(const HostInfo& info);
  // Appends a record to the table. Records of a table are numbered in the
  // order they are added; a database's next record id of the table becomes
  // one more than the greatest field 1 seen.
  void AddRecord(uint16_t table, const RecordBuilder& record, std::optional<uint32_t> defaults);
  // Commits, builds the name index, and syncs the file to disk.
  void Finish();
  // Links the finished file to its target name. Throws HostError when the
  // target exists or the link fails; the temporary file is then kept for the
  // destructor to remove.
  void Publish();
  // Removes the published target again (when a later step of the same
  // creation fails).
  void Unpublish() noexcept;

  const std::string& path() const { return path_; }

 private:
  std::string path_;
  std::string temp_path_;
  Kind kind_;
  Connection db_;
  Statement insert_;
  std::map<uint16_t, int32_t> counts_;
  std::map<uint16_t, int64_t> max_ids_;
  bool published_ = false;
};

}  // namespace korvel::hostlib

#endif  // KORVEL_HOSTLIB_STORE_H_
