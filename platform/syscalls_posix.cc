// The file layer's table filled with the POSIX calls: Korvel's flags and
// FileInfo turned into the system's and back, nothing more.
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <random>

#include "platform/syscalls.h"

namespace korvel::platform {

// Wraps the DIR stream so the table deals only in Korvel's type. PosixOpendir makes it and
// PosixClosedir deletes it.
struct FolderListing {
  DIR* dir;
};

namespace {

int SystemFlags(int flags) {
  // O_CLOEXEC on every open keeps descriptors from crossing an exec. An access value of 0 or 3
  // falls to read-only. Example: kOpenWrite | kOpenCreate | kOpenExclusive gives O_CLOEXEC |
  // O_WRONLY | O_CREAT | O_EXCL.
  int out = O_CLOEXEC;
  switch (flags & kOpenAccessMask) {
    case kOpenWrite: out |= O_WRONLY; break;
    case kOpenReadWrite: out |= O_RDWR; break;
    default: out |= O_RDONLY; break;
  }
  if (flags & kOpenCreate) out |= O_CREAT;
  if (flags & kOpenExclusive) out |= O_EXCL;
  if (flags & kOpenAppend) out |= O_APPEND;
  if (flags & kOpenNoFollow) out |= O_NOFOLLOW;
  if (flags & kOpenNonBlock) out |= O_NONBLOCK;
  if (flags & kOpenFolder) out |= O_DIRECTORY;
  if (flags & kOpenTruncate) out |= O_TRUNC;
  return out;
}

FileKind KindOfMode(mode_t mode) {
  if (S_ISREG(mode)) return FileKind::kRegular;
  if (S_ISDIR(mode)) return FileKind::kFolder;
  if (S_ISLNK(mode)) return FileKind::kLink;
  if (S_ISCHR(mode)) return FileKind::kCharDevice;
  if (S_ISBLK(mode)) return FileKind::kBlockDevice;
  if (S_ISFIFO(mode)) return FileKind::kFifo;
  if (S_ISSOCK(mode)) return FileKind::kSocket;
  // Any type the tests above do not name is kOther.
  return FileKind::kOther;
}

int Fill(int result, const struct stat& st, FileInfo* info) {
  // On failure info is left untouched, and the result (-1, with errno set) passes through.
  if (result != 0) return result;
  info->device = static_cast<uint64_t>(st.st_dev);
  info->index = static_cast<uint64_t>(st.st_ino);
  info->kind = KindOfMode(st.st_mode);
  // Keeps the permission bits plus setuid, setgid and sticky; the file type goes to kind instead.
  info->mode = static_cast<uint32_t>(st.st_mode & 07777);
  info->owner = static_cast<uint32_t>(st.st_uid);
  info->group = static_cast<uint32_t>(st.st_gid);
  info->links = static_cast<uint64_t>(st.st_nlink);
  info->size = static_cast<int64_t>(st.st_size);
  // Status change time in nanoseconds: 2 s and 5 ns give 2000000005.
  info->changed_ns = static_cast<int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
  return 0;
}

int PosixOpen(const char* path, int flags, uint32_t mode) {
  return ::open(path, SystemFlags(flags), static_cast<mode_t>(mode));
}
std::ptrdiff_t PosixPread(int fd, void* buf, size_t size, int64_t offset) {
  return ::pread(fd, buf, size, static_cast<off_t>(offset));
}
int PosixStat(const char* path, FileInfo* info) {
  struct stat st;
  return Fill(::stat(path, &st), st, info);
}
int PosixLstat(const char* path, FileInfo* info) {
  struct stat st;
  return Fill(::lstat(path, &st), st, info);
}
int PosixFstat(int fd, FileInfo* info) {
  struct stat st;
  return Fill(::fstat(fd, &st), st, info);
}
int PosixFchmod(int fd, uint32_t mode) { return ::fchmod(fd, static_cast<mode_t>(mode)); }
int PosixFchown(int fd, uint32_t owner, uint32_t group) {
  return ::fchown(fd, static_cast<uid_t>(owner), static_cast<gid_t>(group));
}
int PosixFlock(int fd, int operation) {
  // Unlock takes precedence over a lock bit, and exclusive over shared, so an operation with
  // neither is a shared lock. kLockExclusive | kLockNoWait gives LOCK_EX | LOCK_NB.
  int op = (operation & kUnlock) ? LOCK_UN : (operation & kLockExclusive) ? LOCK_EX : LOCK_SH;
  if (operation & kLockNoWait) op |= LOCK_NB;
  return ::flock(fd, op);
}
FolderListing* PosixOpendir(const char* path) {
  DIR* dir = ::opendir(path);
  // A failed opendir gives null with its errno, as the table's entries answer failures.
  return dir == nullptr ? nullptr : new FolderListing{dir};
}
const char* PosixReaddir(FolderListing* listing) {
  const struct dirent* entry = ::readdir(listing->dir);
  // The name points into the DIR's own entry and is valid only until the next read of this
  // listing.
  return entry == nullptr ? nullptr : entry->d_name;
}
int PosixClosedir(FolderListing* listing) {
  const int result = ::closedir(listing->dir);
  // The wrapper is freed even when closedir fails, so the listing must not be used after this
  // call.
  delete listing;
  return result;
}
int PosixMkdir(const char* path, uint32_t mode) { return ::mkdir(path, static_cast<mode_t>(mode)); }
// The effective user's rights, as the run will use them.
int PosixAccess(const char* path, int /*what: kAccessWrite*/) {
  // Creating a file in a folder needs both write and search rights. AT_EACCESS checks them with
  // the effective ids rather than the real ones.
  return ::faccessat(AT_FDCWD, path, W_OK | X_OK, AT_EACCESS);
}
int PosixFtruncate(int fd, int64_t size) { return ::ftruncate(fd, static_cast<off_t>(size)); }

}  // namespace

namespace syscalls_internal {

// Filled by position, so the order must follow the fields of FileSyscallTable.
constexpr FileSyscallTable kSystemTable = {
    PosixOpen,  ::read,       PosixPread,
    ::write,    ::fsync,      ::close,
    ::rename,   ::link,       ::unlink,
    PosixStat,  PosixLstat,   PosixFstat,
    ::readlink, PosixFchmod,  PosixFchown,
    PosixFlock, PosixOpendir, PosixReaddir,
    PosixClosedir, PosixMkdir, PosixAccess,
    PosixFtruncate,
};

void WriteCountsFile(const char* path, const std::string& text) noexcept {
  // Calls the system directly, so these writes are neither counted nor failed on demand. The file
  // gets mode 0644 and is made or emptied.
  int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return;
  const char* p = text.data();
  size_t left = text.size();
  while (left > 0) {
    ssize_t w = ::write(fd, p, left);
    // Retries on EINTR and advances past short writes. It gives up on any other error or on a
    // write of zero bytes.
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) break;
    p += w;
    left -= static_cast<size_t>(w);
  }
  ::close(fd);
}

}  // namespace syscalls_internal

namespace sys {

uint32_t RunUser() { return static_cast<uint32_t>(::geteuid()); }
bool RunsAsRoot() { return ::geteuid() == 0; }

uint32_t Umask() {
  // umask can only be read by setting it, so it is set to 0 and put back at once. The static keeps
  // this first reading for every later call.
  static const mode_t mask = [] {
    mode_t m = ::umask(0);
    ::umask(m);
    return m;
  }();
  return static_cast<uint32_t>(mask);
}

std::string OwnerNote(uint32_t owner) { return " (uid " + std::to_string(owner) + ")"; }

void StartWriteBack(int fd, int64_t offset, int64_t size) noexcept {
  ::sync_file_range(fd, static_cast<off_t>(offset), static_cast<off_t>(size),
                    SYNC_FILE_RANGE_WRITE);
}

uint64_t RandomSeed() {
  // XOR of the system's randomness, the pid and a steady clock reading.
  return std::random_device{}() ^ static_cast<uint64_t>(::getpid()) ^
         static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
}

size_t PageSize() {
  static const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
  return page;
}

// Made present at once (they are all about to be written), which spares a
// fault a page.
void* MapPages(size_t bytes) {
  void* p = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
  return p == MAP_FAILED ? nullptr : p;
}

void* RemapPages(void* pages, size_t old_bytes, size_t new_bytes) {
  // MREMAP_MAYMOVE lets the mapping move to a new address. On failure null is returned and the old
  // pages stay mapped.
  void* p = ::mremap(pages, old_bytes, new_bytes, MREMAP_MAYMOVE);
  return p == MAP_FAILED ? nullptr : p;
}

void UnmapPages(void* pages, size_t bytes) noexcept { ::munmap(pages, bytes); }

// On these private anonymous pages, the dropped range reads as zeros afterwards.
void DropPages(void* pages, size_t bytes) noexcept { ::madvise(pages, bytes, MADV_DONTNEED); }

}  // namespace sys
}  // namespace korvel::platform
