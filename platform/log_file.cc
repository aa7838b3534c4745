#include "platform/log_file.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <thread>

#include "platform/error.h"
#include "platform/file_basics.h"
#include "platform/syscalls.h"

namespace korvel::platform {

namespace {

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) sys::Close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

[[noreturn]] void Fail(const std::string& path, const char* what, int err) {
  ThrowPosixError(std::string("cannot ") + what + " " + path, err);
}

// Opens the file for appending without blocking on a FIFO, and refuses
// anything but a regular file. `path` has its links followed already: one
// that appears at its name since is refused, not followed.
int OpenForAppend(const std::string& path) {
  int fd = sys::Open(path.c_str(),
                     kOpenWrite | kOpenAppend | kOpenCreate | kOpenNonBlock | kOpenNoFollow, 0640);
  if (fd < 0) Fail(path, "open", errno);
  FileInfo st;
  if (sys::Fstat(fd, &st) != 0) {
    int err = errno;
    sys::Close(fd);
    Fail(path, "look at", err);
  }
  if (!st.regular()) {
    sys::Close(fd);
    throw EInOutError("cannot write " + path + ": not a regular file");
  }
  return fd;
}

// The other runs hold the lock for a few system calls; one that has been
// stopped must not stop this run with it.
void LockWithin(int fd, const std::string& path) {
  using namespace std::chrono;
  const auto give_up = steady_clock::now() + seconds(5);
  while (sys::Flock(fd, kLockExclusive | kLockNoWait) != 0) {
    if (errno != EWOULDBLOCK && errno != EINTR) Fail(path, "lock", errno);
    if (steady_clock::now() >= give_up) {
      throw EInOutError("cannot write " + path + ": another run holds its lock");
    }
    std::this_thread::sleep_for(milliseconds(10));
  }
}

}  // namespace

std::string RotatedLogPath(const std::string& path) { return path + ".1"; }

void AppendLogLine(const std::string& given, std::string_view line, uint64_t rotate_at) {
  // Links are followed as every writer follows them, and the file they end
  // at is the one appended to and rotated.
  const std::string context = "cannot write " + given;
  const std::string path = file_basics::ResolveTarget(given, context, WriteTarget::kDocument);
  file_basics::CheckResolvedTarget(given, path, WriteTarget::kDocument);
  std::string text(line);
  text += '\n';
  // Another run may rotate the file between our open and our lock: then the
  // file we hold is no longer the one at path, and we open again.
  for (int attempt = 0; attempt < 8; ++attempt) {
    Fd fd(OpenForAppend(path));
    LockWithin(fd.get(), path);
    FileInfo held, named;
    if (sys::Fstat(fd.get(), &held) != 0) Fail(path, "look at", errno);
    if (sys::Stat(path.c_str(), &named) != 0) {
      if (errno == ENOENT) continue;  // renamed away before we locked it
      Fail(path, "look at", errno);
    }
    if (!SameFile(held, named)) continue;
    const auto size = static_cast<uint64_t>(held.size);
    if (size > 0 && size + text.size() > rotate_at) {
      const std::string older = RotatedLogPath(path);
      if (sys::Rename(path.c_str(), older.c_str()) != 0) Fail(path, "rotate", errno);
      continue;  // the next open makes a new file
    }
    std::ptrdiff_t written = sys::Write(fd.get(), text.data(), text.size());
    if (written != static_cast<std::ptrdiff_t>(text.size())) {
      int err = written < 0 ? errno : ENOSPC;
      // Half a line would spoil the next one too: take it back.
      if (written > 0 && sys::Ftruncate(fd.get(), static_cast<int64_t>(size)) != 0) {
        // Nothing more to do; the reader passes over a line that does not parse.
      }
      Fail(path, "write", err);
    }
    return;
  }
  throw EInOutError("cannot write " + path + ": it keeps being replaced");
}

std::vector<std::string> ReadLastLogLines(const std::string& given, size_t count,
                                          uint64_t byte_limit) {
  std::vector<std::string> lines;
  const std::string path =
      file_basics::ResolveTarget(given, "cannot read " + given, WriteTarget::kDocument);
  int raw = sys::Open(path.c_str(), kOpenRead | kOpenNonBlock | kOpenNoFollow);
  if (raw < 0) {
    if (errno == ENOENT) return lines;
    Fail(given, "open", errno);
  }
  Fd fd(raw);
  FileInfo st;
  if (sys::Fstat(fd.get(), &st) != 0) Fail(given, "look at", errno);
  if (!st.regular()) throw EInOutError("cannot read " + given + ": not a regular file");
  // From the end backwards, a piece at a time, until `count` whole lines
  // are in hand or `byte_limit` bytes have been read.
  const auto end = static_cast<uint64_t>(st.size);
  const uint64_t floor = end > byte_limit ? end - byte_limit : 0;
  uint64_t start = end;
  std::string tail;  // the bytes from start to end
  size_t line_ends = 0;
  constexpr uint64_t kPiece = 65536;
  while (start > floor && line_ends <= count) {
    const uint64_t size = std::min(kPiece, start - floor);
    std::string piece(size, '\0');
    uint64_t got = 0;
    while (got < size) {
      const std::ptrdiff_t n = sys::Pread(fd.get(), piece.data() + got, size - got,
                                          static_cast<int64_t>(start - size + got));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) Fail(given, "read", errno);
      if (n == 0) break;  // cut short meanwhile
      got += static_cast<uint64_t>(n);
    }
    piece.resize(got);
    line_ends += static_cast<size_t>(std::count(piece.begin(), piece.end(), '\n'));
    tail.insert(0, piece);
    start -= size;
  }
  // A first line that begins before what was read is not whole.
  size_t begin = 0;
  if (start > 0) {
    const size_t first_end = tail.find('\n');
    begin = first_end == std::string::npos ? tail.size() : first_end + 1;
  }
  while (begin < tail.size()) {
    size_t stop = tail.find('\n', begin);
    if (stop == std::string::npos) stop = tail.size();
    if (stop > begin) lines.emplace_back(tail, begin, stop - begin);
    begin = stop + 1;
  }
  if (lines.size() > count) lines.erase(lines.begin(), lines.end() - static_cast<ptrdiff_t>(count));
  return lines;
}

}  // namespace korvel::platform
