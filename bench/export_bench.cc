// Helper of the export benchmark (bench/export):
//
//   export_bench names DBFILE   reads the client rows of a host database in
//                               name order with the least a program can do:
//                               one query, each row's bytes touched once
//
// It prints one line of "key=value" words and exits with 0, or prints an
// error and exits with 1.
#include <sqlite3.h>

#include <cstdint>
#include <cstdio>
#include <string>

namespace {

int Names(const char* path) {
  sqlite3* db = nullptr;
  sqlite3_stmt* rows = nullptr;
  int rc = sqlite3_open_v2(path, &db, SQLITE_OPEN_READONLY, nullptr);
  if (rc == SQLITE_OK) {
    rc = sqlite3_prepare_v2(db, "SELECT name, pos, data FROM t22 ORDER BY name, pos", -1, &rows,
                            nullptr);
  }
  int64_t count = 0;
  uint64_t sum = 0;
  while (rc == SQLITE_OK && (rc = sqlite3_step(rows)) == SQLITE_ROW) {
    const auto* data = static_cast<const unsigned char*>(sqlite3_column_blob(rows, 2));
    const int size = sqlite3_column_bytes(rows, 2);
    for (int i = 0; i < size; i += 64) sum += data[i];
    sum += static_cast<uint64_t>(sqlite3_column_int64(rows, 1));
    ++count;
    rc = SQLITE_OK;
  }
  if (rc != SQLITE_DONE) {
    std::fprintf(stderr, "export_bench: %s: %s\n", path,
                 db != nullptr ? sqlite3_errmsg(db) : "out of memory");
  } else {
    std::printf("rows=%lld sum=%llu\n", static_cast<long long>(count),
                static_cast<unsigned long long>(sum));
  }
  sqlite3_finalize(rows);
  sqlite3_close(db);
  return rc == SQLITE_DONE ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "names") return Names(argv[2]);
  std::fprintf(stderr, "usage: export_bench names DBFILE\n");
  return 1;
}
