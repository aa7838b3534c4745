// Settings of the host library: environment variables laid over a
// hostdb.conf of KEY=VALUE lines in the folder of the library file.
//
//   HOSTDB_ACCESS_KEY    four 32-bit words, comma-separated, decimal or 0x hex:
//                        the key DB_SetAccessLevel expects; none: every
//                        DB_SetAccessLevel fails
//   HOSTDB_API_VERSION   what DB_HostGetAPIVersion answers (120)
//   HOSTDB_NETWORK_LIST  the file whose content DB_GetNetworkDatabases answers
//                        (none: an empty list)
//   HOSTDB_FAIL          fault injection: comma-separated ENTRY:N or
//                        ENTRY:N:CODE; the N-th call of that entry in the
//                        process does nothing and leaves CODE (1) pending
#ifndef KORVEL_HOSTLIB_HOST_SETTINGS_H_
#define KORVEL_HOSTLIB_HOST_SETTINGS_H_

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "hostdb/hostdbdcl.h"

namespace korvel::hostlib {

// Every DB_ entry, in the API's order.
enum class Entry : int {
#define KORVEL_HOSTLIB_ENTRY(name) name,
  KORVEL_HOST_API_REQUIRED_ENTRIES(KORVEL_HOSTLIB_ENTRY)
#undef KORVEL_HOSTLIB_ENTRY
      DB_GetNetworkDatabases,
  kCount
};
inline constexpr int kEntryCount = static_cast<int>(Entry::kCount);

const char* EntryName(Entry entry);

struct FaultRule {
  Entry entry;
  uint64_t call;  // counted from 1 in the process
  int16_t code;
};

using AccessKey = std::array<uint32_t, 4>;

struct HostSettings {
  std::optional<AccessKey> access_key;
  uint32_t api_version = 120;
  std::string network_list;  // a path; empty: no list
  std::vector<FaultRule> faults;
  // The first malformed line or setting, as a message; empty when none.
  // A malformed setting keeps its default.
  std::string problem;
};

// Reads `folder` + "hostdb.conf" (a missing file or an empty folder is
// fine) and the process environment; an environment variable wins over the file's line.
HostSettings LoadHostSettings(const std::string& folder);

// The folder of the file this code was loaded from, ending with '/'; empty
// when it cannot be found.
std::string LibraryFolder();

}  // namespace korvel::hostlib

#endif  // KORVEL_HOSTLIB_HOST_SETTINGS_H_
