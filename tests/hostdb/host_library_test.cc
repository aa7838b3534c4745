/*
 * Loads the stub host library in the three builds named by the STUB_HOSTLIB_* paths and checks the
 * entry table HostLibrary fills. Every required entry is found, the network list entry may be
 * absent, and a missing file or a missing required entry each gives one EHostLibraryError naming
 * the cause.
 */
#include "hostdb/host_library.h"

#include <gtest/gtest.h>

#include <string>


namespace korvel::hostdb {
namespace {

TEST(HostLibraryTest, LoadsEveryEntryByName) {
  HostLibrary library = HostLibrary::Load(STUB_HOSTLIB_FULL);
  const HostApi* table = &library.api();
// Expands once for each required entry name, so the checks follow the list of required entries.
#define KORVEL_EXPECT_ENTRY(name) EXPECT_NE(table->name, nullptr) << #name;
  KORVEL_HOST_API_REQUIRED_ENTRIES(KORVEL_EXPECT_ENTRY)
#undef KORVEL_EXPECT_ENTRY
  EXPECT_NE(table->DB_GetNetworkDatabases, nullptr);
  // The stub always answers 120.
  EXPECT_EQ(table->DB_HostGetAPIVersion(), 120u);

  // The table stays where it was when the library moves.
  HostLibrary moved = std::move(library);
  EXPECT_EQ(&moved.api(), table);
  // The stub returns the kind as the handle, so 10 goes in and 10 comes out through the moved
  // table.
  EXPECT_EQ(moved.api().DB_GetDatabase(10), 10u);
}

TEST(HostLibraryTest, TheListEntryIsOptional) {
  HostLibrary library = HostLibrary::Load(STUB_HOSTLIB_NONETWORK);
  EXPECT_EQ(library.api().DB_GetNetworkDatabases, nullptr);
  EXPECT_NE(library.api().DB_ErrMsg, nullptr);
}

TEST(HostLibraryTest, MissingLibraryOrEntryIsOneClearError) {
  const std::string missing_entry =
      std::string("the host library ") + STUB_HOSTLIB_NOGETTABLE + " has no entry DB_GetTable";
  try {
    HostLibrary::Load(STUB_HOSTLIB_NOGETTABLE);
    ADD_FAILURE() << "no error";
  } catch (const EHostLibraryError& e) {
    EXPECT_EQ(e.what(), missing_entry);
  }
  try {
    HostLibrary::Load("/nonexistent/libhostdb32.so");
    ADD_FAILURE() << "no error";
  } catch (const EHostLibraryError& e) {
    // Only the start is fixed; the loader's own reason follows the last colon.
    EXPECT_EQ(std::string(e.what()).rfind(
                  "the host library: cannot load /nonexistent/libhostdb32.so: ", 0),
              0u)
        << e.what();
  }
}

}  // namespace
}  // namespace korvel::hostdb
