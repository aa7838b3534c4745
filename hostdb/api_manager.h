// TAPIDatabaseMgrC: the single gateway to the host database during a run. It
// initialises the host API with the access key, holds one database at a
// time, hands out TAPITableC objects and keeps them until they are released,
// and answers database-wide questions.
//
// Ownership: the manager owns its tables (an owning tObjListC); callers
// borrow them from OpenTable and give them back with ReleaseTable, never
// freeing them themselves. The manager is neither copied nor moved: its
// tables point at its context.
//
// Errors: host errors pass through CheckAPIError (error file written,
// EHostApiError thrown) in creation, OpenDatabase, CloseDatabase, OpenTable
// GetTerminology and CheckedDatabaseUniqueID. The destructor, ReleaseTable,
// DatabaseUniqueID, TestSecurity, ApplySlipDefaults and GetNetworkDatabases do not check.
#ifndef KORVEL_HOSTDB_API_MANAGER_H_
#define KORVEL_HOSTDB_API_MANAGER_H_

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "hostdb/api_table.h"
#include "hostdb/host_library.h"
#include "hostdb/hostdbdcl.h"
#include "lists/obj_list.h"
#include "platform/settings.h"

namespace korvel::hostdb {

// The four 32-bit words of the API access key, in the order DB_SetAccessLevel
// takes them.
using AccessKey = std::array<uint32_t, 4>;

// The longest database path the host accepts, in bytes (its path buffer
// holds 255 bytes with the terminating zero).
inline constexpr size_t kMaxDatabasePath = 254;

class TAPIDatabaseMgrC {
 public:
  // Creates the manager over an entry-point table that the caller keeps
  // alive (context.api, which must be set): DB_APIInitialize, check,
  // DB_SetAccessLevel(key[0], key[1], key[2], key[3]), check; takes the
  // optional DB_GetNetworkDatabases from the table; an empty owning table
  // list; no database; IsRemote false. When a step throws, DB_APIDispose is
  // called before the error reaches the caller.
  TAPIDatabaseMgrC(HostContext context, const AccessKey& key);

  // The same, over a loaded host library that the manager takes over and
  // keeps loaded for its whole life; context.api is set to library.api().
  TAPIDatabaseMgrC(HostLibrary library, HostContext context, const AccessKey& key);

  // What the sync layer does: loads the library of the settings
  // (HostLibrary::LoadFromSettings), reads the access key
  // (Settings::AccessKey), and creates the manager with the default error
  // file, the run's regional formats (read once, by the caller) and the
  // given callback. Throws EHostLibraryError, korvel::Error (key) or
  // EHostApiError. Without `write_error_file` no error.txt is ever written:
  // a host error's report stands in its message alone (a dry run).
  static std::unique_ptr<TAPIDatabaseMgrC> CreateFromSettings(
      const platform::Settings& settings, platform::RegionalFormats regional,
      std::function<void()> bring_to_front, bool write_error_file = true);

  // Tear-down: closes a held database (DB_CloseDatabase, no check), frees the
  // tables still listed, the last first (each DB_ReleaseTable), then
  // DB_APIDispose. Never throws.
  ~TAPIDatabaseMgrC();

  TAPIDatabaseMgrC(const TAPIDatabaseMgrC&) = delete;
  TAPIDatabaseMgrC& operator=(const TAPIDatabaseMgrC&) = delete;

  // Opens the database at path. First refuses, with korvel::Error and
  // nothing changed, a path of kMaxDatabasePath + 1 bytes or more or one
  // holding a zero byte (the host would open another file). Then: closes a
  // held database (then checks); DatabasePath becomes path; Database becomes
  // DB_GetDatabase(remote or local by IsRemote) (then checks); calls
  // bring_to_front; answers DB_OpenDatabase (then checks). On false,
  // Database keeps its handle until CloseDatabase, OpenDatabase or the
  // tear-down. Tables are left as they are. `for_reading` asks the host for
  // the file for reading alone (DB_OPEN_READ_ONLY, which the stand-in
  // honours); nothing can then be saved.
  bool OpenDatabase(const std::string& path, bool for_reading = false);

  // Closes the held database (true when none is held), Database becomes 0,
  // then CheckAPIError in either case.
  bool CloseDatabase();

  // Calls DB_GetNetworkDatabases(buffer, size) and answers its result; no
  // check. Throws korvel::Error "API_GetNetworkDatabases not available" when
  // the library has no such entry.
  int32_t GetNetworkDatabases(char* buffer, int32_t size);

  // The host's network database list (1024 bytes at most, up to the first
  // zero byte); the empty text on any failure. Never throws.
  std::string NetworkDatabaseList() noexcept;

  // Opens table_id of the held database, keeps it in Tables and lends it to
  // the caller. Tables 21 to 25 are put in name order
  // (DB_HostNameIndexAndRange(tbl, 4, 1), then checked; when that throws the
  // table stays listed until the tear-down). A failure to open lists
  // nothing. Never returns null.
  TAPITableC* OpenTable(uint16_t table_id);

  // Frees a table from Tables (its host table is released) and sets the
  // reference to null. A table not in Tables, null included, raises
  // lists::EListError and leaves the reference as it was.
  void ReleaseTable(TAPITableC*& table);

  int32_t DatabaseUniqueID();
  // The same, with the host's error checked: the import keys what it stores
  // by the id, and a wrong one would mix databases up.
  int32_t CheckedDatabaseUniqueID();

  // The host's word for term_id, singular or plural (50 bytes at most).
  std::string GetTerminology(uint16_t term_id, bool plural);

  // True when the current user may do what the pair of ids stands for.
  bool TestSecurity(uint16_t first_id, uint16_t second_id);

  // DB_HostApplySlipDefaults on the table's handle; the API's answer.
  int32_t ApplySlipDefaults(TAPITableC* table, uint32_t flags);

  // The held database handle, 0 when none is held.
  DB_HANDLE Database() const { return database_; }
  const lists::tObjListC& Tables() const { return *tables_; }

  // The path last given to OpenDatabase, kept whether or not it opened.
  std::string DatabasePath;
  // Set by the caller before OpenDatabase: ask for a remote database object.
  bool IsRemote = false;

 private:
  void Initialise(const AccessKey& key);
  void TearDown() noexcept;

  std::optional<HostLibrary> library_;  // destroyed last: the api lives in it
  HostContext context_;
  DB_HANDLE database_ = 0;
  DB_GetNetworkDatabases_fn network_databases_entry_ = nullptr;
  std::unique_ptr<lists::tObjListC> tables_;
};

}  // namespace korvel::hostdb

#endif  // KORVEL_HOSTDB_API_MANAGER_H_
