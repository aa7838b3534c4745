// The system calls of the file layer, reached through one table of function
// pointers so that tests can stand between Korvel and the operating system:
//
//  - a test may replace an entry of FileSyscalls() (a link() that answers
//    EPERM, an fsync that records its file) and must put the original back;
//  - the setting KORVEL_IO_FAIL makes the N-th call of a named entry fail
//    with a chosen errno, without touching the file system, so that every
//    failure a full or broken disk can give is reachable from outside; or,
//    with SIGTERM, SIGINT or SIGHUP in place of the errno, raises that
//    signal just before the call, which then runs (a signal at a chosen
//    moment of a run); with SIGSTOP the run stops there until it is sent
//    SIGCONT (a run held at a chosen moment while others meet it);
//  - the setting KORVEL_IO_COUNTS names a file that receives, when the
//    process exits normally, how often each entry was called (one
//    "<name> <count>" line for each entry called at least once), which
//    bounds a sweep of KORVEL_IO_FAIL over a run.
//
// Every file operation of platform/files goes through the wrappers in
// namespace sys; the signal handler's removal of temporary files does not
// (it must stay async-signal-safe).
//
// The entries speak Korvel's own terms (FileInfo, the kOpen and kLock
// flags, errno values for failures), so that the logic over them is written
// once: syscalls_posix.cc fills the table with the POSIX calls, and
// syscalls_win32.cc with Win32 calls behind the same names (a descriptor is
// then an index into its table of handles, and each Win32 error is set as
// the errno that tells the same; see ErrnoFromWin32 in platform/error.h).
#ifndef KORVEL_PLATFORM_SYSCALLS_H_
#define KORVEL_PLATFORM_SYSCALLS_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/file_info.h"

namespace korvel::platform {

class Settings;

// How open() opens: one of the three accesses, with any of the rest. Every
// descriptor is closed across an exec.
inline constexpr int kOpenRead = 0;
inline constexpr int kOpenWrite = 1;
inline constexpr int kOpenReadWrite = 2;
inline constexpr int kOpenAccessMask = 3;
inline constexpr int kOpenCreate = 1 << 2;     // made when missing, with `mode`
inline constexpr int kOpenExclusive = 1 << 3;  // with kOpenCreate: fails (EEXIST) when there
inline constexpr int kOpenAppend = 1 << 4;     // every write at the end
inline constexpr int kOpenNoFollow = 1 << 5;   // a link at the name fails (ELOOP)
inline constexpr int kOpenNonBlock = 1 << 6;   // never waits on a FIFO
inline constexpr int kOpenFolder = 1 << 7;     // a folder, to be synced
inline constexpr int kOpenTruncate = 1 << 8;

// What flock() does: a shared or exclusive lock, or the release; with
// kLockNoWait a lock held by another fails at once (EWOULDBLOCK).
inline constexpr int kLockShared = 1;
inline constexpr int kLockExclusive = 2;
inline constexpr int kUnlock = 4;
inline constexpr int kLockNoWait = 8;

// What access() asks of a folder: that this run may create files in it.
inline constexpr int kAccessWrite = 1;

// An open folder listing (opendir), read a name at a time.
struct FolderListing;

// The entries, in the order of FileSyscallTable, by the names that
// KORVEL_IO_FAIL and KORVEL_IO_COUNTS use.
#define KORVEL_FILE_SYSCALLS(X)                                                          \
  X(open) X(read) X(pread) X(write) X(fsync) X(close) X(rename) X(link) X(unlink)       \
  X(stat) X(lstat) X(fstat) X(readlink) X(fchmod) X(fchown) X(flock) X(opendir)          \
  X(readdir) X(closedir) X(mkdir) X(access) X(ftruncate)

// Each answers as its POSIX namesake: -1 (or null) with errno set on failure.
struct FileSyscallTable {
  int (*open)(const char* path, int flags, uint32_t mode);
  std::ptrdiff_t (*read)(int fd, void* buf, size_t size);
  std::ptrdiff_t (*pread)(int fd, void* buf, size_t size, int64_t offset);
  std::ptrdiff_t (*write)(int fd, const void* buf, size_t size);
  int (*fsync)(int fd);
  int (*close)(int fd);
  int (*rename)(const char* from, const char* to);
  int (*link)(const char* from, const char* to);
  int (*unlink)(const char* path);
  int (*stat)(const char* path, FileInfo* info);
  int (*lstat)(const char* path, FileInfo* info);
  int (*fstat)(int fd, FileInfo* info);
  std::ptrdiff_t (*readlink)(const char* path, char* buf, size_t size);
  int (*fchmod)(int fd, uint32_t mode);
  int (*fchown)(int fd, uint32_t owner, uint32_t group);
  int (*flock)(int fd, int operation);
  FolderListing* (*opendir)(const char* path);
  // The next name of the listing ("." and ".." included on POSIX), valid
  // until the next call; null at the end.
  const char* (*readdir)(FolderListing* listing);
  int (*closedir)(FolderListing* listing);
  int (*mkdir)(const char* path, uint32_t mode);
  int (*access)(const char* path, int what);
  int (*ftruncate)(int fd, int64_t size);
};

// The table the file layer calls through. Starts as the operating system's
// calls; a test that changes an entry restores it from DefaultFileSyscalls().
FileSyscallTable& FileSyscalls();
const FileSyscallTable& DefaultFileSyscalls();

// Parses `setting`, comma-separated items NAME:N or NAME:N:ERRNO (ERRNO a
// symbolic name such as ENOSPC or a number; EIO when left out), and from
// now on fails the N-th call of NAME, counted from 1 since the process
// started (or since ResetIoFaults), with that errno: the call does nothing
// and answers as the system call answers a failure. NAME:N:SIGNAL (SIGTERM,
// SIGINT, SIGHUP or SIGSTOP) raises that signal just before the N-th call
// instead, and the call then runs (after a SIGCONT, for SIGSTOP). An empty setting sets no
// fault. Throws korvel::Error naming KORVEL_IO_FAIL and the bad item; the
// faults set before are then kept.
void SetIoFaults(std::string_view setting);

// Reads KORVEL_IO_FAIL (SetIoFaults) and KORVEL_IO_COUNTS from settings.
// When KORVEL_IO_COUNTS names a file, the counts are written there at the
// normal end of the process (exit or return from main), by plain system
// calls. Throws korvel::Error as SetIoFaults does.
void ConfigureIoFaults(const Settings& settings);

// How often the entry `name` was called; 0 for a name that is not an entry.
uint64_t IoCallCount(std::string_view name);

// Forgets every fault and count (tests).
void ResetIoFaults();

// The wrappers that count, fail on demand, and call through the table.
namespace sys {
int Open(const char* path, int flags, uint32_t mode = 0);
std::ptrdiff_t Read(int fd, void* buf, size_t size);
std::ptrdiff_t Pread(int fd, void* buf, size_t size, int64_t offset);
std::ptrdiff_t Write(int fd, const void* buf, size_t size);
int Fsync(int fd);
int Close(int fd);
int Rename(const char* from, const char* to);
int Link(const char* from, const char* to);
int Unlink(const char* path);
int Stat(const char* path, FileInfo* info);
int Lstat(const char* path, FileInfo* info);
int Fstat(int fd, FileInfo* info);
std::ptrdiff_t Readlink(const char* path, char* buf, size_t size);
int Fchmod(int fd, uint32_t mode);
int Fchown(int fd, uint32_t owner, uint32_t group);
int Flock(int fd, int operation);
FolderListing* Opendir(const char* path);
const char* Readdir(FolderListing* listing);
int Closedir(FolderListing* listing);
int Mkdir(const char* path, uint32_t mode);
int Access(const char* path, int what);
int Ftruncate(int fd, int64_t size);

// Facts of the process that the file layer's rules need; not file calls,
// so neither counted nor failed on demand.
//
// The user the run acts as (its effective uid). On Windows, which gives
// files no uid, a fixed value that every FileInfo::owner of a file that is
// not another account's link carries.
uint32_t RunUser();
// Whether the run may give files to other users (root). Never on Windows.
bool RunsAsRoot();
// The process's umask, read once; 0 on Windows.
uint32_t Umask();
// " (uid N)" for a message about a file of another owner; "" where owners
// are no numbers (Windows).
std::string OwnerNote(uint32_t owner);
// Asks the system to start writing [offset, offset + size) of fd to disk
// now (a hint; nothing where the system has no such call).
void StartWriteBack(int fd, int64_t offset, int64_t size) noexcept;
// A seed for the names of temporary files, from the system's randomness.
uint64_t RandomSeed();

// Memory straight from the system, in whole pages (ReleasableText): made
// (read/write, zero-filled, present at once where the system can), grown
// (the content kept, perhaps moved), given back, or a range of it dropped
// (the pages read as zeros again and cost no memory until written). Null
// when the system refuses memory.
size_t PageSize();
void* MapPages(size_t bytes);
void* RemapPages(void* pages, size_t old_bytes, size_t new_bytes);
void UnmapPages(void* pages, size_t bytes) noexcept;
void DropPages(void* pages, size_t bytes) noexcept;
}  // namespace sys

// Internals of the two implementations, shared with syscalls.cc.
namespace syscalls_internal {
extern const FileSyscallTable kSystemTable;
// Writes text to the file at path (made or emptied), by plain calls; best
// effort, at the exit of the process.
void WriteCountsFile(const char* path, const std::string& text) noexcept;
}  // namespace syscalls_internal

}  // namespace korvel::platform

#endif  // KORVEL_PLATFORM_SYSCALLS_H_
