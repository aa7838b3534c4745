#include "platform/lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "platform/small_files.h"
#include "platform/syscalls.h"

namespace korvel::platform {

namespace {

// Opens the lock file read-only (a lock needs no more), without blocking on
// a FIFO and without following a link planted at its name: only a regular
// file will do, and anything else is refused saying what it is. A lock file
// that this call creates is made readable by all, whatever the umask, so
// that the runs of every user who shares the folder can open it.
int OpenLockFile(const std::string& path) {
  for (;;) {
    struct stat st;
    const bool there = sys::Lstat(path.c_str(), &st) == 0;
    if (!there && errno != ENOENT) ThrowPosixError("cannot open the lock file " + path, errno);
    if (there && !S_ISREG(st.st_mode)) RefuseOwnFile(path, st.st_mode, "its lock files as plain files");
    const int flags = O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | (there ? 0 : O_CREAT | O_EXCL);
    const int fd = sys::Open(path.c_str(), flags, 0644);
    if (fd < 0) {
      const int err = errno;
      // Made or removed by someone else since the look at it: look again.
      if (err == EINTR || err == EEXIST || (err == ENOENT && there)) continue;
      if (err == ELOOP || err == ENXIO) continue;  // a link or a socket now: refused above
      ThrowPosixError("cannot open the lock file " + path, err);
    }
    if (sys::Fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      sys::Close(fd);
      throw EInOutError("cannot use " + path + " as a lock file: it is not a regular file");
    }
    if (!there) sys::Fchmod(fd, 0644);  // best effort: the lock works either way
    return fd;
  }
}

// Whether path still names the file open at fd: a lock file removed (and
// perhaps made again) by someone while this run waited for it locks nothing
// that another run sees.
bool NamesOpenFile(int fd, const std::string& path) {
  struct stat mine, there;
  return sys::Fstat(fd, &mine) == 0 && sys::Lstat(path.c_str(), &there) == 0 &&
         mine.st_dev == there.st_dev && mine.st_ino == there.st_ino;
}

}  // namespace

FileLock FileLock::Take(const std::string& path, Mode mode, std::chrono::milliseconds wait,
                        const std::string& purpose) {
  const int operation = (mode == Mode::kShared ? LOCK_SH : LOCK_EX) | LOCK_NB;
  const auto deadline = std::chrono::steady_clock::now() + wait;
  // Polled rather than blocking: a blocking flock cannot be given a time
  // limit without a signal, and the pause grows so that a long wait costs
  // little.
  auto pause = std::chrono::milliseconds(2);
  int fd = OpenLockFile(path);
  for (;;) {
    if (sys::Flock(fd, operation) == 0) {
      if (NamesOpenFile(fd, path)) return FileLock(fd, mode, path);
      // Locked a file that is gone from its name: lock the one there now.
      sys::Close(fd);
      fd = OpenLockFile(path);
      continue;
    }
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

bool FileLock::StillNamed() const { return fd_ >= 0 && NamesOpenFile(fd_, path_); }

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

}  // namespace korvel::platform
