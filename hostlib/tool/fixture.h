// The fixture: a JSON description of a host database, read by
// `korvel-hostdb create` and `korvel-hostdb abbrev`. Every key is optional:
//
//   "uniqueId": 12345,                        int32 (none: a random one)
//   "moneyDecimals": 2,                       0 to 65535 (2)
//   "terminology": {"0": ["User", "Users"]},  term id -> [singular, plural]
//   "security": [{"ids": [1004, 142], "allowed": false}],
//   "fields": [{"table": 30, "field": 322, "type": null},      removes a field
//              {"table": 31, "field": 114, "type": 21, "size": 4}],  adds or replaces
//   "records": {"22": [{"1": 7, "101": "ACME", "30:104": "Springfield"}]},
//   "abbreviations": [{"10": "hw", "12": "{\\rtf1 homework}"}]
//
// A record's key "F" is its own field F, "T:F" field F of its related table
// T; slips (table 60) may also give "defaults", the slip defaults flags.
// Texts are UTF-8 and are stored in the host code page; numbers are the raw
// stored integers; yes/no also takes true and false.
#ifndef KORVEL_HOSTLIB_TOOL_FIXTURE_H_
#define KORVEL_HOSTLIB_TOOL_FIXTURE_H_

#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "hostlib/record.h"
#include "hostlib/store.h"

namespace korvel::hostlib {

// An error of the admin tool; its message is shown as it is.
class ToolError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct FixtureRecord {
  RecordBuilder values;
  std::optional<uint32_t> defaults;
};

struct Fixture {
  HostInfo info;  // the default catalog changed by "fields"
  bool has_unique_id = false;
  std::map<uint16_t, std::vector<FixtureRecord>> records;
  std::vector<RecordBuilder> abbreviations;
};

// Reads and checks the fixture file. Throws ToolError with a message that
// starts with the file's path and says where the fixture is wrong: the line
// and column of a JSON syntax error, the key of a wrong setting, or the
// table, record and field of a wrong value.
Fixture ReadFixture(const std::string& path);

}  // namespace korvel::hostlib

#endif  // KORVEL_HOSTLIB_TOOL_FIXTURE_H_
