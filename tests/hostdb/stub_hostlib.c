/* A host library that exports every DB_ entry and does nothing: the loader
   tests load it by path. STUB_WITHOUT_NETWORK leaves out the optional list
   entry, STUB_WITHOUT_GETTABLE a required one. */
#include "hostdb/hostdbdcl.h"

/* Casting a parameter to void keeps unused parameters from raising warnings. */
#define UNUSED(x) (void)(x)

void DB_APIInitialize(void) {}
void DB_SetAccessLevel(uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
  UNUSED(a); UNUSED(b); UNUSED(c); UNUSED(d);
}
void DB_APIDispose(void) {}
/* The kind comes back as the handle, which the loader test reads through the moved table. */
DB_HANDLE DB_GetDatabase(int32_t kind) { return (DB_HANDLE)kind; }
DB_BOOL DB_OpenDatabase(DB_HANDLE db, const char* path, uint32_t r) {
  /* Opening a database always fails with 0. */
  UNUSED(db); UNUSED(path); UNUSED(r); return 0;
}
DB_BOOL DB_CloseDatabase(DB_HANDLE db) { UNUSED(db); return 1; }
int32_t DB_GetDatabaseUniqueID(DB_HANDLE db) { UNUSED(db); return 0; }
/* A fixed version that the loader test checks. */
uint32_t DB_HostGetAPIVersion(void) { return 120; }
#ifndef STUB_WITHOUT_GETTABLE
/* Compiled out when STUB_WITHOUT_GETTABLE is defined, so loading that build fails on this required
   entry. */
TBL_HANDLE DB_GetTable(DB_HANDLE db, uint16_t t) { UNUSED(db); UNUSED(t); return 0; }
#endif
TBL_HANDLE DB_HostAccessAbbrevTable(DB_HANDLE db) { UNUSED(db); return 0; }
uint16_t DB_HostMoneyDecimalPlaces(DB_HANDLE db) { UNUSED(db); return 2; }
void DB_ReleaseTable(TBL_HANDLE tbl) { UNUSED(tbl); }
int32_t DB_GetNumRecords(TBL_HANDLE tbl) { UNUSED(tbl); return 0; }
int32_t DB_GetPosition(TBL_HANDLE tbl) { UNUSED(tbl); return 0; }
int32_t DB_SetPosition(TBL_HANDLE tbl, int32_t p, int32_t m) {
  UNUSED(tbl); UNUSED(p); UNUSED(m); return 0;
}
int32_t DB_AddFieldToView(TBL_HANDLE tbl, uint16_t t, uint16_t f) {
  UNUSED(tbl); UNUSED(t); UNUSED(f); return 0;
}
/* Returns 0 and leaves every output as the caller set it. */
int32_t DB_GetFieldInfo(DB_HANDLE db, uint16_t t, uint16_t f, int32_t* type, uint16_t* size,
                        char* text, void* r, uint16_t* v) {
  UNUSED(db); UNUSED(t); UNUSED(f); UNUSED(type); UNUSED(size); UNUSED(text); UNUSED(r);
  UNUSED(v); return 0;
}
int32_t DB_GetField(TBL_HANDLE tbl, uint16_t t, uint16_t f, void* b, uint16_t s) {
  UNUSED(tbl); UNUSED(t); UNUSED(f); UNUSED(b); UNUSED(s); return 0;
}
DB_BOOL DB_SetField(TBL_HANDLE tbl, uint16_t t, uint16_t f, const void* b, uint16_t s) {
  UNUSED(tbl); UNUSED(t); UNUSED(f); UNUSED(b); UNUSED(s); return 0;
}
DB_BOOL DB_BeforeFirst(TBL_HANDLE tbl) { UNUSED(tbl); return 0; }
int32_t DB_First(TBL_HANDLE tbl, int32_t m) { UNUSED(tbl); UNUSED(m); return 0; }
int32_t DB_Next(TBL_HANDLE tbl, int32_t m) { UNUSED(tbl); UNUSED(m); return 0; }
DB_BOOL DB_NewRecord(TBL_HANDLE tbl) { UNUSED(tbl); return 0; }
int32_t DB_SaveRecord(TBL_HANDLE tbl) { UNUSED(tbl); return 0; }
void DB_HostNameIndexAndRange(TBL_HANDLE tbl, int32_t i, int32_t r) {
  UNUSED(tbl); UNUSED(i); UNUSED(r);
}
void DB_HostTerminology(DB_HANDLE db, uint16_t t, DB_BOOL p, char* b, uint16_t s) {
  UNUSED(db); UNUSED(t); UNUSED(p); UNUSED(b); UNUSED(s);
}
DB_BOOL DB_HostTestSecurity(DB_HANDLE db, uint16_t a, uint16_t b) {
  UNUSED(db); UNUSED(a); UNUSED(b); return 1;
}
int32_t DB_HostApplySlipDefaults(TBL_HANDLE tbl, uint32_t f) { UNUSED(tbl); UNUSED(f); return 0; }
/* No error is ever pending, and the system id is set to 0. */
int16_t DB_ErrCode(int16_t* system_id) { *system_id = 0; return 0; }
/* Writes an empty message when the buffer has room for one byte. */
void DB_ErrMsg(char* b, uint16_t s) { if (s > 0) b[0] = 0; }
#ifndef STUB_WITHOUT_NETWORK
/* Compiled out under STUB_WITHOUT_NETWORK, giving the build whose optional entry stays null;
   otherwise it gives an empty list and returns 1. */
int32_t DB_GetNetworkDatabases(char* b, int32_t s) { if (s > 0) b[0] = 0; return 1; }
#endif
