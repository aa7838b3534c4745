#include "hostlib/sqlite.h"

#include <utility>

namespace korvel::hostlib {

namespace {

// Extended result codes; and no mutex around every call on a connection,
// which one thread at a time uses (the host library is called so, and the
// admin tool has one thread): a lock and an unlock for each column read.
constexpr int kOpenFlags = SQLITE_OPEN_EXRESCODE | SQLITE_OPEN_NOMUTEX;

HostError StorageError(sqlite3* db, int rc) {
  std::string message = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
  int system_id = db != nullptr ? sqlite3_system_errno(db) : 0;
  return HostError(ErrorCode::kStorage, std::move(message), system_id);
}

}  // namespace

Connection Connection::Open(const std::string& path, int flags) {
  // SQLite here takes "file:..." names as URIs, which could switch the VFS
  // or open a memory database; a path that starts with "./" or "/" never is.
#ifdef _WIN32
  // On Windows a drive ("C:\...", "C:x") or a leading separator must stay in
  // front, so only a name that begins like a URI gets the ".\".
  std::string name = path.rfind("file:", 0) == 0 ? ".\\" + path : path;
#else
  std::string name = !path.empty() && path[0] == '/' ? path : "./" + path;
#endif
  Connection c;
  int rc = sqlite3_open_v2(name.c_str(), &c.db_, flags | kOpenFlags, nullptr);
  if (rc != SQLITE_OK) throw StorageError(c.db_, rc);
  sqlite3_busy_timeout(c.db_, 5000);
  return c;
}

Connection Connection::OpenMemory() {
  Connection c;
  int rc =
      sqlite3_open_v2(":memory:", &c.db_,
                      SQLITE_OPEN_READWRITE | SQLITE_OPEN_MEMORY | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc != SQLITE_OK) throw StorageError(c.db_, rc);
  return c;
}

Connection::~Connection() {
  if (db_ != nullptr) sqlite3_close_v2(db_);
}

Connection& Connection::operator=(Connection&& other) noexcept {
  if (this != &other) {
    if (db_ != nullptr) sqlite3_close_v2(db_);
    db_ = std::exchange(other.db_, nullptr);
  }
  return *this;
}

void Connection::Exec(const char* sql) const {
  int rc = sqlite3_exec(db_, sql, nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) throw StorageError(db_, rc);
}

void Connection::Fail() const { throw StorageError(db_, sqlite3_errcode(db_)); }

Statement::Statement(const Connection& connection, const char* sql) {
  int rc =
      sqlite3_prepare_v3(connection.get(), sql, -1, SQLITE_PREPARE_PERSISTENT, &stmt_, nullptr);
  if (rc != SQLITE_OK) throw StorageError(connection.get(), rc);
}

Statement::~Statement() { sqlite3_finalize(stmt_); }

Statement& Statement::operator=(Statement&& other) noexcept {
  if (this != &other) {
    sqlite3_finalize(stmt_);
    stmt_ = std::exchange(other.stmt_, nullptr);
  }
  return *this;
}

Statement& Statement::Bind(int index, int64_t value) {
  sqlite3_bind_int64(stmt_, index, value);
  return *this;
}

Statement& Statement::BindBlob(int index, std::string_view bytes) {
  // A zero-length blob still binds as a blob, not as NULL.
  sqlite3_bind_blob64(stmt_, index, bytes.empty() ? "" : bytes.data(), bytes.size(),
                      SQLITE_TRANSIENT);
  return *this;
}

Statement& Statement::BindText(int index, std::string_view text) {
  sqlite3_bind_text64(stmt_, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
  return *this;
}

Statement& Statement::BindNull(int index) {
  sqlite3_bind_null(stmt_, index);
  return *this;
}

bool Statement::Step() {
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  HostError error = StorageError(sqlite3_db_handle(stmt_), rc);
  sqlite3_reset(stmt_);
  throw error;
}

bool Statement::Insert() {
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_DONE) return true;
  if (rc == SQLITE_CONSTRAINT_PRIMARYKEY || rc == SQLITE_CONSTRAINT_UNIQUE) {
    sqlite3_reset(stmt_);
    return false;
  }
  if (rc == SQLITE_ROW) return true;  // an INSERT with RETURNING: the row is there
  HostError error = StorageError(sqlite3_db_handle(stmt_), rc);
  sqlite3_reset(stmt_);
  throw error;
}

void Statement::Reset() {
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
}

std::string_view Statement::Blob(int column) const {
  const void* p = sqlite3_column_blob(stmt_, column);
  int n = sqlite3_column_bytes(stmt_, column);
  return p == nullptr ? std::string_view() : std::string_view(static_cast<const char*>(p), n);
}

}  // namespace korvel::hostlib
