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
    "CREATE TABLE record(id INTEGER PRIMARY KEY, tbl INTEGER NOT NULL, data BLOB NOT NULL,"
    " defaults INTEGER, next_id INTEGER NOT NULL);"
    "CREATE TABLE named(tbl INTEGER NOT NULL, name BLOB NOT NULL, pos INTEGER NOT NULL,"
    " data BLOB NOT NULL, next_id INTEGER NOT NULL, PRIMARY KEY(tbl, name, pos)) WITHOUT ROWID;"
    // Records are gathered here while a database is written and go into
    // `named` sorted, so that its pages lie in key order in the file.
    "CREATE TEMP TABLE staged(tbl, name, pos, data, next_id);";

// Made once `named` is filled: the entries of a sorted index are written in
// order too.
constexpr char kPositionIndex[] = "CREATE UNIQUE INDEX named_position ON named(tbl, pos);";

constexpr char kAbbrevSchema[] =
    "CREATE TABLE record(id INTEGER PRIMARY KEY, tbl INTEGER NOT NULL,"
    " name BLOB NOT NULL, data BLOB NOT NULL, defaults INTEGER);";

// A save is one INSERT in autocommit mode: SQLite takes the write lock when
// the statement starts, so the last record it reads (for the position and
// the next record id) is the last one of the file, whoever wrote it, and the
// statement's end commits. The last record is one lookup on pages that the
// insert writes anyway: no count, no page of its own for the next id. The
// id goes into the record's bytes by hostdb_with_id, and RETURNING hands
// back what was stored. A table at its last position takes no more.
constexpr char kAppendRecord[] =
    "INSERT INTO record(id, tbl, data, defaults, next_id)"
    " SELECT coalesce(last.id, ?1) + 1, ?2,"
    "  CASE WHEN ?6 THEN hostdb_with_id(?3, ?4, ?2, coalesce(last.next_id, 1)) ELSE ?3 END,"
    "  ?5, coalesce(last.next_id, 1) + ?6"
    " FROM (SELECT NULL) LEFT JOIN"
    "  (SELECT id, next_id FROM record WHERE id BETWEEN ?1 AND ?1 + 2147483647"
    "   ORDER BY id DESC LIMIT 1) AS last"
    " WHERE coalesce(last.id, ?1) < ?1 + 2147483647"
    " RETURNING id, data";
constexpr char kAppendNamed[] =
    "INSERT INTO named(tbl, name, pos, data, next_id)"
    " SELECT ?2, ?7, coalesce(last.pos, 0) + 1,"
    "  CASE WHEN ?6 THEN hostdb_with_id(?3, ?4, ?2, coalesce(last.next_id, 1)) ELSE ?3 END,"
    "  coalesce(last.next_id, 1) + ?6"
    " FROM (SELECT NULL) LEFT JOIN"
    "  (SELECT pos, next_id FROM named WHERE tbl = ?2 ORDER BY pos DESC LIMIT 1) AS last"
    " WHERE coalesce(last.pos, 0) < 2147483647"
    " RETURNING pos, data";

HostError PosixError(const std::string& context, int err) {
  return HostError(ErrorCode::kStorage, context + ": " + std::strerror(err), err);
}

int64_t PragmaValue(const Connection& db, const char* pragma) {
  Statement s(db, pragma);
  return s.Step() ? s.Int(0) : 0;
}

bool IsId(int64_t v) { return v >= 0 && v <= 0xFFFF; }

std::string_view NameOf(uint16_t table, const RecordBuilder& record) {
  return record.Get(table, kNameField);
}

std::string_view BlobArgument(sqlite3_value* value) {
  const void* p = sqlite3_value_blob(value);
  int n = sqlite3_value_bytes(value);
  return p == nullptr ? std::string_view() : std::string_view(static_cast<const char*>(p), n);
}

// hostdb_with_id(before, after, table, id): the stored record whose entries
// are `before`, field 1 of `table` holding id, and `after`
// (RecordBuilder::EncodeAround).
void WithIdFunction(sqlite3_context* context, int /*argc*/, sqlite3_value** argv) {
  std::string_view before = BlobArgument(argv[0]);
  std::string_view after = BlobArgument(argv[1]);
  auto table = static_cast<uint16_t>(sqlite3_value_int64(argv[2]));
  std::string data;
  data.reserve(before.size() + after.size() + 10);
  data.append(before);
  AppendEntry(data, FieldKey(table, kRecordIdField), NumberBytes(sqlite3_value_int64(argv[3]), 4));
  data.append(after);
  sqlite3_result_blob64(context, data.data(), data.size(), SQLITE_TRANSIENT);
}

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
    file->Prepare(read_only);
  } catch (const HostError&) {
    return nullptr;
  }
  return file;
}

HostFile::~HostFile() { EndRead(); }

void HostFile::Prepare(bool read_only) {
  count_record_ = Statement(db_, "SELECT max(id) FROM record WHERE id BETWEEN ?1 AND ?2");
  count_named_ = Statement(db_, "SELECT max(pos) FROM named WHERE tbl = ?1");
  load_record_ = Statement(db_, "SELECT data, defaults FROM record WHERE id = ?1");
  load_named_ = Statement(db_, "SELECT data, NULL FROM named WHERE tbl = ?1 AND pos = ?2");
  name_at_ = Statement(db_, "SELECT name FROM named WHERE tbl = ?1 AND pos = ?2");
  walk_ = Statement(db_,
                    "SELECT pos, name, data FROM named"
                    " WHERE tbl = ?1 AND (name, pos) > (?2, ?3) AND pos <= ?4"
                    " ORDER BY name, pos");
  scan_record_ = Statement(db_,
                           "SELECT id, data, defaults FROM record WHERE id BETWEEN ?1 AND ?2 "
                           "ORDER BY id");
  scan_named_ = Statement(db_, "SELECT pos, data, NULL FROM named WHERE tbl = ?1 ORDER BY pos");
  if (read_only) return;
  if (sqlite3_create_function_v2(db_.get(), "hostdb_with_id", 4,
                                 SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_DIRECTONLY, nullptr,
                                 WithIdFunction, nullptr, nullptr, nullptr) != SQLITE_OK) {
    db_.Fail();
  }
  append_record_ = Statement(db_, kAppendRecord);
  append_named_ = Statement(db_, kAppendNamed);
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
  Statement& count = HasNameIndex(table) ? count_named_ : count_record_;
  ResetOnExit reset(count);
  if (HasNameIndex(table)) {
    count.Bind(1, table);
  } else {
    count.Bind(1, RecordRowId(table, 1)).Bind(2, RecordRowId(table, INT32_MAX));
  }
  return count.Step() && !count.IsNull(0) ? static_cast<int32_t>(count.Int(0) & 0xFFFFFFFF) : 0;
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
  BeginRead();
  Statement& load = HasNameIndex(table) ? load_named_ : load_record_;
  if (HasNameIndex(table)) {
    load.Bind(1, table).Bind(2, position);
  } else {
    load.Bind(1, RecordRowId(table, position));
  }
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
  if (!walking_ || table != walk_table_ || limit != walk_limit_ ||
      after_position != walk_position_ || after_name != walk_name_) {
    walk_.Reset();
    BeginRead();
    walk_.Bind(1, table).BindBlob(2, after_name).Bind(3, after_position).Bind(4, limit);
    walking_ = true;
    walk_table_ = table;
    walk_limit_ = limit;
  }
  try {
    if (!walk_.Step()) {
      walk_.Reset();
      walking_ = false;
      return false;
    }
  } catch (const HostError&) {
    walking_ = false;
    throw;
  }
  out->position = static_cast<int32_t>(walk_.Int(0));
  out->name = walk_.Blob(1);
  out->data = with_data ? walk_.Blob(2) : std::string_view();
  walk_name_.assign(out->name);
  walk_position_ = out->position;
  return true;
}

std::string HostFile::NameAt(uint16_t table, int32_t position) {
  BeginRead();
  ResetOnExit reset(name_at_);
  name_at_.Bind(1, table).Bind(2, position);
  if (!name_at_.Step()) {
    throw HostError(ErrorCode::kNoRecord, "no record at position " + std::to_string(position) +
                                              " of table " + std::to_string(table));
  }
  return std::string(name_at_.Blob(0));
}

void HostFile::EndRead() noexcept {
  if (loaded_ != nullptr) {
    loaded_->Reset();
    loaded_ = nullptr;
  }
  if (walking_) {
    walk_.Reset();
    walking_ = false;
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

int32_t HostFile::Append(uint16_t table, const RecordBuilder& record, bool assign_id,
                         std::optional<uint32_t> defaults, std::string* stored) {
  if (!append_record_.ready()) {
    throw HostError(ErrorCode::kReadOnly, path_ + " is open for reading only");
  }
  // No read may hold an older snapshot of the file than the write takes.
  EndRead();
  const bool named = HasNameIndex(table);
  Statement& append = named ? append_named_ : append_record_;
  std::string before, after;
  if (assign_id) {
    record.EncodeAround(FieldKey(table, kRecordIdField), &before, &after);
  } else {
    before = record.Encode();
  }
  try {
    ResetOnExit reset(append);
    append.Bind(1, RecordRowId(table, 0)).Bind(2, table).BindBlob(3, before).BindBlob(4, after);
    if (defaults) append.Bind(5, *defaults);
    append.Bind(6, assign_id ? 1 : 0);
    if (named) append.BindBlob(7, NameOf(table, record));
    if (!append.Step()) {
      throw HostError(ErrorCode::kStorage, "the table holds as many records as it can");
    }
    int32_t position = static_cast<int32_t>(append.Int(0) & 0xFFFFFFFF);
    stored->assign(append.Blob(1));
    // The statement commits when it runs to its end.
    if (append.Step()) throw HostError(ErrorCode::kStorage, "more than one record stored");
    return position;
  } catch (const HostError& e) {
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
  const bool database = kind_ == Kind::kDatabase;
  try {
    db_ = Connection::Open(temp_path_, SQLITE_OPEN_READWRITE);
    db_.Exec(database ? "PRAGMA application_id=0x4B484442; PRAGMA user_version=2"
                      : "PRAGMA application_id=0x4B484142; PRAGMA user_version=1");
    db_.Exec(
        "PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF; PRAGMA cache_size=-65536;"
        "PRAGMA temp.journal_mode=OFF; BEGIN");
    db_.Exec(database ? kDatabaseSchema : kAbbrevSchema);
    insert_record_ = Statement(db_, database ? "INSERT INTO record(id, tbl, data, defaults, next_id) "
                                               "VALUES(?1, ?2, ?4, ?5, ?6)"
                                             : "INSERT INTO record(id, tbl, name, data, defaults) "
                                               "VALUES(?1, ?2, ?3, ?4, ?5)");
    if (database) {
      insert_named_ = Statement(db_,
                                "INSERT INTO temp.staged(tbl, name, pos, data, next_id) "
                                "VALUES(?2, ?3, ?1, ?4, ?6)");
    }
  } catch (const HostError& e) {
    insert_record_ = Statement();
    insert_named_ = Statement();
    db_ = Connection();
    unlink(temp_path_.c_str());
    throw e.Within(path_);
  }
}

HostFileWriter::~HostFileWriter() {
  insert_record_ = Statement();
  insert_named_ = Statement();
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
}

void HostFileWriter::AddRecord(uint16_t table, const RecordBuilder& record,
                               std::optional<uint32_t> defaults) {
  int32_t position = ++counts_[table];
  int64_t& next_id = next_ids_.try_emplace(table, 1).first->second;
  int64_t id = StoredNumber(record.Get(table, kRecordIdField), 4);
  if (id >= next_id) next_id = id + 1;
  const bool named = kind_ == Kind::kDatabase && HasNameIndex(table);
  Statement& insert = named ? insert_named_ : insert_record_;
  insert.Bind(1, named ? position : RecordRowId(table, position)).Bind(2, table);
  insert.BindBlob(3, kind_ == Kind::kDatabase ? NameOf(table, record) : std::string_view());
  insert.BindBlob(4, record.Encode());
  if (defaults) insert.Bind(5, *defaults);
  insert.Bind(6, next_id);
  insert.Step();
  insert.Reset();
}

void HostFileWriter::Finish() {
  try {
    if (kind_ == Kind::kDatabase) {
      insert_named_ = Statement();
      db_.Exec(
          "INSERT INTO named(tbl, name, pos, data, next_id)"
          " SELECT tbl, name, pos, data, next_id FROM temp.staged ORDER BY tbl, name, pos;"
          "DROP TABLE temp.staged;");
      db_.Exec(kPositionIndex);
    }
    db_.Exec("COMMIT");
    db_.Exec(kind_ == Kind::kDatabase ? "PRAGMA journal_mode=WAL" : "PRAGMA journal_mode=DELETE");
    insert_record_ = Statement();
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
