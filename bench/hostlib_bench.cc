// Walks and fills a host database through the DB_ entries of the host
// library stand-in, as korvel does, and prints the time of each part:
//
//   hostlib_bench LIBRARY DBFILE SAVES
//
// 1. every client by DB_SetPosition in stored order, then in name order,
//    reading 32 fields of the client and its related records each time
//    (DB_GetFieldInfo and DB_GetField, as the field text does);
// 2. SAVES new slips of two dozen fields, each saved on its own;
// 3. SAVES / 10 new clients saved into the client table in name order, each
//    taking its rank among the clients (the first save learns the order).
// The database's access key is taken from HOSTDB_ACCESS_KEY in the
// environment, like the library's own setting.
#include <dlfcn.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "hostdb/hostdbdcl.h"

namespace {

korvel::hostdb::HostApi api;

double Now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void Check(const char* what) {
  int16_t system_id = 0;
  if (api.DB_ErrCode(&system_id) == 0) return;
  char message[1000];
  api.DB_ErrMsg(message, sizeof message);
  std::fprintf(stderr, "%s: %s\n", what, message);
  std::exit(1);
}

void Walk(DB_HANDLE db, bool by_name) {
  double start = Now();
  TBL_HANDLE t = api.DB_GetTable(db, 22);
  if (by_name) api.DB_HostNameIndexAndRange(t, 4, 1);
  Check("opening table 22");
  double opened = Now();
  for (uint16_t f = 100; f <= 110; ++f) api.DB_AddFieldToView(t, 30, f);
  api.DB_AddFieldToView(t, 43, 10001);
  int32_t count = api.DB_GetNumRecords(t);
  char buffer[1001];
  long sum = 0;
  for (int32_t i = 1; i <= count; ++i) {
    api.DB_SetPosition(t, i, 1);
    int32_t id = 0;
    api.DB_GetField(t, 22, 1, &id, 4);
    sum += id;
    for (uint16_t f = 100; f <= 110; ++f) {
      int32_t type = 0;
      uint16_t size = 0;
      api.DB_GetFieldInfo(db, 30, f, &type, &size, buffer, nullptr, nullptr);
      api.DB_GetField(t, 30, f, buffer, size);
    }
    for (uint16_t f = 10001; f <= 10020; ++f) api.DB_GetField(t, 43, f, buffer, 60);
  }
  Check("walking table 22");
  std::printf("walk %-6s clients=%d index_s=%.2f walk_s=%.2f us_per_client=%.2f (%ld)\n",
              by_name ? "name" : "stored", count, opened - start, Now() - opened,
              (Now() - opened) * 1e6 / count, sum);
  api.DB_ReleaseTable(t);
}

void Save(DB_HANDLE db, int count) {
  TBL_HANDLE t = api.DB_GetTable(db, 60);
  double start = Now();
  for (int i = 0; i < count; ++i) {
    api.DB_NewRecord(t);
    for (uint16_t f : {2001, 1004, 2003, 2002, 1003, 2004, 2005, 2007, 2016, 2010, 2009, 2008}) {
      int32_t v = i;
      api.DB_SetField(t, 60, f, &v, 4);
    }
    for (uint16_t f : {1001, 1005, 2011, 2014, 2015, 2017, 2012, 2013}) {
      int32_t v = 1;
      api.DB_SetField(t, 60, f, &v, 1);
    }
    char text[251] = "Drafted the agreement";
    api.DB_SetField(t, 60, 1014, text, 250);
    api.DB_SetField(t, 60, 2025, text, 20);
    api.DB_HostApplySlipDefaults(t, 0x21F7);
    api.DB_SaveRecord(t);
    Check("saving a slip");
  }
  double seconds = Now() - start;
  std::printf("save slips=%d save_s=%.2f us_per_slip=%.1f\n", count, seconds,
              count > 0 ? seconds * 1e6 / count : 0.0);
  api.DB_ReleaseTable(t);
}

void SaveClients(DB_HANDLE db, int count) {
  TBL_HANDLE t = api.DB_GetTable(db, 22);
  api.DB_HostNameIndexAndRange(t, 4, 1);
  Check("opening table 22 in name order");
  double start = Now(), first = 0;
  uint32_t seed = 1;
  for (int i = 0; i < count; ++i) {
    seed = seed * 1103515245 + 12345;
    char name[31];
    std::snprintf(name, sizeof name, "BENCH%08u", seed >> 4);
    api.DB_NewRecord(t);
    api.DB_SetField(t, 22, 101, name, 30);
    api.DB_SaveRecord(t);
    Check("saving a client in name order");
    if (i == 0) first = Now() - start;
  }
  double seconds = Now() - start;
  std::printf("save clients=%d in_name_order first_s=%.2f us_per_later_client=%.1f\n", count,
              first, count > 1 ? (seconds - first) * 1e6 / (count - 1) : 0.0);
  api.DB_ReleaseTable(t);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: hostlib_bench LIBRARY DBFILE SAVES\n");
    return 2;
  }
  void* library = dlopen(argv[1], RTLD_NOW);
  if (library == nullptr) {
    std::fprintf(stderr, "%s\n", dlerror());
    return 1;
  }
#define RESOLVE(name) api.name = reinterpret_cast<name##_fn>(dlsym(library, #name));
  KORVEL_HOST_API_REQUIRED_ENTRIES(RESOLVE)
#undef RESOLVE
  const char* key = std::getenv("HOSTDB_ACCESS_KEY");
  uint32_t words[4] = {0, 0, 0, 0};
  bool key_ok = key != nullptr;
  for (int w = 0; key_ok && w < 4; ++w) {
    char* end = nullptr;
    words[w] = static_cast<uint32_t>(std::strtoul(key, &end, 0));  // decimal or 0x hex
    key_ok = end != key && *end == (w < 3 ? ',' : '\0');
    key = end + 1;
  }
  if (!key_ok) {
    std::fprintf(stderr, "HOSTDB_ACCESS_KEY must hold the key\n");
    return 2;
  }
  api.DB_APIInitialize();
  api.DB_SetAccessLevel(words[0], words[1], words[2], words[3]);
  DB_HANDLE db = api.DB_GetDatabase(DB_KIND_LOCAL);
  if (!api.DB_OpenDatabase(db, argv[2], 0)) {
    std::fprintf(stderr, "%s is not a host database\n", argv[2]);
    return 1;
  }
  Check("opening the database");
  Walk(db, false);
  Walk(db, true);
  Save(db, std::atoi(argv[3]));
  SaveClients(db, std::atoi(argv[3]) / 10);
  api.DB_CloseDatabase(db);
  api.DB_APIDispose();
  return 0;
}
