#include "hostdb/api_manager.h"

#include <cstring>
#include <utility>
#include <vector>

#include "hostdb/host_ids.h"

namespace korvel::hostdb {

namespace {

constexpr int32_t kNetworkListSize = 1024;
constexpr uint16_t kTermSize = 50;
constexpr size_t kPathBufferSize = kMaxDatabasePath + 1;

}  // namespace

// ---- creation and tear-down

TAPIDatabaseMgrC::TAPIDatabaseMgrC(HostContext context, const AccessKey& key)
    : context_(std::move(context)) {
  if (context_.api == nullptr) throw Error("the host database manager needs an API table");
  Initialise(key);
}

TAPIDatabaseMgrC::TAPIDatabaseMgrC(HostLibrary library, HostContext context, const AccessKey& key)
    : library_(std::move(library)), context_(std::move(context)) {
  context_.api = &library_->api();
  Initialise(key);
}

std::unique_ptr<TAPIDatabaseMgrC> TAPIDatabaseMgrC::CreateFromSettings(
    const platform::Settings& settings, platform::RegionalFormats regional,
    std::function<void()> bring_to_front, bool write_error_file) {
  AccessKey key = settings.AccessKey();
  HostContext context;
  FindErrorFile(context);
  context.write_error_file = write_error_file;
  context.regional = std::move(regional);
  context.bring_to_front = std::move(bring_to_front);
  return std::make_unique<TAPIDatabaseMgrC>(HostLibrary::LoadFromSettings(settings),
                                            std::move(context), key);
}

void TAPIDatabaseMgrC::Initialise(const AccessKey& key) {
  const HostApi& api = *context_.api;
  try {
    api.DB_APIInitialize();
    CheckAPIError(context_);
    api.DB_SetAccessLevel(key[0], key[1], key[2], key[3]);
    try {
      CheckAPIError(context_);
    } catch (const EHostApiError& e) {
      // The host knows nothing of where the key came from: say which
      // setting holds it, never its value.
      throw EHostApiError(e.code(), e.system_id(),
                          std::string(e.what()) +
                              "\n(the host refused the access key: the setting KORVEL_ACCESS_KEY, "
                              "from korvel.conf beside korvel, the system-wide korvel.conf or "
                              "the environment)");
    }
    network_databases_entry_ = api.DB_GetNetworkDatabases;
    tables_ = std::make_unique<lists::tObjListC>(false, true);
  } catch (...) {
    // The API was initialised (or tried to be): it is disposed of before
    // the error reaches the caller, as the destructor would.
    TearDown();
    throw;
  }
}

TAPIDatabaseMgrC::~TAPIDatabaseMgrC() { TearDown(); }

void TAPIDatabaseMgrC::TearDown() noexcept {
  const HostApi& api = *context_.api;
  if (database_ != 0) {
    api.DB_CloseDatabase(database_);
    database_ = 0;
  }
  // The list frees the tables still open, the last first; each releases
  // its host table.
  tables_.reset();
  api.DB_APIDispose();
}

// ---- databases

bool TAPIDatabaseMgrC::OpenDatabase(const std::string& path, bool for_reading) {
  // The host takes the path in a fixed buffer. A longer path, or one with a
  // zero byte inside, would reach the host shortened and name another file.
  if (path.size() > kMaxDatabasePath) {
    throw Error("the database path is too long for the host (" + std::to_string(path.size()) +
                " bytes, at most " + std::to_string(kMaxDatabasePath) + "): " + path);
  }
  if (path.find('\0') != std::string::npos) {
    throw Error("the database path holds a zero byte");
  }
  const HostApi& api = *context_.api;
  if (database_ != 0) {
    api.DB_CloseDatabase(database_);
    database_ = 0;
    CheckAPIError(context_);
  }
  DatabasePath = path;
  database_ = api.DB_GetDatabase(IsRemote ? DB_KIND_REMOTE : DB_KIND_LOCAL);
  CheckAPIError(context_);
  char buffer[kPathBufferSize] = {};
  std::memcpy(buffer, path.data(), path.size());
  if (context_.bring_to_front) context_.bring_to_front();
  // The third argument has no meaning a normal run relies on; 0 is passed.
  DB_BOOL opened = api.DB_OpenDatabase(database_, buffer, for_reading ? DB_OPEN_READ_ONLY : 0);
  CheckAPIError(context_);
  return opened != 0;
}

bool TAPIDatabaseMgrC::CloseDatabase() {
  bool result = true;
  if (database_ != 0) result = context_.api->DB_CloseDatabase(database_) != 0;
  database_ = 0;
  CheckAPIError(context_);
  return result;
}

int32_t TAPIDatabaseMgrC::GetNetworkDatabases(char* buffer, int32_t size) {
  if (network_databases_entry_ == nullptr) throw Error("API_GetNetworkDatabases not available");
  return network_databases_entry_(buffer, size);
}

std::string TAPIDatabaseMgrC::NetworkDatabaseList() noexcept {
  try {
    std::vector<char> buffer(kNetworkListSize, '\0');
    GetNetworkDatabases(buffer.data(), kNetworkListSize);
    return std::string(buffer.data(), strnlen(buffer.data(), buffer.size()));
  } catch (...) {
    return {};
  }
}

// ---- tables

TAPITableC* TAPIDatabaseMgrC::OpenTable(uint16_t table_id) {
  auto table = std::make_unique<TAPITableC>(context_, database_, table_id);
  int32_t index = tables_->Add(table.get());
  if (index < 0) {
    // The list could not grow: the table is released here rather than
    // handed out unowned.
    throw Error("cannot keep table " + std::to_string(table_id) + " open: the table list is full");
  }
  table.release();  // the list owns it now
  auto* result = static_cast<TAPITableC*>(tables_->GetItem(index));
  if (table_id >= kFirstNameIndexedTable && table_id <= kLastNameIndexedTable) {
    context_.api->DB_HostNameIndexAndRange(result->Handle(), kIndexByNickname,
                                            kRangeAllRecords);
    CheckAPIError(context_);
  }
  return result;
}

void TAPIDatabaseMgrC::ReleaseTable(TAPITableC*& table) {
  tables_->Delete(tables_->IndexOf(table));
  table = nullptr;
}

// ---- database-wide questions

int32_t TAPIDatabaseMgrC::DatabaseUniqueID() {
  return context_.api->DB_GetDatabaseUniqueID(database_);
}

int32_t TAPIDatabaseMgrC::CheckedDatabaseUniqueID() {
  const int32_t id = context_.api->DB_GetDatabaseUniqueID(database_);
  CheckAPIError(context_);
  return id;
}

std::string TAPIDatabaseMgrC::GetTerminology(uint16_t term_id, bool plural) {
  char buffer[kTermSize] = {};
  context_.api->DB_HostTerminology(database_, term_id, plural ? 1 : 0, buffer, kTermSize);
  CheckAPIError(context_);
  return std::string(buffer, strnlen(buffer, kTermSize));
}

bool TAPIDatabaseMgrC::TestSecurity(uint16_t first_id, uint16_t second_id) {
  return context_.api->DB_HostTestSecurity(database_, first_id, second_id) != 0;
}

int32_t TAPIDatabaseMgrC::ApplySlipDefaults(TAPITableC* table, uint32_t flags) {
  if (table == nullptr) throw Error("slip defaults need an open table");
  return context_.api->DB_HostApplySlipDefaults(table->Handle(), flags);
}

}  // namespace korvel::hostdb
