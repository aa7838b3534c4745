// Helpers of the import benchmark (bench/import), which builds this file:
//
//   import_bench document FILE N        a device document of N entries, every
//                                       tenth a timer, the rest slips
//   import_bench floor DB IMPORTED N    the import floor: the N rows korvel
//                                       added to IMPORTED (a copy of DB
//                                       before the import), byte for byte,
//                                       inserted into DB's slip and timer
//                                       tables in the document's order with
//                                       one prepared INSERT a row, each its
//                                       own commit, under the stand-in's
//                                       journal settings (WAL,
//                                       synchronous=NORMAL)
//   import_bench measure PROGRAM ARGS   runs PROGRAM and prints its wall time,
//                                       CPU time and peak resident memory
//
// Every command prints one line of "key=value" words and exits with 0, or
// prints an error and exits with 1 (measure: with the program's own code).
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

double Seconds(const timeval& t) {
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
}

// CPU time in user space and in the kernel.
struct CpuTimes {
  double user = 0;
  double sys = 0;
  double total() const { return user + sys; }
};

CpuTimes CpuOf(const rusage& u) { return {Seconds(u.ru_utime), Seconds(u.ru_stime)}; }

// The CPU time this process has used so far.
CpuTimes OwnCpu() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return CpuOf(u);
}

// One device entry with every key the device sends.
std::string Entry(int i) {
  const bool timer = i % 10 == 9;
  std::string e = "{\"UserID\":" + std::to_string(1 + i % 20);
  e += ",\"ClientID\":" + std::to_string(timer ? 0 : 1 + i % 1000);
  e += ",\"ReferenceID\":" + std::to_string(i % 7);
  e += ",\"ActivityID\":" + std::to_string(timer ? 0 : 1 + i % 50);
  e += ",\"IsExpense\":";
  e += i % 13 == 0 && !timer ? "true" : "false";
  e += ",\"Desc\":\"Work item " + std::to_string(i) + ": review and correspondence\"";
  e += ",\"Extra\":\"ref-" + std::to_string(i) + "\"";
  e += ",\"StartDate\":" + std::to_string(8000 + i % 365);
  e += ",\"EndDate\":" + std::to_string(8000 + i % 365);
  e += ",\"Time\":" + std::to_string(60 * (i % 480));
  e += ",\"UnbillableTime\":0,\"BillingStatus\":1,\"RateSource\":0,\"RateLevel\":1";
  e += ",\"RateType\":0,\"Rate\":125.5,\"Quantity\":1.25,\"Price\":40";
  e += ",\"Hold\":false,\"Recurring\":false,\"TimerOn\":false";
  e += ",\"TimerDateTime\":" + std::to_string(i % 3 == 0 ? 0 : 43000 + i);
  e += ",\"ChRateSource\":false,\"ChRateLevel\":false,\"ChRate\":";
  e += i % 5 == 0 ? "true" : "false";
  e += ",\"ChRateType\":false}";
  return e;
}

int Document(const std::string& path, int count) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << R"({"DBINFO":{"GZIP":false},"SLIPS":[)";
  for (int i = 0; i < count; ++i) {
    if (i > 0) out << ',';
    out << Entry(i);
  }
  out << "]}";
  out.close();
  if (!out) throw std::runtime_error("cannot write " + path);
  std::printf("entries=%d bytes=%lld\n", count,
              static_cast<long long>(std::ifstream(path, std::ios::ate | std::ios::binary).tellg()));
  return 0;
}

// A small owner of an SQLite connection and its statements.
class Db {
 public:
  Db(const std::string& path, int flags) {
    if (sqlite3_open_v2(path.c_str(), &db_, flags, nullptr) != SQLITE_OK) {
      std::string message = db_ != nullptr ? sqlite3_errmsg(db_) : "out of memory";
      sqlite3_close(db_);
      throw std::runtime_error(path + ": " + message);
    }
  }
  ~Db() {
    for (sqlite3_stmt* s : statements_) sqlite3_finalize(s);
    sqlite3_close(db_);
  }
  Db(const Db&) = delete;
  Db& operator=(const Db&) = delete;

  void Exec(const char* sql) {
    if (sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) != SQLITE_OK) Fail(sql);
  }
  sqlite3_stmt* Prepare(const char* sql) {
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, &s, nullptr) != SQLITE_OK) {
      Fail(sql);
    }
    statements_.push_back(s);
    return s;
  }
  void Step(sqlite3_stmt* s, int expected) {
    if (sqlite3_step(s) != expected) Fail(sqlite3_sql(s));
  }
  [[noreturn]] void Fail(const char* what) {
    throw std::runtime_error(std::string(what) + ": " + sqlite3_errmsg(db_));
  }

 private:
  sqlite3* db_ = nullptr;
  std::vector<sqlite3_stmt*> statements_;
};

struct Row {
  int64_t pos = 0;
  std::string data;
  bool has_defaults = false;
  int64_t defaults = 0;
  int64_t next_id = 0;
};

int64_t LastPosition(Db& db, int table) {
  const std::string sql = "SELECT coalesce(max(pos), 0) FROM t" + std::to_string(table);
  sqlite3_stmt* s = db.Prepare(sql.c_str());
  db.Step(s, SQLITE_ROW);
  const int64_t last = sqlite3_column_int64(s, 0);
  // Reset, or the statement would hold its read open for the life of the
  // connection, and every checkpoint of the inserts would be refused: the
  // log would grow without a sync, which the stand-in's saves never do.
  sqlite3_reset(s);
  return last;
}

// The rows of `table` after position `after`, in the order of their positions.
std::vector<Row> RowsAfter(Db& db, int table, int64_t after) {
  const std::string sql = "SELECT pos, data, defaults, next_id FROM t" + std::to_string(table) +
                          " WHERE pos > ?1 ORDER BY pos";
  sqlite3_stmt* s = db.Prepare(sql.c_str());
  sqlite3_bind_int64(s, 1, after);
  std::vector<Row> rows;
  int rc;
  while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
    Row row;
    row.pos = sqlite3_column_int64(s, 0);
    row.data.assign(static_cast<const char*>(sqlite3_column_blob(s, 1)),
                    static_cast<size_t>(sqlite3_column_bytes(s, 1)));
    row.has_defaults = sqlite3_column_type(s, 2) != SQLITE_NULL;
    row.defaults = sqlite3_column_int64(s, 2);
    row.next_id = sqlite3_column_int64(s, 3);
    rows.push_back(std::move(row));
  }
  if (rc != SQLITE_DONE) db.Fail(sql.c_str());
  return rows;
}

// The import floor: the rows korvel added to IMPORTED (a copy of DB
// before), byte for byte and position for position, inserted into DB in
// the order the device document holds them (every tenth entry a timer),
// one autocommit INSERT each.
int Floor(const std::string& path, const std::string& imported_path, int count) {
  Db db(path, SQLITE_OPEN_READWRITE);
  const int kTables[2] = {60, 172};
  std::vector<Row> rows[2];
  {
    Db imported(imported_path, SQLITE_OPEN_READONLY);
    for (int k = 0; k < 2; ++k) rows[k] = RowsAfter(imported, kTables[k], LastPosition(db, kTables[k]));
  }
  if (static_cast<int64_t>(rows[0].size() + rows[1].size()) != count) {
    throw std::runtime_error(imported_path + " does not hold " + std::to_string(count) +
                             " new rows");
  }
  db.Exec("PRAGMA journal_mode=WAL");
  db.Exec("PRAGMA synchronous=NORMAL");
  sqlite3_stmt* inserts[2] = {
      db.Prepare("INSERT INTO t60(pos, data, defaults, next_id) VALUES(?1, ?2, ?3, ?4)"),
      db.Prepare("INSERT INTO t172(pos, data, defaults, next_id) VALUES(?1, ?2, ?3, ?4)")};

  const auto start = Clock::now();
  const CpuTimes cpu_start = OwnCpu();
  size_t taken[2] = {0, 0};
  for (int i = 0; i < count; ++i) {
    int kind = i % 10 == 9 ? 1 : 0;  // a timer, or a slip
    if (taken[kind] == rows[kind].size()) kind = 1 - kind;
    const Row& row = rows[kind][taken[kind]++];
    sqlite3_stmt* insert = inserts[kind];
    sqlite3_bind_int64(insert, 1, row.pos);
    sqlite3_bind_blob(insert, 2, row.data.data(), static_cast<int>(row.data.size()),
                      SQLITE_STATIC);
    if (row.has_defaults) {
      sqlite3_bind_int64(insert, 3, row.defaults);
    } else {
      sqlite3_bind_null(insert, 3);
    }
    sqlite3_bind_int64(insert, 4, row.next_id);
    db.Step(insert, SQLITE_DONE);
    sqlite3_reset(insert);
  }
  const double seconds = SecondsSince(start);
  const CpuTimes cpu_end = OwnCpu();
  const CpuTimes cpu{cpu_end.user - cpu_start.user, cpu_end.sys - cpu_start.sys};
  std::printf("rows=%d seconds=%.3f cpu=%.3f user=%.3f sys=%.3f\n", count, seconds, cpu.total(),
              cpu.user, cpu.sys);
  return 0;
}

int Measure(char** argv) {
  const auto start = Clock::now();
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    execv(argv[0], argv);
    std::perror(argv[0]);
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  if (wait4(pid, &status, 0, &usage) < 0) throw std::runtime_error("wait4 failed");
  const double seconds = SecondsSince(start);
  const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  const CpuTimes cpu = CpuOf(usage);
  std::printf("seconds=%.3f cpu=%.3f user=%.3f sys=%.3f peak_kib=%ld exit=%d\n", seconds,
              cpu.total(), cpu.user, cpu.sys, usage.ru_maxrss, code);
  return code;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    const std::string command = argc > 1 ? argv[1] : "";
    if (command == "document" && argc == 4) return Document(argv[2], std::atoi(argv[3]));
    if (command == "floor" && argc == 5) return Floor(argv[2], argv[3], std::atoi(argv[4]));
    if (command == "measure" && argc > 2) return Measure(argv + 2);
    std::fprintf(stderr,
                 "usage: import_bench document FILE N | floor DB IMPORTED N | "
                 "measure PROGRAM ARGS...\n");
  } catch (const std::exception& e) {
    std::fprintf(stderr, "import_bench: %s\n", e.what());
  }
  return 1;
}
