// Locks between Korvel runs: an advisory lock (flock) on a lock file, shared
// or exclusive, waited for up to a time limit. The lock belongs to the open
// file, so it ends when the holder closes it or dies in any way (SIGKILL and
// power loss included): a lock never outlives its run, and a lock file left
// behind means nothing by itself. Lock files are never removed; removing one
// while another run waits on it would let two runs hold "the" lock at once.
#ifndef KORVEL_PLATFORM_LOCK_H_
#define KORVEL_PLATFORM_LOCK_H_

#include <chrono>
#include <string>
#include <utility>

#include "platform/error.h"

namespace korvel::platform {

// A lock that was not granted within its wait. The message names the lock
// file and what holds it ("another Korvel run ...").
class ELockBusy : public Error {
 public:
  using Error::Error;
};

class FileLock {
 public:
  enum class Mode { kShared, kExclusive };

  // No lock held.
  FileLock() = default;

  // Opens the lock file at path read-only (created, empty and readable by
  // all, when missing; never truncated) and takes the lock in `mode`, trying
  // again every few milliseconds until `wait` has passed. Once the lock is
  // taken, the path must still name the file locked (device and inode): a
  // lock file that someone removed meanwhile is replaced by the one there
  // now, which is then locked in its turn.
  // `purpose` names the lock in messages ("the abbreviation swap lock").
  // Throws EInOutError when the file cannot be opened or created, or is not
  // a regular file (a symbolic link there is refused, never followed), ELockBusy when the wait ends without the lock. Nothing is
  // held after a throw.
  static FileLock Take(const std::string& path, Mode mode, std::chrono::milliseconds wait,
                       const std::string& purpose);

  FileLock(FileLock&& other) noexcept;
  FileLock& operator=(FileLock&& other) noexcept;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

  // Releases the lock and closes the file. Never throws.
  ~FileLock();
  void Release() noexcept;

  bool held() const { return fd_ >= 0; }
  // Whether the lock's path still names the file locked; false when the
  // lock file was removed (or removed and made again) since it was taken,
  // after which other runs no longer meet this lock.
  bool StillNamed() const;
  Mode mode() const { return mode_; }
  const std::string& path() const { return path_; }

 private:
  FileLock(int fd, Mode mode, std::string path) : fd_(fd), mode_(mode), path_(std::move(path)) {}

  int fd_ = -1;
  Mode mode_ = Mode::kShared;
  std::string path_;
};

}  // namespace korvel::platform

#endif  // KORVEL_PLATFORM_LOCK_H_
