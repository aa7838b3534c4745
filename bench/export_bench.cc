// Helper of the export benchmark (bench/export):
//
//   export_bench names DBFILE [SQL]
//       reads the client rows of a host database in name order with the
//       least a program can do: one query, each row's bytes touched once.
//       SQL gives the query for another layout: its first column is the
//       name, the second a number, the third the record's bytes.
//
// It prints one line of "key=value" words and exits with 0, or prints an
// error and exits with 1.
#include <sqlite3.h>

#include <cstdint>
#include <cstdio>
#include <string>

namespace {

constexpr char kNameOrder[] = "SELECT name, pos, data FROM t22 ORDER BY name, pos";

int Names(const char* path, const char* sql) {
  sqlite3* db = nullptr;
  sqlite3_stmt* rows = nullptr;
  int rc = sqlite3_open_v2(path, &db, SQLITE_OPEN_READONLY, nullptr);
  if (rc == SQLITE_OK) {
    rc = sqlite3_prepare_v2(db, sql, -1, &rows, nullptr);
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
  if ((argc == 3 || argc == 4) && std::string(argv[1]) == "names") {
    return Names(argv[2], argc == 4 ? argv[3] : kNameOrder);
  }
  std::fprintf(stderr, "usage: export_bench names DBFILE [SQL]\n");
  return 1;
}
