// An in-process stand-in for the host library's entry points: plain functions
// that record every call (but the error queries) into a log, answer from a
// small scripted state, and leave an error pending on demand.
#ifndef KORVEL_TESTS_HOSTDB_FAKE_HOST_H_
#define KORVEL_TESTS_HOSTDB_FAKE_HOST_H_

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "hostdb/api_table.h"
#include "hostdb/hostdbdcl.h"
#include "tests/support/sandbox.h"

namespace korvel::hostdb::fake {

struct Field {
  int32_t type = 0;
  uint16_t size = 0;
  std::string bytes;  // the stored raw value
};

struct Failure {
  int16_t code = 1;
  int16_t system_id = 0;
  std::string message = "injected failure";
};

struct State {
  std::vector<std::string> log;            // "DB_GetTable(1,22)", ...
  std::map<std::string, Failure> failing;  // entry name -> error left pending by each call
  int16_t pending_code = 0;
  int16_t pending_system_id = 0;
  std::string pending_message;
  int error_checks = 0;                    // calls of DB_ErrCode

  uint32_t api_version = 120;
  DB_HANDLE next_database = 1;
  TBL_HANDLE next_table = 100;
  DB_BOOL open_result = 1;
  DB_BOOL before_first_result = 1;
  int32_t position = 0;
  int32_t record_count = 0;
  std::map<std::pair<uint16_t, uint16_t>, Field> fields;
  std::string last_opened_path;
  std::string last_written;                // bytes given to the last DB_SetField
  std::string terminology = "Client";
  std::string network_list;
  bool network_fills_buffer = false;       // write size bytes and no zero
};

// The state the fake entries use; Reset() gives a fresh one.
State& state();
void Reset();

// Every entry; DB_GetNetworkDatabases only when with_network_list.
HostApi Api(bool with_network_list = true);

// Little-endian bytes of a 32-bit value.
std::string Bytes32(int32_t value);

// A test with a fresh fake and a context whose error file lies in a
// temporary folder.
class FakeHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Reset();
    api_ = Api();
    context_.api = &api_;
    context_.error_file = dir_.File("error.txt");
  }
  const std::vector<std::string>& log() const { return state().log; }
  bool Logged(const std::string& prefix) const;

  test::TempDir dir_;
  HostApi api_;
  HostContext context_;
};

}  // namespace korvel::hostdb::fake

#endif  // KORVEL_TESTS_HOSTDB_FAKE_HOST_H_
