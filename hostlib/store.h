// The host's files on disk. A database is one SQLite file; the abbreviation
// table (80) lives in ABBREV.DB beside it, an SQLite file of its own.
//
// Database file (application_id 0x4B484442, user_version 2):
//
//   info(unique_id INTEGER, money_decimals INTEGER)     one row
//   catalog(tbl, field, type, size)                     the database's catalog
//   term(id INTEGER PRIMARY KEY, singular BLOB, plural BLOB)
//   security(first, second, allowed)                    pairs not listed are allowed
//
// and a table of its own for each host table of the catalog that holds
// records (not the related tables, not 80), named t<id>. For the tables with
// a name index (21 to 25):
//
//   t22(name BLOB, pos, data BLOB, next_id)             WITHOUT ROWID,
//       PRIMARY KEY(name, pos)
//   index t22_position ON t22(pos)                      unique
//
// and for every other one:
//
//   t60(pos INTEGER PRIMARY KEY, data BLOB, defaults, next_id)
//
// `pos` is the record's position (1 to the table's count, in the order of
// storing): the rowid, or found through t<id>_position, so that moving to a
// position is one lookup and the count is the last position. A table of
// its own puts every save at the right edge of a B-tree, where SQLite adds
// a page only when the last one is full; in one B-tree shared by several
// tables, saves in the middle would rebalance pages every few records. The
// tables with a name index are kept in the order of their key, the name
// order (field 101, ties by position): a walk in name order reads their
// records front to back, a few to a page, where an index beside the records
// would cost a page read a record. `name` is a copy of field 101; `data`
// holds the record and its related records (record.h); `defaults` the slip
// defaults flags, or NULL; `next_id` the table's next record id once the
// record was stored, so that the last record (by position) holds the one
// the next save gives out.
//
// Abbreviation file (application_id 0x4B484142, user_version 1):
//   record(id INTEGER PRIMARY KEY, tbl, name BLOB, data BLOB, defaults)
// with the records of table 80 (rowid 80 << 32 | position, name empty,
// defaults NULL), and no index. It is kept in rollback-journal mode, so that
// it is always one file that can be copied.
//
// Texts are stored as the host's 8-bit bytes (BLOBs), never as SQL text.
#ifndef KORVEL_HOSTLIB_STORE_H_
#define KORVEL_HOSTLIB_STORE_H_

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "hostlib/catalog.h"
#include "hostlib/record.h"
#include "hostlib/sqlite.h"

namespace korvel::hostlib {

inline constexpr int32_t kDatabaseApplicationId = 0x4B484442;
inline constexpr int32_t kAbbrevApplicationId = 0x4B484142;
inline constexpr int32_t kDatabaseVersion = 2;
inline constexpr int32_t kAbbrevVersion = 1;
inline constexpr char kAbbrevFileName[] = "ABBREV.DB";

// True for the tables whose records the database file holds, each in an
// SQLite table of its own.
bool HoldsRecords(uint16_t table);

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

// A stored record as read back: views into the file's read buffers, valid
// until the next call of the HostFile.
struct RecordRef {
  std::string_view data;
  std::optional<uint32_t> defaults;
};

// A record of a table with a name index, as a walk in name order reads it.
// The views are valid until the next call of the HostFile.
struct NamedRef {
  int32_t position = 0;
  std::string_view name;
  std::string_view data;
};

// An open database file. Not safe for use by two threads at once.
//
// Reads share one read transaction of the file (in WAL mode, where a reader
// holds up no writer): it begins with the first Load or NextByName and lasts
// until EndRead, which Count, Append and Scan call first, so that they see
// what other processes have stored since. Records are only ever added, so a
// read inside the transaction reads the same bytes as one of its own, and a
// walk limited to the positions a table had counts the same records however
// late it runs.
class HostFile {
 public:
  // Opens the database at path and reads its info, catalog, terms and
  // security into memory. Returns null when there is no host database
  // there: a missing or unreadable file, a file that is not SQLite, or an
  // SQLite file of another kind or version, or one whose tables cannot be
  // read. Never throws HostError. With `read_only` nothing can be saved;
  // with `leave_no_files` as well, the file is opened as for writing and
  // the connection kept from writing, so that no -wal or -shm file is left.
  static std::unique_ptr<HostFile> Open(const std::string& path, bool read_only,
                                        bool leave_no_files = false);
  ~HostFile();
  HostFile(const HostFile&) = delete;
  HostFile& operator=(const HostFile&) = delete;

  const std::string& path() const { return path_; }
  const HostInfo& info() const { return info_; }

  // The number of records of the table: its last position. One indexed
  // lookup. Throws HostError.
  int32_t Count(uint16_t table);
  // The record at position (1 to Count) of the table: one indexed lookup.
  // Returns false when there is none. Throws HostError.
  bool Load(uint16_t table, int32_t position, RecordRef* out);
  // The first record of a table with a name index that comes after the key
  // (after_name, after_position) in name order, among the positions 1 to
  // limit; ("", 0) comes before every record. Without `with_data`, out->data
  // is left empty. A call that goes on from the record the last call gave
  // steps the same cursor (constant time); any other seeks (logarithmic).
  // Returns false after the last record. Throws HostError.
  bool NextByName(uint16_t table, std::string_view after_name, int32_t after_position,
                  int32_t limit, bool with_data, NamedRef* out);
  // The name (field 101) of the record at position of a table with a name
  // index. Throws HostError, kNoRecord when there is none.
  std::string NameAt(uint16_t table, int32_t position);
  // Ends the read transaction, if any.
  void EndRead() noexcept;

  // Stores a new record at the end of the table in one committed
  // statement (not on a file opened read-only). When `assign_id`, field 1
  // of the stored record is the table's next record id, whatever `record`
  // holds there. Processes saving into the same table at once each get
  // positions and ids of their own: a position another one took since is
  // refused by the file, and the save goes after the record that took it.
  // Returns the new record's position and puts its stored bytes into
  // *stored. On failure nothing is stored and HostError is thrown.
  int32_t Append(uint16_t table, const RecordBuilder& record, bool assign_id,
                 std::optional<uint32_t> defaults, std::string* stored);

  // Every record of the table in stored order (the admin tool's dump):
  // calls f(position, const RecordRef&). Throws HostError.
  template <typename F>
  void Scan(uint16_t table, F&& f);

 private:
  // The prepared statements of one table, and where its walk in name order
  // stands.
  struct TableSql {
    Statement count;
    Statement load;
    Statement name_at;   // tables with a name index only
    Statement walk;      // tables with a name index only
    Statement scan;
    Statement append;    // not on a file opened read-only
    Statement last;
    // The last record as this process knows it, when `last_known`: its
    // position and the next record id it gives out.
    bool last_known = false;
    int32_t last_position = 0;
    int64_t next_id = 1;
    // The key of the record the walk gave last, and its limit; valid while
    // `walking`.
    bool walking = false;
    std::string walk_name;
    int32_t walk_position = 0;
    int32_t walk_limit = 0;
  };

  HostFile() = default;
  void ReadInfo();
  // The statements of the table, prepared on its first use. Throws
  // HostError when the file has no such table.
  TableSql& Sql(uint16_t table);
  // Reads the last record of the table into sql's last_position, next_id.
  void ReadLast(TableSql& sql);
  void BeginRead();

  std::string path_;
  HostInfo info_;
  Connection db_;
  bool read_only_ = false;
  bool hold_reads_ = false;  // the file is in WAL mode
  bool reading_ = false;     // a read began the transaction that is open
  std::map<uint16_t, std::unique_ptr<TableSql>> tables_;
  Statement* loaded_ = nullptr;  // the load statement whose row `Load` handed out
};

template <typename F>
void HostFile::Scan(uint16_t table, F&& f) {
  EndRead();
  Statement& scan = Sql(table).scan;
  ResetOnExit reset(scan);
  RecordRef r;
  while (scan.Step()) {
    r.data = scan.Blob(1);
    r.defaults = scan.IsNull(2) ? std::nullopt
                                : std::optional<uint32_t>(static_cast<uint32_t>(scan.Int(2)));
    f(static_cast<int32_t>(scan.Int(0)), r);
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

  // Database only, before any record: the info, catalog, terms and
  // security, and a table for each table of the catalog that HoldsRecords.
  void WriteInfo(const HostInfo& info);
  // Appends a record to the table (of the catalog, or 80 in an abbreviation
  // file). Records of a table are numbered in the order they are added; a
  // database's next record id of the table becomes one more than the
  // greatest field 1 seen.
  void AddRecord(uint16_t table, const RecordBuilder& record, std::optional<uint32_t> defaults);
  // Stores the records of the tables with a name index in name order,
  // commits, and syncs the file to disk.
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
  // By table: the insert statements, into temporary tables for the tables
  // with a name index, whose records Finish sorts into their own.
  std::map<uint16_t, Statement> inserts_;
  std::map<uint16_t, int32_t> counts_;
  std::map<uint16_t, int64_t> next_ids_;
  bool published_ = false;
};

}  // namespace korvel::hostlib

#endif  // KORVEL_HOSTLIB_STORE_H_
