// A private copy of the host library for one test: the library file copied
// into a folder of its own with the test's hostdb.conf beside it, loaded
// as a shared library, its entries resolved into a HostApi. Every copy has its own
// state (handles, pending error, fault injection counts) and reads its own
// settings; the copy is unloaded when the object goes.
#ifndef KORVEL_TESTS_HOSTLIB_HOST_COPY_H_
#define KORVEL_TESTS_HOSTLIB_HOST_COPY_H_

#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "hostdb/hostdbdcl.h"
#include "tests/support/sandbox.h"

namespace korvel::test {

// The key the tests' hostdb.conf holds.
inline constexpr uint32_t kTestKey[4] = {1, 2, 3, 0xFFFFFFFF};
inline constexpr char kTestConf[] = "HOSTDB_ACCESS_KEY=1, 2, 3, 0xFFFFFFFF\n";

class HostCopy {
 public:
  // conf: the content of hostdb.conf beside the copy; none: no file.
  explicit HostCopy(std::optional<std::string> conf = std::string(kTestConf),
                    const std::string& library = kHostLibrary) {
    CopyFile(BinDir() + library, dir_.File(library));
    if (conf) WriteFile(dir_.File("hostdb.conf"), *conf);
    handle_ = LoadLibraryFile(dir_.File(library));
#define KORVEL_TEST_RESOLVE(name) \
  api_.name = reinterpret_cast<name##_fn>(LibraryEntry(handle_, #name));
    KORVEL_HOST_API_REQUIRED_ENTRIES(KORVEL_TEST_RESOLVE)
    KORVEL_TEST_RESOLVE(DB_GetNetworkDatabases)
#undef KORVEL_TEST_RESOLVE
  }
  ~HostCopy() { UnloadLibrary(handle_); }
  HostCopy(const HostCopy&) = delete;
  HostCopy& operator=(const HostCopy&) = delete;

  const hostdb::HostApi& api() const { return api_; }
  const hostdb::HostApi* operator->() const { return &api_; }

  // The pending error as "CODE: message", or "" when there is none.
  std::string Error() const {
    int16_t system_id = 0;
    int16_t code = api_.DB_ErrCode(&system_id);
    if (code == 0) return "";
    char message[1000];
    api_.DB_ErrMsg(message, sizeof message);
    return std::to_string(code) + ": " + message;
  }

  // DB_APIInitialize and DB_SetAccessLevel with the test key.
  void Start() const {
    api_.DB_APIInitialize();
    ASSERT_EQ(Error(), "");
    api_.DB_SetAccessLevel(kTestKey[0], kTestKey[1], kTestKey[2], kTestKey[3]);
    ASSERT_EQ(Error(), "");
  }

  // Start(), then a database object opened on path.
  DB_HANDLE Open(const std::string& path) const {
    Start();
    DB_HANDLE db = api_.DB_GetDatabase(DB_KIND_LOCAL);
    EXPECT_EQ(api_.DB_OpenDatabase(db, path.c_str(), 0), 1) << path << " " << Error();
    return db;
  }

 private:
  TempDir dir_;
  void* handle_ = nullptr;
  hostdb::HostApi api_;
};

// Runs `korvel-hostdb args...` and returns its result.
inline RunResult HostTool(const std::vector<std::string>& args) {
  return Run(BinDir() + "korvel-hostdb", args);
}

// A new database at dir/name made from the fixture text by korvel-hostdb.
inline std::string MakeDatabase(const TempDir& dir, const std::string& fixture,
                                const std::string& name = "host.db") {
  WriteFile(dir.File(name + ".json"), fixture);
  RunResult r = HostTool({"create", dir.File(name), dir.File(name + ".json")});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  return dir.File(name);
}

}  // namespace korvel::test

#endif  // KORVEL_TESTS_HOSTLIB_HOST_COPY_H_
