#include "platform/lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <thread>

#include "platform/settings.h"
#include "platform/syscalls.h"

namespace korvel::platform {

namespace {

constexpr int kMaxWaitSeconds = 3600;

// Opens the lock file without blocking on a FIFO and without following a
// link planted at its name; only a regular file will do.
int OpenLockFile(const std::string& path) {
  int fd;
  do {
    fd = sys::Open(path.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) ThrowPosixError("cannot open the lock file " + path, errno);
  struct stat st;
  if (sys::Fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    sys::Close(fd);
    throw EInOutError("cannot use " + path + " as a lock file: it is not a regular file");
  }
  return fd;
}

}  // namespace

FileLock FileLock::Take(const std::string& path, Mode mode, std::chrono::milliseconds wait,
                        const std::string& purpose) {
  const int fd = OpenLockFile(path);
  const int operation = (mode == Mode::kShared ? LOCK_SH : LOCK_EX) | LOCK_NB;
  const auto deadline = std::chrono::steady_clock::now() + wait;
  // Polled rather than blocking: a blocking flock cannot be given a time
  // limit without a signal, and the pause grows so that a long wait costs
  // little.
  auto pause = std::chrono::milliseconds(2);
  for (;;) {
    if (sys::Flock(fd, operation) == 0) return FileLock(fd, mode, path);
    const int err = errno;
    if (err != EWOULDBLOCK && err != EINTR) {
      sys::Close(fd);
      ThrowPosixError("cannot take " + purpose + " (" + path + ")", err);
    }
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) break;
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(pause, deadline - now));
    pause = std::min(pause * 2, std::chrono::milliseconds(100));
  }
  sys::Close(fd);
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(wait).count();
  throw ELockBusy("another Korvel run holds " + purpose + " (" + path + "); gave up after " +
                  std::to_string(seconds) + " s (KORVEL_LOCK_WAIT); nothing was changed");
}

FileLock::FileLock(FileLock&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), mode_(other.mode_), path_(std::move(other.path_)) {}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
  if (this != &other) {
    Release();
    fd_ = std::exchange(other.fd_, -1);
    mode_ = other.mode_;
    path_ = std::move(other.path_);
  }
  return *this;
}

FileLock::~FileLock() { Release(); }

void FileLock::Release() noexcept {
  if (fd_ < 0) return;
  sys::Close(fd_);  // closing the only descriptor of the open file ends its flock
  fd_ = -1;
}

std::chrono::milliseconds LockWaitFromSettings(const Settings& settings) {
  const std::string text = settings.Value("KORVEL_LOCK_WAIT");
  double seconds = -1;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), seconds);
  if (ec != std::errc() || end != text.data() + text.size() || !(seconds >= 0) ||
      seconds > kMaxWaitSeconds) {
    throw Error("KORVEL_LOCK_WAIT must be a number of seconds from 0 to " +
                std::to_string(kMaxWaitSeconds));
  }
  return std::chrono::milliseconds(static_cast<int64_t>(seconds * 1000));
}

}  // namespace korvel::platform
