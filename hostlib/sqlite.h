// Move-only owners of an SQLite connection and a prepared statement. Every
// failure is thrown as HostError(kStorage) with SQLite's message and the
// system's errno where SQLite saw one. Values reach SQL only through bound
// parameters.
#ifndef KORVEL_HOSTLIB_SQLITE_H_
#define KORVEL_HOSTLIB_SQLITE_H_

#include <sqlite3.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "hostlib/host_error.h"

namespace korvel::hostlib {

class Connection {
 public:
  Connection() = default;
  // Opens the file with SQLite's open flags (never as a URI: a relative path
  // is passed as "./path"). Throws HostError; nothing stays open then.
  static Connection Open(const std::string& path, int flags);
  // A private database in memory. Throws HostError.
  static Connection OpenMemory();
  ~Connection();  // closes; a failure to close is ignored
  Connection(Connection&& other) noexcept : db_(other.db_) { other.db_ = nullptr; }
  Connection& operator=(Connection&& other) noexcept;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  sqlite3* get() const { return db_; }
  // Runs SQL text that has no parameters. Throws HostError.
  void Exec(const char* sql) const;
  // Throws HostError for the connection's last error.
  [[noreturn]] void Fail() const;

 private:
  sqlite3* db_ = nullptr;
};

class Statement {
 public:
  Statement() = default;
  // Prepares sql once for repeated use. Throws HostError.
  Statement(const Connection& connection, const char* sql);
  ~Statement();
  Statement(Statement&& other) noexcept : stmt_(other.stmt_) { other.stmt_ = nullptr; }
  Statement& operator=(Statement&& other) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  bool ready() const { return stmt_ != nullptr; }

  // Parameters count from 1. Text and blobs are copied by SQLite.
  Statement& Bind(int index, int64_t value);
  Statement& BindBlob(int index, std::string_view bytes);
  Statement& BindText(int index, std::string_view text);
  Statement& BindNull(int index);

  // Runs to the next row: true when there is one, false when done.
  // Throws HostError; the statement is reset then.
  bool Step();
  // Runs an INSERT: true when the row went in, false (and the statement
  // reset) when it would repeat the key of a row that is there (a PRIMARY
  // KEY or UNIQUE constraint). Throws HostError for any other failure.
  bool Insert();
  // Makes the statement ready to run again and clears its parameters.
  void Reset();

  int64_t Int(int column) const { return sqlite3_column_int64(stmt_, column); }
  bool IsNull(int column) const { return sqlite3_column_type(stmt_, column) == SQLITE_NULL; }
  // Valid until the next Step or Reset.
  std::string_view Blob(int column) const;

 private:
  sqlite3_stmt* stmt_ = nullptr;
};

// Resets a statement when the scope ends, so that no read stays open.
class ResetOnExit {
 public:
  explicit ResetOnExit(Statement& s) : s_(s) {}
  ~ResetOnExit() { s_.Reset(); }
  ResetOnExit(const ResetOnExit&) = delete;
  ResetOnExit& operator=(const ResetOnExit&) = delete;

 private:
  Statement& s_;
};

}  // namespace korvel::hostlib

#endif  // KORVEL_HOSTLIB_SQLITE_H_
