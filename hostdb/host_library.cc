/*
 * Loads the host database library by path and resolves each required entry by name into a
 * heap-allocated HostApi, throwing EHostLibraryError at the first missing entry. The optional
 * DB_GetNetworkDatabases may stay null. The open library and its table are then moved together
 * into a HostLibrary, which only Load constructs.
 */
#include "hostdb/host_library.h"

#include <utility>

#include "platform/files.h"

namespace korvel::hostdb {

HostLibrary::HostLibrary(platform::SharedLibrary library, std::unique_ptr<HostApi> api)
    : library_(std::move(library)), api_(std::move(api)) {}

HostLibrary HostLibrary::Load(const std::string& path) {
  platform::SharedLibrary library;
  try {
    // A loader failure is rethrown as EHostLibraryError, so callers catch one error type.
    library = platform::SharedLibrary::Open(path);
  } catch (const Error& e) {
    throw EHostLibraryError(std::string("the host library: ") + e.what());
  }
  // Kept on the heap so the table's address stays the same when the HostLibrary is moved.
  auto api = std::make_unique<HostApi>();
  // The symbol's address is converted to the entry's type; POSIX promises
  // that a function's address survives the trip through void*.
#define KORVEL_RESOLVE_ENTRY(name)                                                      \
  api->name = reinterpret_cast<name##_fn>(library.Symbol(#name));                      \
  if (api->name == nullptr) {                                                           \
    throw EHostLibraryError("the host library " + path + " has no entry " + std::string(#name)); \
  }
  // A throw here destroys the local library and table, so nothing stays loaded.
  KORVEL_HOST_API_REQUIRED_ENTRIES(KORVEL_RESOLVE_ENTRY)
#undef KORVEL_RESOLVE_ENTRY
  api->DB_GetNetworkDatabases =
      reinterpret_cast<DB_GetNetworkDatabases_fn>(library.Symbol("DB_GetNetworkDatabases"));
  return HostLibrary(std::move(library), std::move(api));
}

HostLibrary HostLibrary::LoadFromSettings(const platform::Settings& settings) {
  return Load(settings.HostLibrary());
}

}  // namespace korvel::hostdb
