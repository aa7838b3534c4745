// Locks between Korvel runs: an advisory lock (flock) on a lock file, shared
// or exclusive, waited for up to a time limit. The lock belongs to the open
// file, so it ends when the holder closes it or dies in any way (SIGKILL and
// power loss included): a lock never outlives its run, and a lock file left
// behind means nothing by itself. Lock files are never removed; removing one
// while another run waits on it would let two runs hold "the" lock at once.
#ifndef KORVEL_PLATFORM_LOCK_H_
#define KORVEL_PLATFORM_LOCK_H_

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/descriptor.h"
#include "platform/error.h"
#include "platform/file_info.h"

namespace korvel::platform {

// A lock that was not granted within its wait. The message names the lock
// file and what holds it as far as the system tells: "another Korvel run
// (process 4242 of user ann)", "process 4242 (vim) of user ann", or
// "another process".
class ELockBusy : public Error {
 public:
  using Error::Error;
};

// The process that holds a lock on the file `held`, for ELockBusy's message,
// as far as the system tells: "another Korvel run (process 4242 of user
// ann)" or "process 4242 (vim) of user ann". Nothing when it tells nothing
// (the holder gone meanwhile, a process of another PID namespace, a system
// that does not say). Never throws. (lock_posix.cc reads /proc/locks.)
std::optional<std::string> LockHolder(const FileInfo& held);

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

  FileLock(FileLock&& other) noexcept = default;
  FileLock& operator=(FileLock&& other) noexcept = default;

  // Releases the lock and closes the file. Never throws.
  ~FileLock() = default;
  void Release() noexcept { fd_.Close(); }

  bool held() const { return fd_.is_open(); }
  // Whether the lock's path still names the file locked; false when the
  // lock file was removed (or removed and made again) since it was taken,
  // after which other runs no longer meet this lock.
  bool StillNamed() const;
  Mode mode() const { return mode_; }
  const std::string& path() const { return path_; }

 private:
  FileLock(int fd, Mode mode, std::string path) : fd_(fd), mode_(mode), path_(std::move(path)) {}

  Descriptor fd_;
  Mode mode_ = Mode::kShared;
  std::string path_;
};

// A marker: a file whose presence says that a run is in the middle of a
// change that must be finished or undone (the abbreviation swap), and whose
// lock (flock, exclusive) says whether that run still lives. Its maker holds
// the lock from before any other run can read a byte of it until after it
// removed it, so a marker found locked belongs to a live run, which is
// waited for and never touched, and one found unlocked was left by a run
// that died, and is taken over to finish or undo what it marks. A marker is
// Korvel's own file: a symbolic link or anything but a regular file at its
// name is refused (RefuseOwnFile with `keeps`), never followed.
class Marker {
 public:
  // None held.
  Marker() = default;

  // Makes the marker at path, empty, held by this object, readable by all.
  // Answers one not held when a file is there already (or another run made
  // one meanwhile): AwaitLeft tells what it is (and refuses a link). Throws
  // EInOutError when it cannot be made.
  static Marker Make(const std::string& path);

  // Waits while a live run holds the marker at path, looking again every
  // few milliseconds until `wait` has passed. Answers one not held when no
  // marker is there, or the marker that a run which died left, now held by
  // this object for the caller to finish or undo what it marks. Throws
  // ELockBusy naming `purpose` when the wait ends, EInOutError when the
  // file cannot be used.
  static Marker AwaitLeft(const std::string& path, std::chrono::milliseconds wait,
                          const std::string& purpose, std::string_view keeps);

  Marker(Marker&& other) noexcept = default;
  Marker& operator=(Marker&& other) noexcept = default;
  // Releases the lock; the file stays, for a later run to take over.
  ~Marker() = default;
  void Release() noexcept { fd_.Close(); }

  bool held() const { return fd_.is_open(); }
  // Its whole content. Throws EInOutError.
  std::string Text() const;
  // Writes `text` into the empty marker that Make made, and puts it on disk
  // with its name before returning. Throws EInOutError.
  void Write(std::string_view text);
  // Removes the file, then releases the lock. Best effort: a marker that
  // cannot be removed stays for a later run.
  void Remove() noexcept;

 private:
  Marker(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}

  Descriptor fd_;
  std::string path_;
};

// The identity of the file at a path, kept while a reader reads it through
// code that opens it by name (the host library): the file is held open, so
// that no new file can take its device and inode number meanwhile, and
// Unchanged() tells whether the path still names it. A path with nothing
// there must still have nothing there.
class FileIdentity {
 public:
  explicit FileIdentity(const std::string& path);
  ~FileIdentity() = default;
  FileIdentity(const FileIdentity&) = delete;
  FileIdentity& operator=(const FileIdentity&) = delete;

  bool Unchanged() const;

 private:
  std::string path_;
  Descriptor fd_;
  bool there_ = false;
  FileInfo st_;
};

}  // namespace korvel::platform

#endif  // KORVEL_PLATFORM_LOCK_H_
