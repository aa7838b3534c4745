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
#ifndef KORVEL_PLATFORM_SYSCALLS_H_
#define KORVEL_PLATFORM_SYSCALLS_H_

#include <dirent.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace korvel::platform {

class Settings;

// The entries, in the order of FileSyscallTable, by the names that
// KORVEL_IO_FAIL and KORVEL_IO_COUNTS use.
#define KORVEL_FILE_SYSCALLS(X)                                                          \
  X(open) X(read) X(pread) X(write) X(fsync) X(close) X(rename) X(link) X(unlink)       \
  X(stat) X(lstat) X(fstat) X(readlink) X(fchmod) X(fchown) X(flock) X(opendir)          \
  X(readdir) X(closedir)

struct FileSyscallTable {
  int (*open)(const char* path, int flags, mode_t mode);
  ssize_t (*read)(int fd, void* buf, size_t size);
  ssize_t (*pread)(int fd, void* buf, size_t size, off_t offset);
  ssize_t (*write)(int fd, const void* buf, size_t size);
  int (*fsync)(int fd);
  int (*close)(int fd);
  int (*rename)(const char* from, const char* to);
  int (*link)(const char* from, const char* to);
  int (*unlink)(const char* path);
  int (*stat)(const char* path, struct stat* st);
  int (*lstat)(const char* path, struct stat* st);
  int (*fstat)(int fd, struct stat* st);
  ssize_t (*readlink)(const char* path, char* buf, size_t size);
  int (*fchmod)(int fd, mode_t mode);
  int (*fchown)(int fd, uid_t uid, gid_t gid);
  int (*flock)(int fd, int operation);
  DIR* (*opendir)(const char* path);
  struct dirent* (*readdir)(DIR* dir);
  int (*closedir)(DIR* dir);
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
int Open(const char* path, int flags, mode_t mode = 0);
ssize_t Read(int fd, void* buf, size_t size);
ssize_t Pread(int fd, void* buf, size_t size, off_t offset);
ssize_t Write(int fd, const void* buf, size_t size);
int Fsync(int fd);
int Close(int fd);
int Rename(const char* from, const char* to);
int Link(const char* from, const char* to);
int Unlink(const char* path);
int Stat(const char* path, struct stat* st);
int Lstat(const char* path, struct stat* st);
int Fstat(int fd, struct stat* st);
ssize_t Readlink(const char* path, char* buf, size_t size);
int Fchmod(int fd, mode_t mode);
int Fchown(int fd, uid_t uid, gid_t gid);
int Flock(int fd, int operation);
DIR* Opendir(const char* path);
struct dirent* Readdir(DIR* dir);
int Closedir(DIR* dir);
}  // namespace sys

}  // namespace korvel::platform

#endif  // KORVEL_PLATFORM_SYSCALLS_H_
