// The host database library, loaded by path, with its entry points resolved
// by name into a HostApi (hostdbdcl.h).
#ifndef KORVEL_HOSTDB_HOST_LIBRARY_H_
#define KORVEL_HOSTDB_HOST_LIBRARY_H_

#include <memory>
#include <string>

#include "hostdb/hostdbdcl.h"
#include "platform/error.h"
#include "platform/library.h"
#include "platform/settings.h"

namespace korvel::hostdb {

// The host library cannot be loaded or lacks a required entry.
class EHostLibraryError : public Error {
 public:
  using Error::Error;
};

class HostLibrary {
 public:
  // Loads the library at path and resolves every required entry; the
  // optional DB_GetNetworkDatabases stays null when the library lacks it.
  // Throws EHostLibraryError, with one of:
  //   "the host library: cannot load <path>: <loader's reason>"
  //   "the host library <path> has no entry <DB_name>"
  // Nothing stays loaded after a failure.
  static HostLibrary Load(const std::string& path);

  // Load of the settings' KORVEL_HOST_LIBRARY (Settings::HostLibrary).
  static HostLibrary LoadFromSettings(const platform::Settings& settings);

  // The filled table of entry points. It stays at the same address for the
  // life of the library, moves included, and its pointers stay valid as long
  // as the library lives: whoever calls through them keeps the library alive.
  const HostApi& api() const { return *api_; }
  const std::string& path() const { return library_.path(); }

  HostLibrary(HostLibrary&&) noexcept = default;
  HostLibrary& operator=(HostLibrary&&) noexcept = default;
  HostLibrary(const HostLibrary&) = delete;
  HostLibrary& operator=(const HostLibrary&) = delete;
  ~HostLibrary() = default;  // unloads the library

 private:
  HostLibrary(platform::SharedLibrary library, std::unique_ptr<HostApi> api);

  // Declared first so that the table goes before the library is unloaded.
  platform::SharedLibrary library_;
  std::unique_ptr<HostApi> api_;
};

}  // namespace korvel::hostdb

#endif  // KORVEL_HOSTDB_HOST_LIBRARY_H_
