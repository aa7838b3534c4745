#include "hostlib/store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace korvel::hostlib {

namespace {

constexpr char kDatabaseSchema[] =
    "CREATE TABLE info(unique_id INTEGER NOT NULL, money_decimals INTEGER NOT NULL);"
    "CREATE TABLE catalog(tbl INTEGER NOT NULL, field INTEGER NOT NULL,"
    " type INTEGER NOT NULL, size INTEGER NOT NULL, PRIMARY KEY(tbl, field)) WITHOUT ROWID;"
    "CREATE TABLE term(id INTEGER PRIMARY KEY, singular BLOB NOT NULL, plural BLOB NOT NULL);"
    "CREATE TABLE security(first INTEGER NOT NULL, second INTEGER NOT NULL,"
    " allowed INTEGER NOT NULL, PRIMARY KEY(first, second)) WITHOUT ROWID;"
    "CREATE TABLE host_table(tbl INTEGER PRIMARY KEY, next_id INTEGER NOT NULL);";

constexpr char kRecordSchema[] =
    "CREATE TABLE record(id INTEGER PRIMARY KEY, tbl INTEGER NOT NULL,"
    " name BLOB NOT NULL, data BLOB NOT NULL, defaults INTEGER);";

// The rowid is appended to every index entry, so this index also orders
// equal names by position.
constexpr char kNameIndex[] = "CREATE INDEX record_name ON record(tbl, name);";

HostError PosixError(const std::string& context, int err) {
  return HostError(ErrorCode::kStorage, context + ": " + std::strerror(err), err);
}

int64_t PragmaValue(const Connection& db, const char* pragma) {
  Statement s(db, pragma);
  return s.Step() ? s.Int(0) : 0;
}

bool IsId(int64_t v) { return v >= 0 && v <= 0xFFFF; }

std::string_view NameOf(uint16_t table, const RecordBuilder& record) {
  return HasNameIndex(table) ? record.Get(table, kNameField) : std::string_view();
}

// Each entry runs on its own; a failed write must not leave a transaction open.
class Transaction {
 public:
  explicit Transaction(const Connection& db) : db_(db) { db_.Exec("BEGIN IMMEDIATE"); }
  ~Transaction() {
    if (!done_) sqlite3_exec(db_.get(), "ROLLBACK", nullptr, nullptr, nullptr);
  }
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  void Commit() {
    db_.Exec("COMMIT");
    done_ = true;
  }

 private:
  const Connection& db_;
  bool done_ = false;
};

}  // namespace

std::string AbbrevPathFor(const std::string& database_path) {
  size_t slash = database_path.rfind('/');
  std::string folder = slash == std::string::npos ? "" : database_path.substr(0, slash + 1);
  return folder + kAbbrevFileName;
}

std::unique_ptr<HostFile> HostFile::Open(const std::string& path, bool read_only) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return nullptr;
  std::unique_ptr<HostFile> file(new HostFile);
  file->path_ = path;
  try {
    file->db_ = Connection::Open(path, read_only ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE);
    // Only reads until the file is known to be ours: nothing is written to
    // somebody else's file.
    if (PragmaValue(file->db_, "PRAGMA application_id") != kDatabaseApplicationId ||
        PragmaValue(file->db_, "PRAGMA user_version") != kSchemaVersion) {
      return nullptr;
    }
    file->ReadInfo();
    // Every save is its own transaction. In WAL mode, NORMAL keeps each
    // commit once the process has written it (also when the process dies
    // right after), syncing only at checkpoints; FULL would sync at every
    // save and make an import of 100,000 slips take minutes.
    file->db_.Exec("PRAGMA synchronous=NORMAL");
    {
      Statement mode(file->db_, "PRAGMA journal_mode");
      file->hold_reads_ = mode.Step() && mode.Blob(0) == "wal";
    }
    file->last_ = Statement(file->db_,
                            "SELECT id FROM record WHERE id BETWEEN ?1 AND ?2 "
                            "ORDER BY id DESC LIMIT 1");
    file->load_ = Statement(file->db_, "SELECT data, defaults FROM record WHERE id = ?1");
    file->names_ = Statement(file->db_, "SELECT id FROM record WHERE tbl = ?1 ORDER BY name, id");
    file->scan_ = Statement(file->db_,
                            "SELECT id, data, defaults FROM record WHERE id BETWEEN ?1 AND ?2 "
                            "ORDER BY id");
    if (!read_only) {
      file->next_id_ = Statement(file->db_, "SELECT next_id FROM host_table WHERE tbl = ?1");
      file->set_next_id_ = Statement(file->db_,
                                     "INSERT INTO host_table(tbl, next_id) VALUES(?1, ?2) "
                                     "ON CONFLICT(tbl) DO UPDATE SET next_id = excluded.next_id");
      file->insert_ = Statement(file->db_,
                                "INSERT INTO record(id, tbl, name, data, defaults) "
                                "VALUES(?1, ?2, ?3, ?4, ?5)");
    }
  } catch (const HostError&) {
    return nullptr;
  }
  return file;
}

void HostFile::ReadInfo() {
  Statement info(db_, "SELECT unique_id, money_decimals FROM info");
  if (!info.Step()) throw HostError(ErrorCode::kStorage, "no info");
  info_.unique_id = static_cast<int32_t>(info.Int(0));
  info_.money_decimals = static_cast<uint16_t>(info.Int(1));

  Statement catalog(db_, "SELECT tbl, field, type, size FROM catalog");
  while (catalog.Step()) {
    int64_t table = catalog.Int(0), field = catalog.Int(1), size = catalog.Int(3);
    if (!IsId(table) || !IsId(field) || size < 1 || size > 0xFFFF) {
      throw HostError(ErrorCode::kStorage, "bad catalog entry");
    }
    info_.catalog.Set(static_cast<uint16_t>(table), static_cast<uint16_t>(field),
                      FieldDef{static_cast<int32_t>(catalog.Int(2)), static_cast<uint16_t>(size)});
  }

  Statement terms(db_, "SELECT id, singular, plural FROM term");
  while (terms.Step()) {
    if (!IsId(terms.Int(0))) throw HostError(ErrorCode::kStorage, "bad term");
    info_.terms[static_cast<uint16_t>(terms.Int(0))] =
        Term{std::string(terms.Blob(1)), std::string(terms.Blob(2))};
  }

  Statement security(db_, "SELECT first, second, allowed FROM security");
  while (security.Step()) {
    if (!IsId(security.Int(0)) || !IsId(security.Int(1))) {
      throw HostError(ErrorCode::kStorage, "bad security pair");
    }
    info_.security[{static_cast<uint16_t>(security.Int(0)),
                    static_cast<uint16_t>(security.Int(1))}] = security.Int(2) != 0;
  }
}

int32_t HostFile::Count(uint16_t table) {
  EndRead();
  ResetOnExit reset(last_);
  last_.Bind(1, RecordRowId(table, 1)).Bind(2, RecordRowId(table, INT32_MAX));
  return last_.Step() ? static_cast<int32_t>(last_.Int(0) & 0xFFFFFFFF) : 0;
}

bool HostFile::Load(uint16_t table, int32_t position, StoredRecord* out) {
  // A read transaction of its own for every record would lock and unlock
  // the WAL index and check the file each time, and lose the page cache.
  if (hold_reads_ && sqlite3_get_autocommit(db_.get()) != 0) {
    db_.Exec("BEGIN");
    reading_ = true;
  }
  ResetOnExit reset(load_);
  load_.Bind(1, RecordRowId(table, position));
  if (!load_.Step()) return false;
  out->data.assign(load_.Blob(0));
  out->defaults.reset();
  if (!load_.IsNull(1)) out->defaults = static_cast<uint32_t>(load_.Int(1));
  return true;
}

void HostFile::EndRead() noexcept {
  if (!reading_) return;
  reading_ = false;
  if (sqlite3_get_autocommit(db_.get()) != 0) return;  // SQLite ended it after an error
  // A transaction that only read commits without touching the file; should
  // that fail, a rollback ends it all the same.
  if (sqlite3_exec(db_.get(), "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) {
    sqlite3_exec(db_.get(), "ROLLBACK", nullptr, nullptr, nullptr);
  }
}

std::vector<int32_t> HostFile::NameOrder(uint16_t table) {
  EndRead();
  ResetOnExit reset(names_);
  names_.Bind(1, table);
  std::vector<int32_t> order;
  while (names_.Step()) order.push_back(static_cast<int32_t>(names_.Int(0) & 0xFFFFFFFF));
  return order;
}

int32_t HostFile::Append(uint16_t table, RecordBuilder& record, bool assign_id,
                         std::optional<uint32_t> defaults) {
  if (!insert_.ready()) {
    throw HostError(ErrorCode::kReadOnly, path_ + " is open for reading only");
  }
  std::string old_id(record.Get(table, kRecordIdField));
  EndRead();
  try {
    Transaction transaction(db_);
    int32_t position = Count(table) + 1;
    if (assign_id) {
      int64_t id = 1;
      {
        ResetOnExit reset(next_id_);
        if (next_id_.Bind(1, table).Step()) id = next_id_.Int(0);
      }
      record.Set(table, kRecordIdField, NumberBytes(id, 4));
      ResetOnExit reset(set_next_id_);
      set_next_id_.Bind(1, table).Bind(2, id + 1).Step();
    }
    {
      ResetOnExit reset(insert_);
      insert_.Bind(1, RecordRowId(table, position)).Bind(2, table);
      insert_.BindBlob(3, NameOf(table, record)).BindBlob(4, record.Encode());
      if (defaults) insert_.Bind(5, *defaults);
      insert_.Step();
    }
    transaction.Commit();
    return position;
  } catch (const HostError& e) {
    record.Set(table, kRecordIdField, old_id);
    throw e.Within("saving a record of table " + std::to_string(table) + " in " + path_);
  }
}

std::vector<std::string> ReadAbbrevFile(const std::string& path) {
  try {
    Connection db = Connection::Open(path, SQLITE_OPEN_READONLY);
    if (PragmaValue(db, "PRAGMA application_id") != kAbbrevApplicationId ||
        PragmaValue(db, "PRAGMA user_version") != kSchemaVersion) {
      throw HostError(ErrorCode::kStorage, "not an abbreviation file");
    }
    Statement s(db, "SELECT data FROM record WHERE id BETWEEN ?1 AND ?2 ORDER BY id");
    s.Bind(1, RecordRowId(kAbbrevTable, 1)).Bind(2, RecordRowId(kAbbrevTable, INT32_MAX));
    std::vector<std::string> records;
    while (s.Step()) records.emplace_back(s.Blob(0));
    return records;
  } catch (const HostError& e) {
    throw e.Within(path);
  }
}

HostFileWriter::HostFileWriter(std::string path, Kind kind) : path_(std::move(path)), kind_(kind) {
  std::string name = path_ + ".XXXXXX";
  int fd = mkstemp(name.data());
  if (fd < 0) throw PosixError("cannot create a file beside " + path_, errno);
  // mkstemp makes the file private; the database gets the usual mode.
  mode_t mask = umask(0);
  umask(mask);
  fchmod(fd, 0666 & ~mask);
  close(fd);
  temp_path_ = name;
  try {
    db_ = Connection::Open(temp_path_, SQLITE_OPEN_READWRITE);
    db_.Exec(kind_ == Kind::kDatabase ? "PRAGMA application_id=0x4B484442"
                                      : "PRAGMA application_id=0x4B484142");
    db_.Exec(
        "PRAGMA user_version=1; PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF;"
        "PRAGMA cache_size=-65536; BEGIN");
    if (kind_ == Kind::kDatabase) db_.Exec(kDatabaseSchema);
    db_.Exec(kRecordSchema);
    insert_ = Statement(db_,
                        "INSERT INTO record(id, tbl, name, data, defaults) "
                        "VALUES(?1, ?2, ?3, ?4, ?5)");
  } catch (const HostError& e) {
    insert_ = Statement();
    db_ = Connection();
    unlink(temp_path_.c_str());
    throw e.Within(path_);
  }
}

HostFileWriter::~HostFileWriter() {
  insert_ = Statement();
  db_ = Connection();
  unlink(temp_path_.c_str());
}

void HostFileWriter::WriteInfo(const HostInfo& info) {
  Statement s(db_, "INSERT INTO info(unique_id, money_decimals) VALUES(?1, ?2)");
  s.Bind(1, info.unique_id).Bind(2, info.money_decimals).Step();
  Statement c(db_, "INSERT INTO catalog(tbl, field, type, size) VALUES(?1, ?2, ?3, ?4)");
  for (const auto& [key, def] : info.catalog.fields()) {
    c.Bind(1, KeyTable(key)).Bind(2, KeyField(key)).Bind(3, def.type).Bind(4, def.size).Step();
    c.Reset();
  }
  Statement t(db_, "INSERT INTO term(id, singular, plural) VALUES(?1, ?2, ?3)");
  for (const auto& [id, term] : info.terms) {
    t.Bind(1, id).BindBlob(2, term.singular).BindBlob(3, term.plural).Step();
    t.Reset();
  }
  Statement p(db_, "INSERT OR REPLACE INTO security(first, second, allowed) VALUES(?1, ?2, ?3)");
  for (const auto& [ids, allowed] : info.security) {
    p.Bind(1, ids.first).Bind(2, ids.second).Bind(3, allowed ? 1 : 0).Step();
    p.Reset();
  }
  for (uint16_t table : info.catalog.Tables()) {
    if (!IsRelatedOnly(table) && table != kAbbrevTable) max_ids_.emplace(table, 0);
  }
}

void HostFileWriter::AddRecord(uint16_t table, const RecordBuilder& record,
                               std::optional<uint32_t> defaults) {
  int32_t position = ++counts_[table];
  insert_.Bind(1, RecordRowId(table, position)).Bind(2, table);
  insert_.BindBlob(3, NameOf(table, record)).BindBlob(4, record.Encode());
  if (defaults) insert_.Bind(5, *defaults);
  insert_.Step();
  insert_.Reset();
  int64_t id = StoredNumber(record.Get(table, kRecordIdField), 4);
  auto it = max_ids_.find(table);
  if (it != max_ids_.end() && id > it->second) it->second = id;
}

void HostFileWriter::Finish() {
  try {
    if (kind_ == Kind::kDatabase) {
      Statement s(db_, "INSERT INTO host_table(tbl, next_id) VALUES(?1, ?2)");
      for (const auto& [table, max_id] : max_ids_) {
        s.Bind(1, table).Bind(2, max_id + 1).Step();
        s.Reset();
      }
      db_.Exec(kNameIndex);
    }
    db_.Exec("COMMIT");
    db_.Exec(kind_ == Kind::kDatabase ? "PRAGMA journal_mode=WAL" : "PRAGMA journal_mode=DELETE");
    insert_ = Statement();
    db_ = Connection();
  } catch (const HostError& e) {
    throw e.Within(path_);
  }
  int fd = open(temp_path_.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0 || fsync(fd) != 0) {
    int err = errno;
    if (fd >= 0) close(fd);
    throw PosixError("cannot write " + path_, err);
  }
  close(fd);
}

void HostFileWriter::Publish() {
  if (link(temp_path_.c_str(), path_.c_str()) != 0) {
    int err = errno;
    if (err == EEXIST) throw HostError(ErrorCode::kStorage, path_ + " already exists", err);
    throw PosixError("cannot create " + path_, err);
  }
  published_ = true;
  // The new name is durable once its folder is synced.
  std::string folder = path_.substr(0, path_.rfind('/') + 1);
  int fd = open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    fsync(fd);
    close(fd);
  }
}

void HostFileWriter::Unpublish() noexcept {
  if (published_) unlink(path_.c_str());
  published_ = false;
}

}  // namespace korvel::hostlib
