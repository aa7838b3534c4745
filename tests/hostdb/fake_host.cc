/*
 * Implements the fake host's entry points as C-linkage functions over one global State, and fills
 * a HostApi with them. Each entry first calls Enter, which clears the pending error, appends
 * "name(args)" to the log and then sets the error scripted for that name, so a failure stays
 * pending until the next entry. The error queries ErrCode and ErrMsg skip Enter: they read the
 * pending error without clearing it, and ErrCode only counts the check. Tests reach the state
 * through state(), start over with Reset() and take the entry table from Api().
 */
#include "tests/hostdb/fake_host.h"

#include <algorithm>
#include <cstring>

namespace korvel::hostdb::fake {

namespace {

// Shared by every entry and every test; Reset replaces it whole.
State g_state;

// The case with no arguments, giving log lines such as "DB_APIDispose()".
std::string Join() { return ""; }
template <typename T, typename... Rest>
std::string Join(T first, Rest... rest) {
  // Numbers joined by commas with no spaces: Join(1, 22) is "1,22", matching the log lines the
  // tests compare.
  std::string s = std::to_string(first);
  ((s += "," + std::to_string(rest)), ...);
  return s;
}

// Starts an entry as the host does: clears the pending error, records the
// call, and leaves the scripted failure of the entry pending.
template <typename... Args>
void Enter(const char* name, Args... args) {
  State& s = g_state;
  s.pending_code = 0;
  s.pending_system_id = 0;
  s.pending_message.clear();
  s.log.push_back(std::string(name) + "(" + Join(args...) + ")");
  // The failure is set after the clearing, so a scripted entry fails on every call and not just
  // the first.
  auto f = s.failing.find(name);
  if (f != s.failing.end()) {
    s.pending_code = f->second.code;
    s.pending_system_id = f->second.system_id;
    s.pending_message = f->second.message;
  }
}

void CopyText(const std::string& text, char* buffer, size_t size) {
  // The whole buffer is zeroed and at most size - 1 bytes are copied, so with a nonzero size the
  // text ends in a zero byte.
  std::memset(buffer, 0, size);
  std::memcpy(buffer, text.data(), std::min(text.size(), size - 1));
}

extern "C" {
void APIInitialize() { Enter("DB_APIInitialize"); }
void SetAccessLevel(uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
  Enter("DB_SetAccessLevel", a, b, c, d);
}
void APIDispose() { Enter("DB_APIDispose"); }
DB_HANDLE GetDatabase(int32_t kind) {
  Enter("DB_GetDatabase", kind);
  // Database handles are handed out as 1, 2, and so on.
  return g_state.next_database++;
}
DB_BOOL OpenDatabase(DB_HANDLE db, const char* path, uint32_t reserved) {
  Enter("DB_OpenDatabase", db, reserved);
  // The path goes to last_opened_path and not into the log, so log lines hold only numbers.
  g_state.last_opened_path = path;
  return g_state.open_result;
}
DB_BOOL CloseDatabase(DB_HANDLE db) {
  Enter("DB_CloseDatabase", db);
  return 1;
}
int32_t GetDatabaseUniqueID(DB_HANDLE db) {
  Enter("DB_GetDatabaseUniqueID", db);
  return 4711;
}
uint32_t HostGetAPIVersion() {
  Enter("DB_HostGetAPIVersion");
  return g_state.api_version;
}
TBL_HANDLE GetTable(DB_HANDLE db, uint16_t table) {
  Enter("DB_GetTable", db, table);
  // Table handles start at 100, which is why the tests expect lines such as
  // "DB_GetField(100,60,7,4)".
  return g_state.next_table++;
}
TBL_HANDLE HostAccessAbbrevTable(DB_HANDLE db) {
  Enter("DB_HostAccessAbbrevTable", db);
  return g_state.next_table++;
}
uint16_t HostMoneyDecimalPlaces(DB_HANDLE db) {
  Enter("DB_HostMoneyDecimalPlaces", db);
  return 2;
}
void ReleaseTable(TBL_HANDLE tbl) { Enter("DB_ReleaseTable", tbl); }
int32_t GetNumRecords(TBL_HANDLE tbl) {
  Enter("DB_GetNumRecords", tbl);
  return g_state.record_count;
}
int32_t GetPosition(TBL_HANDLE tbl) {
  Enter("DB_GetPosition", tbl);
  return g_state.position;
}
int32_t SetPosition(TBL_HANDLE tbl, int32_t position, int32_t mode) {
  Enter("DB_SetPosition", tbl, position, mode);
  // The position is set without any check against the record count.
  g_state.position = position;
  return 1;
}
int32_t AddFieldToView(TBL_HANDLE tbl, uint16_t table, uint16_t field) {
  Enter("DB_AddFieldToView", tbl, table, field);
  return 1;
}
int32_t GetFieldInfo(DB_HANDLE db, uint16_t table, uint16_t field, int32_t* type, uint16_t* size,
                     char* text, void* reserved, uint16_t* value) {
  Enter("DB_GetFieldInfo", db, table, field);
  // A caller that does not zero the type first fails the test from inside the fake.
  EXPECT_EQ(*type, 0) << "the type is set to 0 before the call";
  EXPECT_EQ(reserved, nullptr);
  auto f = g_state.fields.find({table, field});
  // An unknown field sets code 3 and "no field N" directly, overwriting the code and message of
  // any scripted failure but keeping its system id.
  if (f == g_state.fields.end()) {
    g_state.pending_code = 3;
    g_state.pending_message = "no field " + std::to_string(field);
    return 0;
  }
  *type = f->second.type;
  *size = f->second.size;
  // The name buffer is taken to be 201 bytes long.
  CopyText("name", text, 201);
  *value = 0;
  return 1;
}
int32_t GetField(TBL_HANDLE tbl, uint16_t table, uint16_t field, void* buffer, uint16_t size) {
  Enter("DB_GetField", tbl, table, field, size);
  // operator[] creates an empty entry for an unscripted key, so reading one copies nothing.
  const std::string& bytes = g_state.fields[{table, field}].bytes;
  // Copies the smaller of the stored length and the asked size, so a short value leaves the rest
  // of the buffer as the caller left it.
  std::memcpy(buffer, bytes.data(), std::min<size_t>(bytes.size(), size));
  return 1;
}
DB_BOOL SetField(TBL_HANDLE tbl, uint16_t table, uint16_t field, const void* buffer,
                 uint16_t size) {
  Enter("DB_SetField", tbl, table, field, size);
  // Exactly size bytes are kept, zero bytes included, which is how the padding test sees
  // "ab\0\0\0".
  g_state.last_written.assign(static_cast<const char*>(buffer), size);
  return 1;
}
DB_BOOL BeforeFirst(TBL_HANDLE tbl) {
  Enter("DB_BeforeFirst", tbl);
  g_state.position = 0;
  return g_state.before_first_result;
}
int32_t First(TBL_HANDLE tbl, int32_t mode) {
  Enter("DB_First", tbl, mode);
  g_state.position = 1;
  // The position becomes 1 even with no records, and the result is then 0.
  return g_state.record_count > 0 ? 1 : 0;
}
int32_t Next(TBL_HANDLE tbl, int32_t mode) {
  Enter("DB_Next", tbl, mode);
  // The position is raised before the comparison: from 1 with 2 records it returns 1, and the next
  // call returns 0.
  return ++g_state.position <= g_state.record_count ? 1 : 0;
}
DB_BOOL NewRecord(TBL_HANDLE tbl) {
  Enter("DB_NewRecord", tbl);
  return 1;
}
int32_t SaveRecord(TBL_HANDLE tbl) {
  Enter("DB_SaveRecord", tbl);
  return 1;
}
void HostNameIndexAndRange(TBL_HANDLE tbl, int32_t index, int32_t range) {
  Enter("DB_HostNameIndexAndRange", tbl, index, range);
}
void HostTerminology(DB_HANDLE db, uint16_t term, DB_BOOL plural, char* buffer, uint16_t size) {
  Enter("DB_HostTerminology", db, term, plural, size);
  // plural adds "s" to the scripted word.
  CopyText(g_state.terminology + (plural ? "s" : ""), buffer, size);
}
DB_BOOL HostTestSecurity(DB_HANDLE db, uint16_t first, uint16_t second) {
  Enter("DB_HostTestSecurity", db, first, second);
  // Table 60 is refused and every other id allowed.
  return first == 60 ? 0 : 1;
}
int32_t HostApplySlipDefaults(TBL_HANDLE tbl, uint32_t flags) {
  Enter("DB_HostApplySlipDefaults", tbl, flags);
  return 1;
}
int16_t ErrCode(int16_t* system_id) {
  // With no Enter, a check neither clears the pending error nor adds a log line, so repeated
  // checks see the same error.
  ++g_state.error_checks;
  *system_id = g_state.pending_system_id;
  return g_state.pending_code;
}
void ErrMsg(char* buffer, uint16_t size) { CopyText(g_state.pending_message, buffer, size); }
int32_t GetNetworkDatabases(char* buffer, int32_t size) {
  Enter("DB_GetNetworkDatabases", size);
  if (g_state.network_fills_buffer) {
    // All size bytes become 'n' and no zero byte is written.
    std::memset(buffer, 'n', static_cast<size_t>(size));
  } else {
    CopyText(g_state.network_list, buffer, static_cast<size_t>(size));
  }
  return 1;
}
}  // extern "C"

}  // namespace

State& state() { return g_state; }
// Assigning a default State restarts every scripted value, counter and handle counter.
void Reset() { g_state = State(); }

HostApi Api(bool with_network_list) {
  HostApi api;
// Binds each DB_ member to the fake function with the same name minus the prefix.
#define KORVEL_FAKE_ENTRY(name) api.DB_##name = name;
  KORVEL_FAKE_ENTRY(APIInitialize)
  KORVEL_FAKE_ENTRY(SetAccessLevel)
  KORVEL_FAKE_ENTRY(APIDispose)
  KORVEL_FAKE_ENTRY(GetDatabase)
  KORVEL_FAKE_ENTRY(OpenDatabase)
  KORVEL_FAKE_ENTRY(CloseDatabase)
  KORVEL_FAKE_ENTRY(GetDatabaseUniqueID)
  KORVEL_FAKE_ENTRY(HostGetAPIVersion)
  KORVEL_FAKE_ENTRY(GetTable)
  KORVEL_FAKE_ENTRY(HostAccessAbbrevTable)
  KORVEL_FAKE_ENTRY(HostMoneyDecimalPlaces)
  KORVEL_FAKE_ENTRY(ReleaseTable)
  KORVEL_FAKE_ENTRY(GetNumRecords)
  KORVEL_FAKE_ENTRY(GetPosition)
  KORVEL_FAKE_ENTRY(SetPosition)
  KORVEL_FAKE_ENTRY(AddFieldToView)
  KORVEL_FAKE_ENTRY(GetFieldInfo)
  KORVEL_FAKE_ENTRY(GetField)
  KORVEL_FAKE_ENTRY(SetField)
  KORVEL_FAKE_ENTRY(BeforeFirst)
  KORVEL_FAKE_ENTRY(First)
  KORVEL_FAKE_ENTRY(Next)
  KORVEL_FAKE_ENTRY(NewRecord)
  KORVEL_FAKE_ENTRY(SaveRecord)
  KORVEL_FAKE_ENTRY(HostNameIndexAndRange)
  KORVEL_FAKE_ENTRY(HostTerminology)
  KORVEL_FAKE_ENTRY(HostTestSecurity)
  KORVEL_FAKE_ENTRY(HostApplySlipDefaults)
  KORVEL_FAKE_ENTRY(ErrCode)
  KORVEL_FAKE_ENTRY(ErrMsg)
#undef KORVEL_FAKE_ENTRY
  if (with_network_list) api.DB_GetNetworkDatabases = GetNetworkDatabases;
  return api;
}

// Lowest byte first: 1500 (0x5dc) gives the bytes 0xdc, 0x05, 0 and 0.
std::string Bytes32(int32_t value) {
  auto u = static_cast<uint32_t>(value);
  std::string s;
  for (int i = 0; i < 4; ++i) s += static_cast<char>(u >> (8 * i) & 0xff);
  return s;
}

bool FakeHostTest::Logged(const std::string& prefix) const {
  // rfind at position 0 matches only at the start, so this asks whether any log line begins with
  // prefix.
  return std::any_of(log().begin(), log().end(),
                     [&](const std::string& line) { return line.rfind(prefix, 0) == 0; });
}

}  // namespace korvel::hostdb::fake
