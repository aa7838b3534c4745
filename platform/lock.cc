#include "platform/lock.h"

#include <cerrno>
#include <optional>
#include <thread>

#include "platform/error.h"
#include "platform/file_basics.h"
#include "platform/small_files.h"
#include "platform/syscalls.h"

namespace korvel::platform {

namespace {

// Opens Korvel's own file at path read-only (a lock needs no more), without
// blocking on a FIFO and without following a link planted at its name: only
// a regular file will do, and anything else is refused saying what it is.
// When nothing is there: -1 without `create`, else a new file, made readable
// by all whatever the umask, so that the runs of every user who shares the
// folder can open it. `what` names such a file in messages ("the lock
// file").
int OpenOwnFile(const std::string& path, bool create, std::string_view what,
                std::string_view keeps) {
  const std::string named = std::string(what) + " " + path;
  file_basics::RefuseForeignLinksOnTheWay(file_basics::FolderOf(path), "cannot open " + named);
  for (;;) {
    FileInfo st;
    const bool there = sys::Lstat(path.c_str(), &st) == 0;
    if (!there && errno != ENOENT) ThrowPosixError("cannot open " + named, errno);
    if (!there && !create) return -1;
    if (there && !st.regular()) RefuseOwnFile(path, st.kind, keeps);
    const int flags =
        kOpenRead | kOpenNoFollow | kOpenNonBlock | (there ? 0 : kOpenCreate | kOpenExclusive);
    const int fd = sys::Open(path.c_str(), flags, 0644);
    if (fd < 0) {
      const int err = errno;
      // Made or removed by someone else since the look at it: look again.
      if (err == EINTR || err == EEXIST || (err == ENOENT && there)) continue;
      if (err == ELOOP || err == ENXIO) continue;  // a link or a socket now: refused above
      ThrowPosixError("cannot open " + named, err);
    }
    if (sys::Fstat(fd, &st) != 0 || !st.regular()) {
      sys::Close(fd);
      throw EInOutError("cannot use " + named + ": it is not a regular file");
    }
    if (!there) {
      // Best effort: the lock works either way.
      sys::Fchmod(fd, 0644);
      file_basics::GiveNewFileToFolderOwner(fd, file_basics::FolderOf(path));
    }
    return fd;
  }
}

int OpenLockFile(const std::string& path) {
  return OpenOwnFile(path, /*create=*/true, "the lock file", "its lock files as plain files");
}

// Whether path still names the file open at fd: a lock file removed (and
// perhaps made again) by someone while this run waited for it locks nothing
// that another run sees.
bool NamesOpenFile(int fd, const std::string& path) {
  FileInfo mine, there;
  return sys::Fstat(fd, &mine) == 0 && sys::Lstat(path.c_str(), &there) == 0 &&
         SameFile(mine, there);
}

// Calls attempt() until it answers true, for up to `wait`; false when the
// wait ended first. Polled rather than blocking: a blocking flock cannot be
// given a time limit without a signal, and the pause grows (up to
// `longest`) so that a long wait costs little.
template <typename Attempt>
bool Poll(std::chrono::milliseconds wait, std::chrono::milliseconds longest, Attempt attempt) {
  const auto deadline = std::chrono::steady_clock::now() + wait;
  auto pause = std::chrono::milliseconds(2);
  for (;;) {
    if (attempt()) return true;
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return false;
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(pause, deadline - now));
    pause = std::min(pause * 2, longest);
  }
}

// A flock that failed: false when another holds the lock (EWOULDBLOCK, or
// an interruption); throws for any other error, with fd closed.
bool LockIsBusy(int fd, const std::string& what) {
  const int err = errno;
  if (err == EWOULDBLOCK || err == EINTR) return true;
  sys::Close(fd);
  ThrowPosixError("cannot take " + what, err);
}

// `held` is the locked file, when it could be looked at.
[[noreturn]] void ThrowBusy(const std::string& purpose, const std::string& path,
                            std::chrono::milliseconds wait, const FileInfo* held) {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(wait).count();
  const std::string holder =
      (held != nullptr ? LockHolder(*held) : std::nullopt).value_or("another process");
  throw ELockBusy(holder + " holds " + purpose + " (" + path + "); gave up after " +
                  std::to_string(seconds) + " s (KORVEL_LOCK_WAIT); nothing was changed");
}

}  // namespace

FileLock FileLock::Take(const std::string& path, Mode mode, std::chrono::milliseconds wait,
                        const std::string& purpose) {
  const int operation = (mode == Mode::kShared ? kLockShared : kLockExclusive) | kLockNoWait;
  int fd = OpenLockFile(path);
  // A lock may be held for a whole run: looked at every 0.1 s at most.
  const bool taken = Poll(wait, std::chrono::milliseconds(100), [&] {
    while (sys::Flock(fd, operation) == 0) {
      if (NamesOpenFile(fd, path)) return true;
      // Locked a file that is gone from its name: lock the one there now.
      sys::Close(fd);
      fd = -1;
      fd = OpenLockFile(path);
    }
    LockIsBusy(fd, purpose + " (" + path + ")");
    return false;
  });
  if (taken) return FileLock(fd, mode, path);
  FileInfo held;
  const bool looked = sys::Fstat(fd, &held) == 0;
  sys::Close(fd);
  ThrowBusy(purpose, path, wait, looked ? &held : nullptr);
}

bool FileLock::StillNamed() const { return held() && NamesOpenFile(fd_.get(), path_); }

Marker Marker::Make(const std::string& path) {
  const int fd =
      sys::Open(path.c_str(), kOpenReadWrite | kOpenCreate | kOpenExclusive | kOpenNoFollow, 0644);
  if (fd < 0) {
    if (errno == EEXIST) return Marker();  // a marker, or something refused by AwaitLeft
    ThrowPosixError("cannot make " + path, errno);
  }
  sys::Fchmod(fd, 0644);  // best effort, as for lock files
  file_basics::GiveNewFileToFolderOwner(fd, file_basics::FolderOf(path));
  // Until it is locked, another run may find the new, empty file unlocked,
  // take it for one left by a dead run (with nothing done to undo) and
  // remove it; then it is no longer this marker, and the caller looks again.
  if (sys::Flock(fd, kLockExclusive | kLockNoWait) == 0) {
    if (NamesOpenFile(fd, path)) return Marker(fd, path);
  } else {
    LockIsBusy(fd, "the lock of " + path);  // throws for any error but another's hold
  }
  sys::Close(fd);
  return Marker();
}

Marker Marker::AwaitLeft(const std::string& path, std::chrono::milliseconds wait,
                         const std::string& purpose, std::string_view keeps) {
  Marker found;
  FileInfo held;
  bool looked = false;
  // A marker is held for moments (a swap): looked at more often.
  const bool settled = Poll(wait, std::chrono::milliseconds(20), [&] {
    for (;;) {
      const int fd = OpenOwnFile(path, /*create=*/false, "the marker", keeps);
      if (fd < 0) return true;  // none there
      if (sys::Flock(fd, kLockExclusive | kLockNoWait) != 0) {
        LockIsBusy(fd, purpose + " (" + path + ")");
        looked = sys::Fstat(fd, &held) == 0;
        sys::Close(fd);
        return false;  // a live run's, or another process's
      }
      if (NamesOpenFile(fd, path)) {
        found = Marker(fd, path);
        return true;
      }
      sys::Close(fd);  // removed meanwhile: look again
    }
  });
  if (!settled) ThrowBusy(purpose, path, wait, looked ? &held : nullptr);
  return found;
}

std::string Marker::Text() const {
  std::string text;
  char buf[4096];
  for (;;) {
    const std::ptrdiff_t got =
        sys::Pread(fd_.get(), buf, sizeof buf, static_cast<int64_t>(text.size()));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) ThrowPosixError("cannot read " + path_, errno);
    if (got == 0) return text;
    text.append(buf, static_cast<size_t>(got));
  }
}

void Marker::Write(std::string_view text) {
  if (!file_basics::WriteAll(fd_.get(), text.data(), text.size()) || sys::Fsync(fd_.get()) != 0) {
    ThrowPosixError("cannot write " + path_, errno);
  }
  file_basics::SyncFolder(file_basics::FolderOf(path_));
}

void Marker::Remove() noexcept {
  if (!held()) return;
  // Held, so the name is still this file's: no run removes a held marker.
  sys::Unlink(path_.c_str());
  file_basics::SyncFolder(file_basics::FolderOf(path_));
  Release();
}

FileIdentity::FileIdentity(const std::string& path) : path_(path) {
  // Followed as the host library follows it; never blocking on a FIFO.
  fd_ = Descriptor(sys::Open(path.c_str(), kOpenRead | kOpenNonBlock));
  there_ = fd_.is_open() ? sys::Fstat(fd_.get(), &st_) == 0 : sys::Stat(path.c_str(), &st_) == 0;
}

bool FileIdentity::Unchanged() const {
  FileInfo now;
  const bool there = sys::Stat(path_.c_str(), &now) == 0;
  if (there != there_) return false;
  if (!there) return true;
  // A file that could not be held open (unreadable) is told by its times
  // as well: its inode number alone may pass to a new file.
  return SameFile(now, st_) && (fd_.is_open() || now.changed_ns == st_.changed_ns);
}

}  // namespace korvel::platform
