#include "platform/log_file.h"

#include <cerrno>
#include <chrono>
#include <thread>

#include "platform/error.h"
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
// anything but a regular file.
int OpenForAppend(const std::string& path) {
  int fd = sys::Open(path.c_str(), kOpenWrite | kOpenAppend | kOpenCreate | kOpenNonBlock, 0640);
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

void AppendLogLine(const std::string& path, std::string_view line, uint64_t rotate_at) {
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

std::string ReadLogText(const std::string& path) {
  int raw = sys::Open(path.c_str(), kOpenRead | kOpenNonBlock);
  if (raw < 0) {
    if (errno == ENOENT) return std::string();
    Fail(path, "open", errno);
  }
  Fd fd(raw);
  FileInfo st;
  if (sys::Fstat(fd.get(), &st) != 0) Fail(path, "look at", errno);
  if (!st.regular()) throw EInOutError("cannot read " + path + ": not a regular file");
  std::string text;
  char buf[65536];
  for (;;) {
    std::ptrdiff_t n = sys::Read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      Fail(path, "read", errno);
    }
    if (n == 0) break;
    text.append(buf, static_cast<size_t>(n));
  }
  return text;
}

}  // namespace korvel::platform
