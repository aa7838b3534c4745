#include "hostlib/store.h"

#include <cstring>
#include <filesystem>
#include <system_error>

#include "hostlib/host_files.h"

namespace korvel::hostlib {

namespace {

constexpr char kDatabaseSchema[] =
    "CREATE TABLE info(unique_id INTEGER NOT NULL, money_decimals INTEGER NOT NULL);"
    "CREATE TABLE catalog(tbl INTEGER NOT NULL, field INTEGER NOT NULL,"
    " type INTEGER NOT NULL, size INTEGER NOT NULL, PRIMARY KEY(tbl, field)) WITHOUT ROWID;"
    "CREATE TABLE term(id INTEGER PRIMARY KEY, singular BLOB NOT NULL, plural BLOB NOT NULL);"
    "CREATE TABLE security(first INTEGER NOT NULL, second INTEGER NOT NULL,"
    " allowed INTEGER NOT NULL, PRIMARY KEY(first, second)) WITHOUT ROWID;";

constexpr char kAbbrevSchema[] =
    "CREATE TABLE record(id INTEGER PRIMARY KEY, tbl INTEGER NOT NULL,"
    " name BLOB NOT NULL, data BLOB NOT NULL, defaults INTEGER);";

// Everything SQL says of the table of one host table: its name (t<id>, from
// the number alone) put into the statements below where they say "{t}".
class TableText {
 public:
  explicit TableText(uint16_t table) : name_(1, 't') { name_ += std::to_string(table); }

  std::string operator()(std::string_view sql) const {
    std::string out;
    for (size_t at = 0;;) {
      size_t mark = sql.find("{t}", at);
      out.append(sql.substr(at, mark - at));
      if (mark == std::string_view::npos) return out;
      out.append(name_);
      at = mark + 3;
    }
  }

 private:
  std::string name_;
};

constexpr char kNamedTable[] =
    "CREATE TABLE {t}(name BLOB NOT NULL, pos INTEGER NOT NULL, data BLOB NOT NULL,"
    " next_id INTEGER NOT NULL, PRIMARY KEY(name, pos)) WITHOUT ROWID;"
    // Records are gathered here while a database is written and go into the
    // table sorted, so that its pages lie in key order in the file.
    "CREATE TEMP TABLE staged_{t}(name, pos, data, next_id);";
constexpr char kStagedInsert[] =
    "INSERT INTO staged_{t}(name, pos, data, next_id) VALUES(?1, ?2, ?3, ?4)";
// Made once the table is filled: the entries of a sorted index are written
// in order too.
constexpr char kNamedFill[] =
    "INSERT INTO {t}(name, pos, data, next_id)"
    " SELECT name, pos, data, next_id FROM staged_{t} ORDER BY name, pos;"
    "DROP TABLE staged_{t};"
    "CREATE UNIQUE INDEX {t}_position ON {t}(pos);";
constexpr char kPlainTable[] =
    "CREATE TABLE {t}(pos INTEGER PRIMARY KEY, data BLOB NOT NULL, defaults INTEGER,"
    " next_id INTEGER NOT NULL);";

// The inserts of a record, the writer's and a save's. A save runs one, in
// autocommit mode, so that its end is its commit. The position is one after
// the last record this process knows of, and the record id the next one it
// knows of (`next_id` of that record): a save needs no count and no page of
// its own for the next id. Should another process have stored a record
// since, the position is taken and the INSERT refused; the last record is
// read again and the save tried once more.
constexpr char kPlainInsert[] =
    "INSERT INTO {t}(pos, data, defaults, next_id) VALUES(?2, ?3, ?5, ?4)";
constexpr char kNamedInsert[] =
    "INSERT INTO {t}(name, pos, data, next_id) VALUES(?1, ?2, ?3, ?4)";
constexpr char kLastRecord[] = "SELECT pos, next_id FROM {t} ORDER BY pos DESC LIMIT 1";

int64_t PragmaValue(const Connection& db, const char* pragma) {
  Statement s(db, pragma);
  return s.Step() ? s.Int(0) : 0;
}

bool IsId(int64_t v) { return v >= 0 && v <= 0xFFFF; }

// The rowid of a record of an abbreviation file.
int64_t AbbrevRowId(int64_t position) {
  return static_cast<int64_t>(kAbbrevTable) << 32 | position;
}

}  // namespace

bool HoldsRecords(uint16_t table) { return table != kAbbrevTable && !IsRelatedOnly(table); }

std::string AbbrevPathFor(const std::string& database_path) {
  return FolderOf(database_path) + kAbbrevFileName;
}

std::unique_ptr<HostFile> HostFile::Open(const std::string& path, bool read_only,
                                         bool leave_no_files) {
  if (!IsRegularFile(path)) return nullptr;
  std::unique_ptr<HostFile> file(new HostFile);
  file->path_ = path;
  file->read_only_ = read_only;
  try {
    // Opened for reading, SQLite makes the -wal and -shm files of a file in
    // WAL mode and leaves them behind; a connection that is only kept from
    // writing removes them again when it closes, as every reader does.
    const bool file_read_only = read_only && !leave_no_files;
    file->db_ = Connection::Open(path, file_read_only ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE);
    if (read_only && leave_no_files) {
      file->db_.Exec("PRAGMA query_only=1");
      // A log left by a writer that died is folded into the database by
      // the last connection that closes, which would change the file this
      // reader only reads: it is left for the next writer. A reader that
      // found no log removes the empty one it made, as every reader does.
      std::error_code no_log;
      const auto log_size = std::filesystem::file_size(StreamPath(path + "-wal"), no_log);
      if (!no_log && log_size > 0) {
        sqlite3_db_config(file->db_.get(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
      }
    }
    // Only reads until the file is known to be ours: nothing is written to
    // somebody else's file.
    if (PragmaValue(file->db_, "PRAGMA application_id") != kDatabaseApplicationId ||
        PragmaValue(file->db_, "PRAGMA user_version") != kDatabaseVersion) {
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
  } catch (const HostError&) {
    return nullptr;
  }
  return file;
}

HostFile::~HostFile() { EndRead(); }

HostFile::TableSql& HostFile::Sql(uint16_t table) {
  auto it = tables_.find(table);
  if (it != tables_.end()) return *it->second;
  auto sql = std::make_unique<TableSql>();
  const TableText t(table);
  try {
    sql->count = Statement(db_, t("SELECT max(pos) FROM {t}").c_str());
    if (HasNameIndex(table)) {
      sql->load = Statement(db_, t("SELECT data, NULL FROM {t} WHERE pos = ?1").c_str());
      sql->name_at = Statement(db_, t("SELECT name FROM {t} WHERE pos = ?1").c_str());
      sql->walk = Statement(db_, t("SELECT pos, name, data FROM {t}"
                                   " WHERE (name, pos) > (?1, ?2) AND pos <= ?3"
                                   " ORDER BY name, pos").c_str());
      sql->scan = Statement(db_, t("SELECT pos, data, NULL FROM {t} ORDER BY pos").c_str());
    } else {
      sql->load = Statement(db_, t("SELECT data, defaults FROM {t} WHERE pos = ?1").c_str());
      sql->scan = Statement(db_, t("SELECT pos, data, defaults FROM {t} ORDER BY pos").c_str());
    }
    if (!read_only_) {
      sql->append =
          Statement(db_, t(HasNameIndex(table) ? kNamedInsert : kPlainInsert).c_str());
      sql->last = Statement(db_, t(kLastRecord).c_str());
    }
  } catch (const HostError& e) {
    throw e.Within("table " + std::to_string(table) + " of " + path_);
  }
  return *tables_.emplace(table, std::move(sql)).first->second;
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
  Statement& count = Sql(table).count;
  ResetOnExit reset(count);
  return count.Step() && !count.IsNull(0) ? static_cast<int32_t>(count.Int(0)) : 0;
}

void HostFile::BeginRead() {
  // A read transaction of its own for every record would lock and unlock
  // the WAL index and check the file each time, and lose the page cache.
  if (hold_reads_ && !reading_ && sqlite3_get_autocommit(db_.get()) != 0) {
    db_.Exec("BEGIN");
    reading_ = true;
  }
}

bool HostFile::Load(uint16_t table, int32_t position, RecordRef* out) {
  if (loaded_ != nullptr) {
    loaded_->Reset();
    loaded_ = nullptr;
  }
  Statement& load = Sql(table).load;
  BeginRead();
  load.Bind(1, position);
  if (!load.Step()) {
    load.Reset();
    return false;
  }
  // The row stays until the next call, so that the caller copies the
  // record only once.
  loaded_ = &load;
  out->data = load.Blob(0);
  out->defaults.reset();
  if (!load.IsNull(1)) out->defaults = static_cast<uint32_t>(load.Int(1));
  return true;
}

bool HostFile::NextByName(uint16_t table, std::string_view after_name, int32_t after_position,
                          int32_t limit, bool with_data, NamedRef* out) {
  TableSql& sql = Sql(table);
  if (!sql.walking || limit != sql.walk_limit || after_position != sql.walk_position ||
      after_name != sql.walk_name) {
    sql.walk.Reset();
    BeginRead();
    sql.walk.BindBlob(1, after_name).Bind(2, after_position).Bind(3, limit);
    sql.walking = true;
    sql.walk_limit = limit;
  }
  try {
    if (!sql.walk.Step()) {
      sql.walk.Reset();
      sql.walking = false;
      return false;
    }
  } catch (const HostError&) {
    sql.walking = false;
    throw;
  }
  out->position = static_cast<int32_t>(sql.walk.Int(0));
  out->name = sql.walk.Blob(1);
  out->data = with_data ? sql.walk.Blob(2) : std::string_view();
  sql.walk_name.assign(out->name);
  sql.walk_position = out->position;
  return true;
}

std::string HostFile::NameAt(uint16_t table, int32_t position) {
  Statement& name_at = Sql(table).name_at;
  BeginRead();
  ResetOnExit reset(name_at);
  name_at.Bind(1, position);
  if (!name_at.Step()) {
    throw HostError(ErrorCode::kNoRecord, "no record at position " + std::to_string(position) +
                                              " of table " + std::to_string(table));
  }
  return std::string(name_at.Blob(0));
}

void HostFile::EndRead() noexcept {
  if (loaded_ != nullptr) {
    loaded_->Reset();
    loaded_ = nullptr;
  }
  for (auto& [table, sql] : tables_) {
    if (sql->walking) {
      sql->walk.Reset();
      sql->walking = false;
    }
  }
  if (!reading_) return;
  reading_ = false;
  if (sqlite3_get_autocommit(db_.get()) != 0) return;  // SQLite ended it after an error
  // A transaction that only read commits without touching the file; should
  // that fail, a rollback ends it all the same.
  if (sqlite3_exec(db_.get(), "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) {
    sqlite3_exec(db_.get(), "ROLLBACK", nullptr, nullptr, nullptr);
  }
}

void HostFile::ReadLast(TableSql& sql) {
  ResetOnExit reset(sql.last);
  if (sql.last.Step()) {
    sql.last_position = static_cast<int32_t>(sql.last.Int(0));
    sql.next_id = sql.last.Int(1);
  } else {
    sql.last_position = 0;
    sql.next_id = 1;
  }
  sql.last_known = true;
}

int32_t HostFile::Append(uint16_t table, const RecordBuilder& record, bool assign_id,
                         std::optional<uint32_t> defaults, std::string* stored) {
  if (read_only_) throw HostError(ErrorCode::kReadOnly, path_ + " is open for reading only");
  // No read may hold an older snapshot of the file than the write takes.
  EndRead();
  TableSql* sql = nullptr;
  try {
    sql = &Sql(table);
    if (!sql->last_known) ReadLast(*sql);
    for (;;) {
      if (sql->last_position == INT32_MAX) {
        throw HostError(ErrorCode::kStorage, "the table holds as many records as it can");
      }
      const int32_t position = sql->last_position + 1;
      if (assign_id) {
        record.EncodeWithInto(FieldKey(table, kRecordIdField), NumberBytes(sql->next_id, 4),
                              *stored);
      } else {
        *stored = record.Encode();
      }
      const int64_t next_id = sql->next_id + (assign_id ? 1 : 0);
      Statement& append = sql->append;
      ResetOnExit reset(append);
      if (HasNameIndex(table)) append.BindBlob(1, record.Get(table, kNameField));
      append.Bind(2, position).BindBlob(3, *stored).Bind(4, next_id);
      if (defaults) append.Bind(5, *defaults);
      if (append.Insert()) {
        sql->last_position = position;
        sql->next_id = next_id;
        return position;
      }
      const int32_t known = sql->last_position;
      ReadLast(*sql);
      if (sql->last_position == known) {
        throw HostError(ErrorCode::kStorage,
                        "position " + std::to_string(position) + " is taken, but not by a "
                        "record after the last one");
      }
    }
  } catch (const HostError& e) {
    if (sql != nullptr) sql->last_known = false;
    throw e.Within("saving a record of table " + std::to_string(table) + " in " + path_);
  }
}

std::vector<std::string> ReadAbbrevFile(const std::string& path) {
  try {
    Connection db = Connection::Open(path, SQLITE_OPEN_READONLY);
    if (PragmaValue(db, "PRAGMA application_id") != kAbbrevApplicationId ||
        PragmaValue(db, "PRAGMA user_version") != kAbbrevVersion) {
      throw HostError(ErrorCode::kStorage, "not an abbreviation file");
    }
    Statement s(db, "SELECT data FROM record WHERE id BETWEEN ?1 AND ?2 ORDER BY id");
    s.Bind(1, AbbrevRowId(1)).Bind(2, AbbrevRowId(INT32_MAX));
    std::vector<std::string> records;
    while (s.Step()) records.emplace_back(s.Blob(0));
    return records;
  } catch (const HostError& e) {
    throw e.Within(path);
  }
}

HostFileWriter::HostFileWriter(std::string path, Kind kind) : path_(std::move(path)), kind_(kind) {
  temp_path_ = CreateFileBeside(path_);
  const bool database = kind_ == Kind::kDatabase;
  try {
    db_ = Connection::Open(temp_path_, SQLITE_OPEN_READWRITE);
    db_.Exec(database ? "PRAGMA application_id=0x4B484442; PRAGMA user_version=2"
                      : "PRAGMA application_id=0x4B484142; PRAGMA user_version=1");
    db_.Exec(
        "PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF; PRAGMA cache_size=-65536;"
        "PRAGMA temp.journal_mode=OFF; BEGIN");
    db_.Exec(database ? kDatabaseSchema : kAbbrevSchema);
    if (!database) {
      inserts_[kAbbrevTable] = Statement(db_,
                                         "INSERT INTO record(id, tbl, name, data, defaults) "
                                         "VALUES(?1, 80, x'', ?2, NULL)");
    }
  } catch (const HostError& e) {
    inserts_.clear();
    db_ = Connection();
    RemoveFile(temp_path_);
    throw e.Within(path_);
  }
}

HostFileWriter::~HostFileWriter() {
  inserts_.clear();
  db_ = Connection();
  RemoveFile(temp_path_);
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
    if (!HoldsRecords(table)) continue;
    const TableText text(table);
    const bool named = HasNameIndex(table);
    db_.Exec(text(named ? kNamedTable : kPlainTable).c_str());
    inserts_[table] = Statement(db_, text(named ? kStagedInsert : kPlainInsert).c_str());
  }
}

void HostFileWriter::AddRecord(uint16_t table, const RecordBuilder& record,
                               std::optional<uint32_t> defaults) {
  auto insert = inserts_.find(table);
  if (insert == inserts_.end()) {
    throw HostError(ErrorCode::kNoTable, "no table " + std::to_string(table) + " in " + path_);
  }
  int32_t position = ++counts_[table];
  int64_t& next_id = next_ids_.try_emplace(table, 1).first->second;
  int64_t id = StoredNumber(record.Get(table, kRecordIdField), 4);
  if (id >= next_id) next_id = id + 1;
  Statement& s = insert->second;
  if (kind_ == Kind::kAbbreviations) {
    s.Bind(1, AbbrevRowId(position)).BindBlob(2, record.Encode());
  } else {
    s.BindBlob(1, record.Get(table, kNameField)).Bind(2, position);
    s.BindBlob(3, record.Encode()).Bind(4, next_id);
    if (defaults) s.Bind(5, *defaults);
  }
  s.Step();
  s.Reset();
}

void HostFileWriter::Finish() {
  try {
    if (kind_ == Kind::kDatabase) {
      for (auto& [table, insert] : inserts_) {
        if (!HasNameIndex(table)) continue;
        insert = Statement();
        db_.Exec(TableText(table)(kNamedFill).c_str());
      }
    }
    inserts_.clear();
    db_.Exec("COMMIT");
    db_.Exec(kind_ == Kind::kDatabase ? "PRAGMA journal_mode=WAL" : "PRAGMA journal_mode=DELETE");
    db_ = Connection();
  } catch (const HostError& e) {
    throw e.Within(path_);
  }
  SyncFile(temp_path_, path_);
}

void HostFileWriter::Publish() {
  PublishFile(temp_path_, path_);
  published_ = true;
}

void HostFileWriter::Unpublish() noexcept {
  if (published_) RemoveFile(path_);
  published_ = false;
}

}  // namespace korvel::hostlib
