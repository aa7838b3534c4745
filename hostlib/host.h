// The state of the host library in a process: settings, access, database
// and table handles, the pending error and the call counts of fault
// injection. The DB_ entries (entries.cc) are thin shells over Host; they
// are meant to be called from one thread at a time.
#ifndef KORVEL_HOSTLIB_HOST_H_
#define KORVEL_HOSTLIB_HOST_H_

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "hostlib/database.h"
#include "hostlib/host_error.h"
#include "hostlib/host_settings.h"

namespace korvel::hostlib {

class Host {
 public:
  // Inline: every entry asks for it, DB_ErrCode once a field read. A
  // static of the library (host.cc), so that asking costs no test of a
  // guard; destroyed when the library is unloaded, closing what is still
  // open.
  static Host& Get() { return instance_; }

  // Settings: read at every DB_APIInitialize, and at the first entry of the
  // process when that comes earlier.
  void LoadSettings();
  const HostSettings& settings();

  // The pending error. Every entry clears it first; most find none.
  void ClearError() {
    if (!error_pending_) return;
    error_code_ = 0;
    system_id_ = 0;
    message_.clear();
    error_pending_ = false;
  }
  void SetError(const HostError& e);
  int16_t error_code() const { return error_code_; }
  int16_t system_id() const { return system_id_; }
  const std::string& message() const { return message_; }

  // Counts a call of the entry; returns the error code when fault injection
  // makes this call fail. Every entry calls it: without HOSTDB_FAIL rules
  // for the entry it is one increment and one test.
  std::optional<int16_t> CountCall(Entry entry) {
    int i = static_cast<int>(entry);
    uint64_t call = ++calls_[i];
    if (!settings_loaded_) LoadSettings();
    if (!has_faults_[i]) return std::nullopt;
    return InjectedFault(entry, call);
  }

  void Initialize();
  void SetAccessLevel(const AccessKey& key);
  void Dispose() noexcept;
  // Throws unless DB_APIInitialize ran and DB_SetAccessLevel granted access.
  void RequireAccess() const;

  // The content of the HOSTDB_NETWORK_LIST file; empty when it is not set.
  // Throws kStorage when the file cannot be read.
  std::string NetworkList();

  uint32_t NewDatabase(int32_t kind);
  // The database object of a handle, open or not. Throws kBadHandle.
  Database& DatabaseObject(uint32_t handle);
  // The open database of a handle. Throws kBadHandle.
  Database& OpenDatabase(uint32_t handle);
  // Closes and forgets the handle. Tables opened on it stay until released
  // but can do nothing more.
  void CloseDatabase(uint32_t handle);

  uint32_t NewTable(uint32_t db_handle, uint16_t table_id);
  // The table of a handle whose database is open. Throws kBadHandle.
  // Inline for the table found last: callers read field after field of it.
  Table& TableObject(uint32_t handle) {
    Table* table = last_table_;
    if (table != nullptr && handle == last_handle_ && table->database()->is_open()) {
      return *table;
    }
    return FindTable(handle);
  }
  void ReleaseTable(uint32_t handle);

  // The table of `handle` when a call of `entry` on it needs none of the
  // general way's work before its body: the settings are loaded, no fault
  // rule names the entry, the handle is the one found last and its
  // database is open. Null otherwise, and then the caller takes the general
  // way, which makes the same checks and reports what fails.
  Table* QuickTable(Entry entry, uint32_t handle) const {
    Table* table = last_table_;
    if (table == nullptr || handle != last_handle_ || !settings_loaded_ ||
        has_faults_[static_cast<int>(entry)] || !table->database()->is_open()) {
      return nullptr;
    }
    return table;
  }
  // What the general way does for every call, for a call that QuickTable
  // let through and that succeeded: the pending error cleared, the call
  // counted.
  void CountQuickCall(Entry entry) {
    ClearError();
    ++calls_[static_cast<int>(entry)];
  }

 private:
  Host() = default;
  std::optional<int16_t> InjectedFault(Entry entry, uint64_t call) const;
  // TableObject for a handle other than the last one, or whose database is
  // closed.
  Table& FindTable(uint32_t handle);

  static Host instance_;

  bool settings_loaded_ = false;
  HostSettings settings_;
  bool initialized_ = false;
  bool access_ = false;
  bool error_pending_ = false;  // set by SetError, until ClearError
  int16_t error_code_ = 0;
  int16_t system_id_ = 0;
  std::string message_;
  std::array<uint64_t, kEntryCount> calls_{};
  std::array<bool, kEntryCount> has_faults_{};  // an entry with a rule in settings_.faults
  uint32_t next_db_handle_ = 1;
  uint32_t next_table_handle_ = 0x10001;  // apart from database handles
  std::map<uint32_t, std::shared_ptr<Database>> databases_;
  std::map<uint32_t, std::unique_ptr<Table>> tables_;
  // The table TableObject found last: callers read field after field of
  // one table. last_table_ is null when no handle is cached.
  uint32_t last_handle_ = 0;
  Table* last_table_ = nullptr;
};

}  // namespace korvel::hostlib

#endif  // KORVEL_HOSTLIB_HOST_H_
