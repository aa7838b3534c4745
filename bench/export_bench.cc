// Helper of the export benchmark (bench/export):
//
//   export_bench names DBFILE [SQL]
//       reads the client rows of a host database in name order with the
//       least a program can do: one query, each row's bytes touched once.
//       SQL gives the query for another layout: its first column is the
//       name, the second a number, the third the record's bytes.
//
//   export_bench floor DBFILE OUTFILE BYTES
//       the export floor: the least work an export of the clients can do.
//       Reads the client rows in name order, decodes each record into its
//       fields (by the types of the database's catalog), writes every text
//       as a JSON string (quotes, escapes, Windows-1252 to UTF-8) and every
//       number in decimal into a 1 MiB buffer, and writes the buffer out
//       whenever it is full, into OUTFILE.tmp; exactly BYTES bytes in all
//       (the size of the export's document, which holds names and other
//       tables besides: once the rows are done, the last buffer is written
//       again up to that size), then fsync, rename to OUTFILE and fsync of
//       the folder, as the export commits its document.
//
// It prints one line of "key=value" words and exits with 0, or prints an
// error and exits with 1.
#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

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

// ---- the export floor

constexpr size_t kChunk = 1 << 20;

// The UTF-8 (or JSON escape) of each Windows-1252 byte: at most 6 bytes.
struct Piece {
  unsigned char length;
  char bytes[7];
};

// Windows-1252 0x80 to 0x9F; the five unassigned bytes map to themselves.
constexpr uint16_t kHigh1252[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

struct PieceTable {
  Piece piece[256];
  PieceTable() {
    for (int b = 0; b < 256; ++b) {
      Piece& p = piece[b];
      unsigned u = b >= 0x80 && b < 0xA0 ? kHigh1252[b - 0x80] : static_cast<unsigned>(b);
      if (u == '"' || u == '\\' || u == '/') {
        p = Piece{2, {'\\', static_cast<char>(u)}};
      } else if (u < 0x20) {
        std::snprintf(p.bytes, sizeof p.bytes, "\\u%04X", u);
        p.length = 6;
      } else if (u < 0x80) {
        p = Piece{1, {static_cast<char>(u)}};
      } else if (u < 0x800) {
        p = Piece{2, {static_cast<char>(0xC0 | u >> 6), static_cast<char>(0x80 | (u & 0x3F))}};
      } else {
        p = Piece{3,
                  {static_cast<char>(0xE0 | u >> 12), static_cast<char>(0x80 | ((u >> 6) & 0x3F)),
                   static_cast<char>(0x80 | (u & 0x3F))}};
      }
    }
  }
};

// A byte that a JSON string takes as it is: 0x20 to 0x7F but '"', '/', '\'.
bool AllPlain(uint64_t v) {
  constexpr uint64_t kOnes = 0x0101010101010101u, kHighBits = 0x8080808080808080u;
  auto has = [](uint64_t x, unsigned char b) {
    const uint64_t y = x ^ (kOnes * b);
    return (y - kOnes) & ~y & kHighBits;
  };
  return ((v - kOnes * 0x20) & ~v & kHighBits) == 0 && (v & kHighBits) == 0 && !has(v, '"') &&
         !has(v, '/') && !has(v, '\\');
}

class FloorWriter {
 public:
  FloorWriter(int fd, uint64_t total) : fd_(fd), left_(total), buffer_(kChunk + 64 * 1024) {}

  // Room for n more bytes, writing out a full chunk first.
  char* Reserve(size_t n) {
    if (used_ + n > buffer_.size()) Drain();
    return buffer_.data() + used_;
  }
  void Commit(char* end) { used_ = static_cast<size_t>(end - buffer_.data()); }
  bool done() const { return left_ == 0; }
  bool ok() const { return ok_; }

  void String(const unsigned char* s, size_t n, const PieceTable& table) {
    char* p = Reserve(n * 6 + 3);
    *p++ = '"';
    size_t i = 0;
    while (i < n) {
      if (n - i >= 8) {
        uint64_t w;
        std::memcpy(&w, s + i, 8);
        if (AllPlain(w)) {
          std::memcpy(p, &w, 8);
          p += 8;
          i += 8;
          continue;
        }
      }
      const Piece& piece = table.piece[s[i++]];
      std::memcpy(p, piece.bytes, 4);
      if (piece.length > 4) std::memcpy(p + 4, piece.bytes + 4, 2);
      p += piece.length;
    }
    *p++ = '"';
    *p++ = ',';
    Commit(p);
  }

  void Number(int64_t v) {
    char* p = Reserve(24);
    char digits[24];
    int n = 0;
    uint64_t m = v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
    do {
      digits[n++] = static_cast<char>('0' + m % 10);
      m /= 10;
    } while (m != 0);
    if (v < 0) *p++ = '-';
    while (n > 0) *p++ = digits[--n];
    *p++ = ',';
    Commit(p);
  }

  // Writes whole chunks while a chunk's worth is buffered.
  void Drain() {
    size_t at = 0;
    while (used_ - at >= kChunk && left_ > 0) {
      WriteOut(buffer_.data() + at, kChunk);
      at += kChunk;
    }
    std::memmove(buffer_.data(), buffer_.data() + at, used_ - at);
    used_ -= at;
  }

  // Writes the rest: what is buffered, then (when the rows made fewer bytes
  // than the total) the buffer again and again up to the total.
  void Finish() {
    Drain();
    if (left_ > 0 && used_ > 0) WriteOut(buffer_.data(), used_);
    used_ = 0;
    while (left_ > 0 && ok_) WriteOut(buffer_.data(), kChunk);
  }

 private:
  void WriteOut(const char* p, size_t n) {
    if (n > left_) n = static_cast<size_t>(left_);
    while (n > 0 && ok_) {
      ssize_t w = write(fd_, p, n);
      if (w <= 0) {
        ok_ = false;
        break;
      }
      p += w;
      n -= static_cast<size_t>(w);
      left_ -= static_cast<uint64_t>(w);
    }
  }

  int fd_;
  uint64_t left_;
  std::vector<char> buffer_;
  size_t used_ = 0;
  bool ok_ = true;
};

uint16_t U16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

int Floor(const char* path, const std::string& out_path, uint64_t total) {
  static const PieceTable table;
  sqlite3* db = nullptr;
  sqlite3_stmt* rows = nullptr;
  std::unordered_map<uint32_t, int> types;
  const std::string temp = out_path + ".tmp";
  const int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  int rc = fd < 0 ? SQLITE_CANTOPEN : sqlite3_open_v2(path, &db, SQLITE_OPEN_READONLY, nullptr);
  if (rc == SQLITE_OK) rc = sqlite3_prepare_v2(db, "SELECT tbl, field, type FROM catalog", -1, &rows, nullptr);
  while (rc == SQLITE_OK && (rc = sqlite3_step(rows)) == SQLITE_ROW) {
    types[static_cast<uint32_t>(sqlite3_column_int(rows, 0)) << 16 |
          static_cast<uint32_t>(sqlite3_column_int(rows, 1))] = sqlite3_column_int(rows, 2);
    rc = SQLITE_OK;
  }
  sqlite3_finalize(rows);
  rows = nullptr;
  if (rc == SQLITE_DONE) rc = sqlite3_prepare_v2(db, kNameOrder, -1, &rows, nullptr);
  FloorWriter out(fd, total);
  int64_t count = 0;
  // The last field's type, looked up again only when the key changes: the
  // records hold the same fields in the same order.
  std::vector<std::pair<uint32_t, int>> seen;
  size_t hint = 0;
  while (rc == SQLITE_OK && !out.done()) {
    rc = sqlite3_step(rows);
    if (rc != SQLITE_ROW) break;
    rc = SQLITE_OK;
    ++count;
    const auto* data = static_cast<const unsigned char*>(sqlite3_column_blob(rows, 2));
    const size_t size = static_cast<size_t>(sqlite3_column_bytes(rows, 2));
    char* p = out.Reserve(1);
    *p++ = '{';
    out.Commit(p);
    for (size_t at = 0; at + 6 <= size;) {
      const uint32_t key = static_cast<uint32_t>(U16(data + at)) << 16 | U16(data + at + 2);
      const size_t length = U16(data + at + 4);
      const unsigned char* value = data + at + 6;
      at += 6 + length;
      if (at > size) break;
      if (hint >= seen.size() || seen[hint].first != key) {
        hint = 0;
        while (hint < seen.size() && seen[hint].first != key) ++hint;
        if (hint == seen.size()) {
          auto it = types.find(key);
          seen.emplace_back(key, it == types.end() ? 0 : it->second);
        }
      }
      const int type = seen[hint++].second;
      if (type == 16 || type == 17) {
        out.String(value, length, table);
      } else {
        int64_t v = 0;
        for (size_t i = 0; i < length && i < 4; ++i) v |= int64_t{value[i]} << (8 * i);
        if (length == 4) v = static_cast<int32_t>(v);
        out.Number(v);
      }
    }
    p = out.Reserve(1);
    *p++ = '}';
    out.Commit(p);
  }
  out.Finish();
  const bool written = out.ok() && out.done() && (rc == SQLITE_OK || rc == SQLITE_DONE);
  if (!written) {
    std::fprintf(stderr, "export_bench: %s: %s\n", path,
                 fd < 0 ? "cannot create the output"
                 : db != nullptr && rc != SQLITE_OK && rc != SQLITE_DONE ? sqlite3_errmsg(db)
                                                                         : "cannot write");
  }
  sqlite3_finalize(rows);
  sqlite3_close(db);
  bool committed = written && fsync(fd) == 0 && close(fd) == 0 &&
                   rename(temp.c_str(), out_path.c_str()) == 0;
  if (committed) {
    const size_t slash = out_path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : out_path.substr(0, slash + 1);
    const int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    committed = dir >= 0 && fsync(dir) == 0;
    if (dir >= 0) close(dir);
  }
  if (!committed) {
    if (written) std::fprintf(stderr, "export_bench: cannot commit %s\n", out_path.c_str());
    unlink(temp.c_str());
    return 1;
  }
  std::printf("rows=%lld bytes=%llu\n", static_cast<long long>(count),
              static_cast<unsigned long long>(total));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if ((argc == 3 || argc == 4) && std::string(argv[1]) == "names") {
    return Names(argv[2], argc == 4 ? argv[3] : kNameOrder);
  }
  if (argc == 5 && std::string(argv[1]) == "floor") {
    return Floor(argv[2], argv[3], std::strtoull(argv[4], nullptr, 10));
  }
  std::fprintf(stderr,
               "usage: export_bench names DBFILE [SQL]\n"
               "       export_bench floor DBFILE OUTFILE BYTES\n");
  return 1;
}
