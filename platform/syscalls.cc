/*
 * Counts every call the file layer makes and, when told to, fails or raises a signal at a chosen
 * call before passing the call on to the current table. The X-macro list gives each entry an index
 * (k_open and so on) and its name at the same position in kNames. That lets a name from
 * KORVEL_IO_FAIL find both its counter in g_counts and its faults. SetIoFaults and
 * ConfigureIoFaults fill g_faults. Each sys wrapper asks Injected, which increments the count
 * before checking, so injected failures are counted as calls too. g_table starts as the system
 * table, and tests change its entries through FileSyscalls.
 */
#include "platform/syscalls.h"

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <vector>

#include "platform/error.h"
#include "platform/settings.h"
#include "platform/signals.h"
#include "platform/text.h"

namespace korvel::platform {

namespace {

// The signal that stops a run until a SIGCONT; Windows has none.
#ifdef SIGSTOP
constexpr int kStopSignal = SIGSTOP;
#else
// SignalFromText never gives a negative value, so where this is -1 the SIGSTOP branch in Injected
// is not taken.
constexpr int kStopSignal = -1;
#endif

enum Index : int {
#define KORVEL_SYSCALL_INDEX(name) k_##name,
  KORVEL_FILE_SYSCALLS(KORVEL_SYSCALL_INDEX)
#undef KORVEL_SYSCALL_INDEX
      kCallCount
};

constexpr std::array<std::string_view, kCallCount> kNames = {
#define KORVEL_SYSCALL_NAME(name) #name,
    KORVEL_FILE_SYSCALLS(KORVEL_SYSCALL_NAME)
#undef KORVEL_SYSCALL_NAME
};

// A copy of the system table, so a test may overwrite an entry while DefaultFileSyscalls still
// gives the original.
FileSyscallTable g_table = syscalls_internal::kSystemTable;

// Exactly one of error and signal is nonzero, as SetIoFaults checks before storing a fault.
struct Fault {
  int call;        // Index
  uint64_t nth;    // from 1
  int error;       // the call fails with it; or 0:
  int signal;      // the signal is raised just before the call, which then runs
};

// One counter per entry, indexed by Index, counting since the process started or since
// ResetIoFaults.
std::array<uint64_t, kCallCount> g_counts{};
std::vector<Fault> g_faults;

// Counts a call of `call` and says whether it must fail; errno is then set.
bool Injected(int call) {
  // Counting first makes nth start at 1. With "write:3", the third Write meets nth == 3 and
  // returns -1 with the chosen errno without reaching the table.
  const uint64_t nth = ++g_counts[static_cast<size_t>(call)];
  for (const Fault& f : g_faults) {
    if (f.call == call && f.nth == nth) {
      if (f.signal != 0) {
        // errno is kept across the signal, whose handling may change it, so the real call that
        // follows sees the errno it had before.
        const int saved = errno;
        // An ending signal as the system would deliver it (on Windows, the
        // console event it stands for); SIGSTOP as it is.
        if (f.signal == kStopSignal) {
          raise(f.signal);
        } else {
          RaiseEndingSignal(f.signal);
        }
        errno = saved;
        // A signal fault never fails the call. The search goes on, so an errno fault for the same
        // call and count still applies.
        continue;
      }
      errno = f.error;
      return true;
    }
  }
  return false;
}

struct ErrnoName {
  std::string_view name;
  int value;
};

constexpr ErrnoName kErrnoNames[] = {
    {"EIO", EIO},         {"ENOSPC", ENOSPC},
#ifdef EDQUOT
    {"EDQUOT", EDQUOT},   {"ESTALE", ESTALE},
#endif
    {"EPERM", EPERM},     {"EACCES", EACCES},       {"EROFS", EROFS},
    {"EEXIST", EEXIST},   {"ENOENT", ENOENT},       {"EINTR", EINTR},
    {"EAGAIN", EAGAIN},   {"EOPNOTSUPP", EOPNOTSUPP}, {"ENOTSUP", ENOTSUP},
    {"EXDEV", EXDEV},     {"EBADF", EBADF},         {"EINVAL", EINVAL},
    {"EMFILE", EMFILE},   {"ENFILE", ENFILE},       {"ENOMEM", ENOMEM},
    {"EBUSY", EBUSY},     {"ELOOP", ELOOP},         {"ENAMETOOLONG", ENAMETOOLONG},
    {"ENOTDIR", ENOTDIR}, {"EISDIR", EISDIR},       {"EFBIG", EFBIG},
    {"EWOULDBLOCK", EWOULDBLOCK},
};

// A known name wins. Otherwise a number from 1 to 4095 is taken as it is, and anything else gives
// 0, which SetIoFaults rejects.
int ErrnoFromText(std::string_view text) {
  for (const ErrnoName& e : kErrnoNames) {
    if (e.name == text) return e.value;
  }
  uint64_t number = PositiveNumber(text);
  return number > 0 && number < 4096 ? static_cast<int>(number) : 0;
}

// The signals a fault may raise: those that end a run, and SIGSTOP, which
// stops the run at that moment until a SIGCONT (a test holding one run still
// while others meet it).
int SignalFromText(std::string_view text) {
  // A result of 0 means the text names no signal, and it is then tried as an errno.
  if (text == "SIGTERM") return SIGTERM;
  if (text == "SIGINT") return SIGINT;
#ifdef SIGHUP
  if (text == "SIGHUP") return SIGHUP;
  if (text == "SIGSTOP") return SIGSTOP;
#endif
#ifdef SIGBREAK
  if (text == "SIGBREAK") return SIGBREAK;  // Ctrl-Break
#endif
  return 0;
}

// Allocated once by ConfigureIoFaults and never freed. Being non-null also marks that
// WriteCountsAtExit is registered.
std::string* g_counts_path = nullptr;  // KORVEL_IO_COUNTS, kept until exit

void WriteCountsAtExit() {
  if (g_counts_path == nullptr) return;
  std::string text;
  // Writes only the entries that were called, in table order, for example "open 12" and then
  // "write 40".
  for (int i = 0; i < kCallCount; ++i) {
    if (g_counts[static_cast<size_t>(i)] == 0) continue;
    text += std::string(kNames[static_cast<size_t>(i)]) + " " +
            std::to_string(g_counts[static_cast<size_t>(i)]) + "\n";
  }
  syscalls_internal::WriteCountsFile(g_counts_path->c_str(), text);
}

}  // namespace

FileSyscallTable& FileSyscalls() { return g_table; }
const FileSyscallTable& DefaultFileSyscalls() { return syscalls_internal::kSystemTable; }

void SetIoFaults(std::string_view setting) {
  // Items are parsed into a local list and appended only at the end, so a bad item throws before
  // any fault of this setting takes effect.
  std::vector<Fault> faults;
  // Blank tails end the loop, so "open:1, " sets one fault. An empty item between two commas
  // splits into a single part and is rejected as bad.
  while (!TrimBlanks(setting).empty()) {
    size_t comma = setting.find(',');
    std::string_view item = TrimBlanks(setting.substr(0, comma));
    setting = comma == std::string_view::npos ? std::string_view() : setting.substr(comma + 1);
    const std::string bad =
        "KORVEL_IO_FAIL: \"" + std::string(item) + "\" is not NAME:N or NAME:N:ERRNO";
    std::vector<std::string_view> parts;
    // Splits at every colon: "read:5:ENOSPC" gives three parts and "read:5" gives two.
    for (size_t start = 0;;) {
      size_t colon = item.find(':', start);
      parts.push_back(item.substr(start, colon == std::string_view::npos ? colon : colon - start));
      if (colon == std::string_view::npos) break;
      start = colon + 1;
    }
    if (parts.size() != 2 && parts.size() != 3) throw Error(bad);
    int call = -1;
    for (int i = 0; i < kCallCount; ++i) {
      if (kNames[static_cast<size_t>(i)] == parts[0]) call = i;
    }
    if (call < 0) {
      throw Error("KORVEL_IO_FAIL: there is no system call \"" + std::string(parts[0]) +
                  "\" in the file layer");
    }
    const uint64_t nth = PositiveNumber(parts[1]);
    const int signal = parts.size() == 3 ? SignalFromText(parts[2]) : 0;
    // A signal in the third part wins. Otherwise the third part is read as an errno, and with no
    // third part the failure is EIO.
    const int error = signal != 0 ? 0 : parts.size() == 3 ? ErrnoFromText(parts[2]) : EIO;
    // An nth of 0, or a third part that is neither a signal nor an errno, makes the item bad.
    if (nth == 0 || (error == 0 && signal == 0)) throw Error(bad);
    faults.push_back(Fault{call, nth, error, signal});
  }
  g_faults.insert(g_faults.end(), faults.begin(), faults.end());
}

void ConfigureIoFaults(const Settings& settings) {
  SetIoFaults(settings.IoFail());
  std::string counts = settings.IoCounts();
  // Only the first non-empty path is kept, and the handler is registered once however often this
  // is called.
  if (!counts.empty() && g_counts_path == nullptr) {
    g_counts_path = new std::string(counts);  // lives until the exit handler has run
    std::atexit(WriteCountsAtExit);
  }
}

uint64_t IoCallCount(std::string_view name) {
  for (int i = 0; i < kCallCount; ++i) {
    if (kNames[static_cast<size_t>(i)] == name) return g_counts[static_cast<size_t>(i)];
  }
  return 0;
}

void ResetIoFaults() {
  // Zeroing the counts as well makes nth count from 1 again for faults set afterwards.
  g_faults.clear();
  g_counts.fill(0);
}

namespace sys {

// When a fault hits, each wrapper returns its namesake's failure value and leaves the table entry
// uncalled.
int Open(const char* path, int flags, uint32_t mode) {
  return Injected(k_open) ? -1 : g_table.open(path, flags, mode);
}
std::ptrdiff_t Read(int fd, void* buf, size_t size) {
  return Injected(k_read) ? -1 : g_table.read(fd, buf, size);
}
std::ptrdiff_t Pread(int fd, void* buf, size_t size, int64_t offset) {
  return Injected(k_pread) ? -1 : g_table.pread(fd, buf, size, offset);
}
std::ptrdiff_t Write(int fd, const void* buf, size_t size) {
  return Injected(k_write) ? -1 : g_table.write(fd, buf, size);
}
int Fsync(int fd) { return Injected(k_fsync) ? -1 : g_table.fsync(fd); }
int Close(int fd) {
  // A failed close still releases the descriptor (as Linux does), so that an
  // injected failure leaks nothing.
  if (Injected(k_close)) {
    // The errno of the injected fault is kept over the real close, which may set its own.
    int err = errno;
    g_table.close(fd);
    errno = err;
    return -1;
  }
  return g_table.close(fd);
}
int Rename(const char* from, const char* to) {
  return Injected(k_rename) ? -1 : g_table.rename(from, to);
}
int Link(const char* from, const char* to) {
  return Injected(k_link) ? -1 : g_table.link(from, to);
}
int Unlink(const char* path) { return Injected(k_unlink) ? -1 : g_table.unlink(path); }
int Stat(const char* path, FileInfo* info) {
  return Injected(k_stat) ? -1 : g_table.stat(path, info);
}
int Lstat(const char* path, FileInfo* info) {
  return Injected(k_lstat) ? -1 : g_table.lstat(path, info);
}
int Fstat(int fd, FileInfo* info) { return Injected(k_fstat) ? -1 : g_table.fstat(fd, info); }
std::ptrdiff_t Readlink(const char* path, char* buf, size_t size) {
  return Injected(k_readlink) ? -1 : g_table.readlink(path, buf, size);
}
int Fchmod(int fd, uint32_t mode) { return Injected(k_fchmod) ? -1 : g_table.fchmod(fd, mode); }
int Fchown(int fd, uint32_t owner, uint32_t group) {
  return Injected(k_fchown) ? -1 : g_table.fchown(fd, owner, group);
}
int Flock(int fd, int operation) {
  return Injected(k_flock) ? -1 : g_table.flock(fd, operation);
}
FolderListing* Opendir(const char* path) {
  return Injected(k_opendir) ? nullptr : g_table.opendir(path);
}
const char* Readdir(FolderListing* listing) {
  return Injected(k_readdir) ? nullptr : g_table.readdir(listing);
}
int Closedir(FolderListing* listing) {
  // As in Close, the listing is still closed (and freed by the POSIX entry), and the injected
  // errno is kept.
  if (Injected(k_closedir)) {
    int err = errno;
    g_table.closedir(listing);
    errno = err;
    return -1;
  }
  return g_table.closedir(listing);
}
int Mkdir(const char* path, uint32_t mode) {
  return Injected(k_mkdir) ? -1 : g_table.mkdir(path, mode);
}
int Access(const char* path, int what) {
  return Injected(k_access) ? -1 : g_table.access(path, what);
}
int Ftruncate(int fd, int64_t size) {
  return Injected(k_ftruncate) ? -1 : g_table.ftruncate(fd, size);
}

}  // namespace sys
}  // namespace korvel::platform
