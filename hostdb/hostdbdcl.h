// The host database API as Korvel sees it: the C signature of every DB_ entry
// of the host library, and the table of entry points through which Korvel
// calls them.
//
// The host library is loaded at run time (see host_library.h) and every entry
// is resolved by name into a HostApi. Tests may fill a HostApi by hand with
// fakes that record calls or fail on demand.
//
// Conventions of the host API:
//   - handles ("db", "tbl") are opaque 32-bit values, 0 meaning none;
//   - table ids, field ids, term ids, security ids and field sizes are 16-bit;
//   - a Boolean is one byte, 0 for false;
//   - texts are zero-terminated 8-bit texts in the host code page;
//   - every entry clears the pending error when it starts; DB_ErrCode and
//     DB_ErrMsg report the error the last entry left pending.
#ifndef KORVEL_HOSTDB_HOSTDBDCL_H_
#define KORVEL_HOSTDB_HOSTDBDCL_H_

#include <stdint.h>

// The calling convention of every entry: the Windows API's (__stdcall) in
// the 32-bit Windows library, the platform's one convention elsewhere. The
// declarations below and the library's definitions both use it.
#if defined(_WIN32) && !defined(_WIN64)
#define DB_API __stdcall
#else
#define DB_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef uint32_t DB_HANDLE;   // a database handle ("db")
typedef uint32_t TBL_HANDLE;  // a table handle ("tbl")
typedef uint8_t DB_BOOL;

// Kinds of database object for DB_GetDatabase.
#define DB_KIND_LOCAL 1
#define DB_KIND_REMOTE 10

// DB_OpenDatabase's third argument: the host stand-in opens the file for
// reading alone when this bit is set; other hosts may pass it over.
#define DB_OPEN_READ_ONLY 1u

// Signatures, one typedef an entry, in the order of the API's reference.
typedef void (DB_API *DB_APIInitialize_fn)(void);
typedef void (DB_API *DB_SetAccessLevel_fn)(uint32_t key1, uint32_t key2,
                                            uint32_t key3, uint32_t key4);
typedef void (DB_API *DB_APIDispose_fn)(void);
typedef DB_HANDLE (DB_API *DB_GetDatabase_fn)(int32_t kind);
typedef DB_BOOL (DB_API *DB_OpenDatabase_fn)(DB_HANDLE db, const char* path,
                                             uint32_t reserved);
typedef DB_BOOL (DB_API *DB_CloseDatabase_fn)(DB_HANDLE db);
typedef int32_t (DB_API *DB_GetDatabaseUniqueID_fn)(DB_HANDLE db);
typedef uint32_t (DB_API *DB_HostGetAPIVersion_fn)(void);
typedef TBL_HANDLE (DB_API *DB_GetTable_fn)(DB_HANDLE db, uint16_t table_id);
typedef TBL_HANDLE (DB_API *DB_HostAccessAbbrevTable_fn)(DB_HANDLE db);
typedef uint16_t (DB_API *DB_HostMoneyDecimalPlaces_fn)(DB_HANDLE db);
typedef void (DB_API *DB_ReleaseTable_fn)(TBL_HANDLE tbl);
typedef int32_t (DB_API *DB_GetNumRecords_fn)(TBL_HANDLE tbl);
typedef int32_t (DB_API *DB_GetPosition_fn)(TBL_HANDLE tbl);
typedef int32_t (DB_API *DB_SetPosition_fn)(TBL_HANDLE tbl, int32_t position,
                                            int32_t mode);
typedef int32_t (DB_API *DB_AddFieldToView_fn)(TBL_HANDLE tbl, uint16_t table_id,
                                               uint16_t field_id);
// Fills *type and *size for field (table_id, field_id) of the database's
// catalog. `text` points to a 201-byte buffer for the field's name, `reserved`
// is passed as null, `value` receives a 16-bit value Korvel does not use.
typedef int32_t (DB_API *DB_GetFieldInfo_fn)(DB_HANDLE db, uint16_t table_id,
                                             uint16_t field_id, int32_t* type,
                                             uint16_t* size, char* text,
                                             void* reserved, uint16_t* value);
// Copies the field's raw value into buffer, at most `size` bytes.
typedef int32_t (DB_API *DB_GetField_fn)(TBL_HANDLE tbl, uint16_t table_id,
                                         uint16_t field_id, void* buffer,
                                         uint16_t size);
typedef DB_BOOL (DB_API *DB_SetField_fn)(TBL_HANDLE tbl, uint16_t table_id,
                                         uint16_t field_id, const void* buffer,
                                         uint16_t size);
typedef DB_BOOL (DB_API *DB_BeforeFirst_fn)(TBL_HANDLE tbl);
typedef int32_t (DB_API *DB_First_fn)(TBL_HANDLE tbl, int32_t mode);
typedef int32_t (DB_API *DB_Next_fn)(TBL_HANDLE tbl, int32_t mode);
typedef DB_BOOL (DB_API *DB_NewRecord_fn)(TBL_HANDLE tbl);
typedef int32_t (DB_API *DB_SaveRecord_fn)(TBL_HANDLE tbl);
typedef void (DB_API *DB_HostNameIndexAndRange_fn)(TBL_HANDLE tbl, int32_t index,
                                                   int32_t range);
typedef void (DB_API *DB_HostTerminology_fn)(DB_HANDLE db, uint16_t term_id,
                                             DB_BOOL plural, char* buffer,
                                             uint16_t size);
typedef DB_BOOL (DB_API *DB_HostTestSecurity_fn)(DB_HANDLE db, uint16_t first_id,
                                                 uint16_t second_id);
typedef int32_t (DB_API *DB_HostApplySlipDefaults_fn)(TBL_HANDLE tbl, uint32_t flags);
typedef int16_t (DB_API *DB_ErrCode_fn)(int16_t* system_id);
typedef void (DB_API *DB_ErrMsg_fn)(char* buffer, uint16_t size);
typedef int32_t (DB_API *DB_GetNetworkDatabases_fn)(char* buffer, int32_t size);

#ifdef __cplusplus
}  // extern "C"
#endif

// X-macro over every required entry, in the API's order. DB_GetNetworkDatabases
// is optional and not listed here.
#define KORVEL_HOST_API_REQUIRED_ENTRIES(X) \
  X(DB_APIInitialize)                       \
  X(DB_SetAccessLevel)                      \
  X(DB_APIDispose)                          \
  X(DB_GetDatabase)                         \
  X(DB_OpenDatabase)                        \
  X(DB_CloseDatabase)                       \
  X(DB_GetDatabaseUniqueID)                 \
  X(DB_HostGetAPIVersion)                   \
  X(DB_GetTable)                            \
  X(DB_HostAccessAbbrevTable)               \
  X(DB_HostMoneyDecimalPlaces)              \
  X(DB_ReleaseTable)                        \
  X(DB_GetNumRecords)                       \
  X(DB_GetPosition)                         \
  X(DB_SetPosition)                         \
  X(DB_AddFieldToView)                      \
  X(DB_GetFieldInfo)                        \
  X(DB_GetField)                            \
  X(DB_SetField)                            \
  X(DB_BeforeFirst)                         \
  X(DB_First)                               \
  X(DB_Next)                                \
  X(DB_NewRecord)                           \
  X(DB_SaveRecord)                          \
  X(DB_HostNameIndexAndRange)               \
  X(DB_HostTerminology)                     \
  X(DB_HostTestSecurity)                    \
  X(DB_HostApplySlipDefaults)               \
  X(DB_ErrCode)                             \
  X(DB_ErrMsg)

#ifdef __cplusplus
// What crosses the boundary keeps the host library's ABI: handles are 32-bit
// values whatever the build, and in the 32-bit Windows build every pointer
// (texts, buffers, out-values, the entries themselves) is 32 bits wide as the
// host's own library expects. Other builds load a library built alongside
// them, with their own pointer size.
#if defined(_WIN32) && !defined(_WIN64)
#define KORVEL_HOST_POINTER_SIZE 4
#else
#define KORVEL_HOST_POINTER_SIZE sizeof(void*)
#endif
static_assert(sizeof(DB_HANDLE) == 4 && sizeof(TBL_HANDLE) == 4, "handles are 32-bit values");
static_assert(sizeof(DB_BOOL) == 1, "a Boolean is one byte");
static_assert(sizeof(char*) == KORVEL_HOST_POINTER_SIZE &&
                  sizeof(const char*) == KORVEL_HOST_POINTER_SIZE &&
                  sizeof(void*) == KORVEL_HOST_POINTER_SIZE &&
                  sizeof(const void*) == KORVEL_HOST_POINTER_SIZE &&
                  sizeof(int32_t*) == KORVEL_HOST_POINTER_SIZE &&
                  sizeof(uint16_t*) == KORVEL_HOST_POINTER_SIZE &&
                  sizeof(int16_t*) == KORVEL_HOST_POINTER_SIZE,
              "a pointer passed to the host library has the library's width");
#define KORVEL_HOST_API_CHECK_SIZE(name)                        \
  static_assert(sizeof(name##_fn) == KORVEL_HOST_POINTER_SIZE, \
                #name " has the width of the library's pointers");
KORVEL_HOST_API_REQUIRED_ENTRIES(KORVEL_HOST_API_CHECK_SIZE)
KORVEL_HOST_API_CHECK_SIZE(DB_GetNetworkDatabases)
#undef KORVEL_HOST_API_CHECK_SIZE

namespace korvel::hostdb {

// The table of entry points. Every required entry is non-null once the table
// is filled by LoadHostLibrary; NetworkDatabases may stay null.
struct HostApi {
#define KORVEL_HOST_API_FIELD(name) name##_fn name = nullptr;
  KORVEL_HOST_API_REQUIRED_ENTRIES(KORVEL_HOST_API_FIELD)
#undef KORVEL_HOST_API_FIELD
  DB_GetNetworkDatabases_fn DB_GetNetworkDatabases = nullptr;
};

}  // namespace korvel::hostdb
#endif

#endif  // KORVEL_HOSTDB_HOSTDBDCL_H_
