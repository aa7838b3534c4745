// The DB_ entries of the host library, with C linkage and exactly the
// signatures of hostdbdcl.h. Each one clears the pending error, counts its
// call for fault injection, runs its body on Host and turns a HostError into
// the pending error and the entry's failure value:
//
//   DB_HANDLE, TBL_HANDLE   0
//   DB_BOOL, int32_t        0 (DB_GetNetworkDatabases: -1)
//   DB_HostGetAPIVersion    0 (only when injected)
//
// Integer results are 1 on success unless a number is asked for.
// DB_ErrCode and DB_ErrMsg only report the pending error.
//
// Built twice: with HOSTLIB_NO_NETWORK_LIST the library has no
// DB_GetNetworkDatabases export.
#include <algorithm>
#include <charconv>
#include <cstring>
#include <exception>
#include <new>
#include <string>
#include <string_view>
#include <type_traits>

#include "hostdb/hostdbdcl.h"
#include "hostlib/host.h"

using korvel::hostlib::AccessKey;
using korvel::hostlib::Entry;
using korvel::hostlib::ErrorCode;
using korvel::hostlib::Host;
using korvel::hostlib::HostError;

// Exported by the version script (Linux) or the .def file (Windows, which
// has no symbol visibility).
#ifdef _WIN32
#define HOSTLIB_EXPORT extern "C"
#else
#define HOSTLIB_EXPORT extern "C" __attribute__((visibility("default")))
#endif

namespace {

// Out of line, so that the entries' own path (some fifty times a record
// in an export) builds no error.
[[gnu::noinline, gnu::cold]] void SetInjectedError(Host& host, int16_t code) {
  host.SetError(HostError(static_cast<ErrorCode>(code), "injected failure"));
}

template <typename R, typename Body>
R Call(Entry entry, R failed, Body&& body) noexcept {
  Host& host = Host::Get();
  host.ClearError();
  try {
    if (auto code = host.CountCall(entry)) {
      SetInjectedError(host, *code);
      return failed;
    }
    return body(host);
  } catch (const HostError& e) {
    host.SetError(e);
  } catch (const std::bad_alloc&) {
    host.SetError(HostError(ErrorCode::kFailed, "out of memory"));
  } catch (const std::exception& e) {
    host.SetError(HostError(ErrorCode::kFailed, e.what()));
  }
  return failed;
}

template <typename Body>
void CallVoid(Entry entry, Body&& body) noexcept {
  Call(entry, 0, [&](Host& host) {
    body(host);
    return 0;
  });
}

// Copies text into a caller's buffer of `size` bytes, cut to fit, always
// zero-terminated when size > 0.
void CopyText(const std::string& text, char* buffer, size_t size) {
  if (size == 0) return;
  if (buffer == nullptr) throw HostError(ErrorCode::kBadArgument, "no buffer for the text");
  size_t n = std::min(text.size(), size - 1);
  std::memcpy(buffer, text.data(), n);
  buffer[n] = '\0';
}

// Writes "field F of table T" and a zero (at most 27 bytes) into the name
// buffer of DB_GetFieldInfo, which holds 201. Callers ask for the field info
// of every field they read, so this builds no string.
void WriteFieldName(char* text, uint16_t table, uint16_t field) {
  constexpr std::string_view kField = "field ", kOfTable = " of table ";
  char* p = std::copy(kField.begin(), kField.end(), text);
  p = std::to_chars(p, p + 5, field).ptr;
  p = std::copy(kOfTable.begin(), kOfTable.end(), p);
  p = std::to_chars(p, p + 5, table).ptr;
  *p = '\0';
}

void CheckMode(int32_t mode) {
  if (mode != 1) {
    throw HostError(ErrorCode::kBadArgument, "no positioning mode " + std::to_string(mode));
  }
}

}  // namespace

HOSTLIB_EXPORT void DB_API DB_APIInitialize(void) {
  Host::Get().LoadSettings();
  CallVoid(Entry::DB_APIInitialize, [](Host& h) { h.Initialize(); });
}

HOSTLIB_EXPORT void DB_API DB_SetAccessLevel(uint32_t key1, uint32_t key2, uint32_t key3,
                                             uint32_t key4) {
  CallVoid(Entry::DB_SetAccessLevel, [&](Host& h) {
    h.SetAccessLevel(AccessKey{key1, key2, key3, key4});
  });
}

HOSTLIB_EXPORT void DB_API DB_APIDispose(void) {
  CallVoid(Entry::DB_APIDispose, [](Host& h) { h.Dispose(); });
}

HOSTLIB_EXPORT DB_HANDLE DB_API DB_GetDatabase(int32_t kind) {
  return Call(Entry::DB_GetDatabase, DB_HANDLE{0}, [&](Host& h) { return h.NewDatabase(kind); });
}

// The stand-in gives bit 0 of the third argument a meaning: open the file
// for reading alone. Korvel passes 0 but for its dry run of an import.
HOSTLIB_EXPORT DB_BOOL DB_API DB_OpenDatabase(DB_HANDLE db, const char* path, uint32_t flags) {
  return Call(Entry::DB_OpenDatabase, DB_BOOL{0}, [&](Host& h) -> DB_BOOL {
    auto& database = h.DatabaseObject(db);
    if (database.is_open()) {
      throw HostError(ErrorCode::kBadArgument,
                      "database handle " + std::to_string(db) + " already has an open database");
    }
    return path != nullptr && database.Open(path, (flags & DB_OPEN_READ_ONLY) != 0) ? 1 : 0;
  });
}

HOSTLIB_EXPORT DB_BOOL DB_API DB_CloseDatabase(DB_HANDLE db) {
  return Call(Entry::DB_CloseDatabase, DB_BOOL{0}, [&](Host& h) -> DB_BOOL {
    h.CloseDatabase(db);
    return 1;
  });
}

HOSTLIB_EXPORT int32_t DB_API DB_GetDatabaseUniqueID(DB_HANDLE db) {
  return Call(Entry::DB_GetDatabaseUniqueID, int32_t{0},
              [&](Host& h) { return h.OpenDatabase(db).info().unique_id; });
}

HOSTLIB_EXPORT uint32_t DB_API DB_HostGetAPIVersion(void) {
  return Call(Entry::DB_HostGetAPIVersion, uint32_t{0},
              [](Host& h) { return h.settings().api_version; });
}

HOSTLIB_EXPORT TBL_HANDLE DB_API DB_GetTable(DB_HANDLE db, uint16_t table_id) {
  return Call(Entry::DB_GetTable, TBL_HANDLE{0}, [&](Host& h) { return h.NewTable(db, table_id); });
}

HOSTLIB_EXPORT TBL_HANDLE DB_API DB_HostAccessAbbrevTable(DB_HANDLE db) {
  return Call(Entry::DB_HostAccessAbbrevTable, TBL_HANDLE{0},
              [&](Host& h) { return h.NewTable(db, korvel::hostlib::kAbbrevTable); });
}

HOSTLIB_EXPORT uint16_t DB_API DB_HostMoneyDecimalPlaces(DB_HANDLE db) {
  return Call(Entry::DB_HostMoneyDecimalPlaces, uint16_t{0},
              [&](Host& h) { return h.OpenDatabase(db).info().money_decimals; });
}

HOSTLIB_EXPORT void DB_API DB_ReleaseTable(TBL_HANDLE tbl) {
  CallVoid(Entry::DB_ReleaseTable, [&](Host& h) { h.ReleaseTable(tbl); });
}

HOSTLIB_EXPORT int32_t DB_API DB_GetNumRecords(TBL_HANDLE tbl) {
  return Call(Entry::DB_GetNumRecords, int32_t{0},
              [&](Host& h) { return h.TableObject(tbl).Count(); });
}

HOSTLIB_EXPORT int32_t DB_API DB_GetPosition(TBL_HANDLE tbl) {
  return Call(Entry::DB_GetPosition, int32_t{0},
              [&](Host& h) { return h.TableObject(tbl).position(); });
}

HOSTLIB_EXPORT int32_t DB_API DB_SetPosition(TBL_HANDLE tbl, int32_t position, int32_t mode) {
  return Call(Entry::DB_SetPosition, int32_t{0}, [&](Host& h) {
    auto& table = h.TableObject(tbl);
    CheckMode(mode);
    table.SetPosition(position);
    return 1;
  });
}

HOSTLIB_EXPORT int32_t DB_API DB_AddFieldToView(TBL_HANDLE tbl, uint16_t table_id,
                                                uint16_t field_id) {
  return Call(Entry::DB_AddFieldToView, int32_t{0}, [&](Host& h) {
    h.TableObject(tbl).AddFieldToView(table_id, field_id);
    return 1;
  });
}

HOSTLIB_EXPORT int32_t DB_API DB_GetFieldInfo(DB_HANDLE db, uint16_t table_id, uint16_t field_id,
                                              int32_t* type, uint16_t* size, char* text,
                                              void* /*reserved*/, uint16_t* value) {
  return Call(Entry::DB_GetFieldInfo, int32_t{0}, [&](Host& h) {
    const auto* def = h.OpenDatabase(db).info().catalog.Find(table_id, field_id);
    if (def == nullptr) {
      throw HostError(ErrorCode::kNoField, "no field " + std::to_string(field_id) + " in table " +
                                               std::to_string(table_id));
    }
    if (type != nullptr) *type = def->type;
    if (size != nullptr) *size = def->size;
    if (text != nullptr) WriteFieldName(text, table_id, field_id);
    if (value != nullptr) *value = 0;
    return 1;
  });
}

namespace {

[[gnu::noinline]] int32_t GetFieldFully(TBL_HANDLE tbl, uint16_t table_id, uint16_t field_id,
                                        void* buffer, uint16_t size) {
  return Call(Entry::DB_GetField, int32_t{0}, [&](Host& h) {
    h.TableObject(tbl).GetField(table_id, field_id, buffer, size);
    return 1;
  });
}

}  // namespace

// A caller reads field after field of the current record: those reads take
// the short way, with no frame and no call, and do what the general way
// does (clear, count, copy); every other read goes the general way.
HOSTLIB_EXPORT int32_t DB_API DB_GetField(TBL_HANDLE tbl, uint16_t table_id, uint16_t field_id,
                                          void* buffer, uint16_t size) {
  Host& host = Host::Get();
  const korvel::hostlib::Table* table = host.QuickTable(Entry::DB_GetField, tbl);
  const korvel::hostlib::Table::VisibleField* field =
      table != nullptr ? table->QuickField(table_id, field_id, buffer) : nullptr;
  if (field != nullptr) {
    host.CountQuickCall(Entry::DB_GetField);
    korvel::hostlib::CopyRawValue(*field->def, field->value, buffer, size);
    return 1;
  }
  return GetFieldFully(tbl, table_id, field_id, buffer, size);
}

HOSTLIB_EXPORT DB_BOOL DB_API DB_SetField(TBL_HANDLE tbl, uint16_t table_id, uint16_t field_id,
                                          const void* buffer, uint16_t size) {
  return Call(Entry::DB_SetField, DB_BOOL{0}, [&](Host& h) -> DB_BOOL {
    h.TableObject(tbl).SetField(table_id, field_id, buffer, size);
    return 1;
  });
}

HOSTLIB_EXPORT DB_BOOL DB_API DB_BeforeFirst(TBL_HANDLE tbl) {
  return Call(Entry::DB_BeforeFirst, DB_BOOL{0},
              [&](Host& h) -> DB_BOOL { return h.TableObject(tbl).BeforeFirst() ? 1 : 0; });
}

HOSTLIB_EXPORT int32_t DB_API DB_First(TBL_HANDLE tbl, int32_t mode) {
  return Call(Entry::DB_First, int32_t{0}, [&](Host& h) {
    auto& table = h.TableObject(tbl);
    CheckMode(mode);
    return table.First() ? 1 : 0;
  });
}

HOSTLIB_EXPORT int32_t DB_API DB_Next(TBL_HANDLE tbl, int32_t mode) {
  return Call(Entry::DB_Next, int32_t{0}, [&](Host& h) {
    auto& table = h.TableObject(tbl);
    CheckMode(mode);
    return table.Next() ? 1 : 0;
  });
}

HOSTLIB_EXPORT DB_BOOL DB_API DB_NewRecord(TBL_HANDLE tbl) {
  return Call(Entry::DB_NewRecord, DB_BOOL{0}, [&](Host& h) -> DB_BOOL {
    h.TableObject(tbl).NewRecord();
    return 1;
  });
}

HOSTLIB_EXPORT int32_t DB_API DB_SaveRecord(TBL_HANDLE tbl) {
  return Call(Entry::DB_SaveRecord, int32_t{0}, [&](Host& h) {
    h.TableObject(tbl).SaveRecord();
    return 1;
  });
}

HOSTLIB_EXPORT void DB_API DB_HostNameIndexAndRange(TBL_HANDLE tbl, int32_t index, int32_t range) {
  CallVoid(Entry::DB_HostNameIndexAndRange,
           [&](Host& h) { h.TableObject(tbl).SetIndex(index, range); });
}

HOSTLIB_EXPORT void DB_API DB_HostTerminology(DB_HANDLE db, uint16_t term_id, DB_BOOL plural,
                                              char* buffer, uint16_t size) {
  CallVoid(Entry::DB_HostTerminology, [&](Host& h) {
    const auto& terms = h.OpenDatabase(db).info().terms;
    auto it = terms.find(term_id);
    std::string text;
    if (it != terms.end()) text = plural ? it->second.plural : it->second.singular;
    CopyText(text, buffer, size);
  });
}

HOSTLIB_EXPORT DB_BOOL DB_API DB_HostTestSecurity(DB_HANDLE db, uint16_t first_id,
                                                  uint16_t second_id) {
  return Call(Entry::DB_HostTestSecurity, DB_BOOL{0}, [&](Host& h) -> DB_BOOL {
    const auto& security = h.OpenDatabase(db).info().security;
    auto it = security.find({first_id, second_id});
    return it == security.end() || it->second ? 1 : 0;
  });
}

HOSTLIB_EXPORT int32_t DB_API DB_HostApplySlipDefaults(TBL_HANDLE tbl, uint32_t flags) {
  return Call(Entry::DB_HostApplySlipDefaults, int32_t{0}, [&](Host& h) {
    h.TableObject(tbl).ApplySlipDefaults(flags);
    return 1;
  });
}

HOSTLIB_EXPORT int16_t DB_API DB_ErrCode(int16_t* system_id) {
  Host& h = Host::Get();
  if (system_id != nullptr) *system_id = h.system_id();
  return h.error_code();
}

HOSTLIB_EXPORT void DB_API DB_ErrMsg(char* buffer, uint16_t size) {
  if (buffer == nullptr || size == 0) return;
  const std::string& message = Host::Get().message();
  size_t n = std::min<size_t>(message.size(), size - 1u);
  std::memcpy(buffer, message.data(), n);
  buffer[n] = '\0';
}

#ifndef HOSTLIB_NO_NETWORK_LIST
// Answers the list's length in bytes, as snprintf does: a result of `size`
// or more means the list was cut to fit. -1 on failure.
HOSTLIB_EXPORT int32_t DB_API DB_GetNetworkDatabases(char* buffer, int32_t size) {
  return Call(Entry::DB_GetNetworkDatabases, int32_t{-1}, [&](Host& h) {
    std::string list = h.NetworkList();
    if (size < 0) throw HostError(ErrorCode::kBadArgument, "negative buffer size");
    CopyText(list, buffer, static_cast<size_t>(size));
    return static_cast<int32_t>(std::min<size_t>(list.size(), INT32_MAX));
  });
}
static_assert(std::is_same_v<decltype(&DB_GetNetworkDatabases), DB_GetNetworkDatabases_fn>);
#endif

#define HOSTLIB_CHECK_SIGNATURE(name) static_assert(std::is_same_v<decltype(&name), name##_fn>);
KORVEL_HOST_API_REQUIRED_ENTRIES(HOSTLIB_CHECK_SIGNATURE)
#undef HOSTLIB_CHECK_SIGNATURE
