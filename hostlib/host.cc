/*
 * Carries out the Host members that are not inline: settings and the flags of entries with fault
 * rules, the pending error, start-up and access, the network list, and the maps from handles to
 * databases and tables. Initialize must succeed before SetAccessLevel, and RequireAccess, which
 * NetworkList and NewDatabase call, needs both. Tables share ownership of their database, and
 * FindTable, ReleaseTable and Dispose keep the cache of the last table found in step with tables_.
 */
#include "hostlib/host.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "hostdb/hostdbdcl.h"
#include "hostlib/host_files.h"

namespace korvel::hostlib {

Host Host::instance_;

// Rebuilds has_faults_ from scratch, so an entry whose rule is gone loses its flag; calls_ is left
// alone, so rule call numbers keep counting from the start of the process.
void Host::LoadSettings() {
  settings_ = LoadHostSettings(LibraryFolder());
  settings_loaded_ = true;
  has_faults_.fill(false);
  for (const FaultRule& rule : settings_.faults) has_faults_[static_cast<int>(rule.entry)] = true;
}

const HostSettings& Host::settings() {
  if (!settings_loaded_) LoadSettings();
  return settings_;
}

void Host::SetError(const HostError& e) {
  error_pending_ = true;
  error_code_ = static_cast<int16_t>(e.code());
  system_id_ = static_cast<int16_t>(e.system_id());
  message_ = e.what();
}

// The first rule naming both the entry and this call number wins; counts start at 1 because
// CountCall increments before asking, so a rule with call 3 fails the third call of its entry.
std::optional<int16_t> Host::InjectedFault(Entry entry, uint64_t call) const {
  for (const FaultRule& rule : settings_.faults) {
    if (rule.entry == entry && rule.call == call) return rule.code;
  }
  return std::nullopt;
}

// Both flags drop before the settings are checked, so a repeated DB_APIInitialize takes back an
// earlier grant and a failing one leaves the library uninitialised.
void Host::Initialize() {
  access_ = false;
  initialized_ = false;
  if (!settings_.problem.empty()) throw HostError(ErrorCode::kSettings, settings_.problem);
  initialized_ = true;
}

void Host::SetAccessLevel(const AccessKey& key) {
  if (!initialized_) {
    throw HostError(ErrorCode::kNotInitialized, "the host API is not initialised");
  }
  access_ = false;
  const auto& expected = settings().access_key;
  if (!expected) {
    throw HostError(ErrorCode::kAccessDenied,
                    "access denied: the host library has no access key configured "
                    "(HOSTDB_ACCESS_KEY)");
  }
  // Compares every word, whatever the first difference.
  uint32_t difference = 0;
  for (size_t i = 0; i < key.size(); ++i) difference |= key[i] ^ (*expected)[i];
  if (difference != 0) throw HostError(ErrorCode::kAccessDenied, "access denied");
  access_ = true;
}

// The table cache goes before the tables it points into, and the tables before the databases are
// closed; the handle counters are not reset, so later handles do not repeat earlier ones.
void Host::Dispose() noexcept {
  last_table_ = nullptr;
  tables_.clear();
  for (auto& [handle, db] : databases_) db->Close();
  databases_.clear();
  initialized_ = false;
  access_ = false;
}

void Host::RequireAccess() const {
  if (!initialized_) {
    throw HostError(ErrorCode::kNotInitialized, "the host API is not initialised");
  }
  if (!access_) {
    throw HostError(ErrorCode::kAccessDenied, "access denied: no access key has been given");
  }
}

std::string Host::NetworkList() {
  RequireAccess();
  const std::string& path = settings().network_list;
  if (path.empty()) return {};
  std::string content;
  FILE* f = OpenFile(path, "rb");
  // Saved at once, while errno still holds the reason the open failed.
  int err = errno;
  if (f != nullptr) {
    char chunk[4096];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) content.append(chunk, n);
    err = std::ferror(f) ? (errno != 0 ? errno : EIO) : 0;
    std::fclose(f);
    if (err == 0) return content;
  }
  throw HostError(ErrorCode::kStorage,
                  "cannot read the network database list " + path + ": " + std::strerror(err), err);
}

uint32_t Host::NewDatabase(int32_t kind) {
  RequireAccess();
  if (kind != DB_KIND_LOCAL && kind != DB_KIND_REMOTE) {
    throw HostError(ErrorCode::kBadArgument, "no database kind " + std::to_string(kind));
  }
  uint32_t handle = next_db_handle_++;
  databases_[handle] = std::make_shared<Database>();
  return handle;
}

Database& Host::DatabaseObject(uint32_t handle) {
  auto it = databases_.find(handle);
  if (it == databases_.end()) {
    throw HostError(ErrorCode::kBadHandle, "no database handle " + std::to_string(handle));
  }
  return *it->second;
}

Database& Host::OpenDatabase(uint32_t handle) {
  Database& db = DatabaseObject(handle);
  if (!db.is_open()) {
    throw HostError(ErrorCode::kBadHandle,
                    "database handle " + std::to_string(handle) + " has no open database");
  }
  return db;
}

void Host::CloseDatabase(uint32_t handle) {
  DatabaseObject(handle).Close();
  // Tables opened on this handle still own the closed object, so FindTable finds it closed rather
  // than dangling.
  databases_.erase(handle);
}

uint32_t Host::NewTable(uint32_t db_handle, uint16_t table_id) {
  // Called only for its check: it throws before any table is made.
  OpenDatabase(db_handle);
  auto table = std::make_unique<Table>(databases_[db_handle], table_id);
  uint32_t handle = next_table_handle_++;
  tables_[handle] = std::move(table);
  return handle;
}

Table& Host::FindTable(uint32_t handle) {
  Table* table = last_table_;
  if (table == nullptr || handle != last_handle_) {
    auto it = tables_.find(handle);
    if (it == tables_.end()) {
      throw HostError(ErrorCode::kBadHandle, "no table handle " + std::to_string(handle));
    }
    table = it->second.get();
    last_handle_ = handle;
    last_table_ = table;
  }
  if (!table->database()->is_open()) {
    throw HostError(ErrorCode::kBadHandle,
                    "the database of table handle " + std::to_string(handle) + " is closed");
  }
  return *table;
}

void Host::ReleaseTable(uint32_t handle) {
  // The cached pointer is dropped first so it cannot outlive the table erased below.
  if (handle == last_handle_) last_table_ = nullptr;
  if (tables_.erase(handle) == 0) {
    throw HostError(ErrorCode::kBadHandle, "no table handle " + std::to_string(handle));
  }
}

}  // namespace korvel::hostlib
