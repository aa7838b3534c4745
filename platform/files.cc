#include "platform/files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <random>
#include <set>
#include <utility>
#include <vector>

#include "platform/error.h"
#include "platform/signals.h"
#include "platform/syscalls.h"

namespace korvel::platform {

namespace {

constexpr char kTempPrefix[] = ".korvel-";
constexpr size_t kTempSuffixLength = 6;
constexpr int kMaxLinks = 40;  // as the kernel follows them

// Writes all of data to fd, retrying short writes and interruptions.
bool WriteAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    ssize_t w = sys::Write(fd, data, size);
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += w;
    size -= static_cast<size_t>(w);
  }
  return true;
}

// Copies the whole content of `in` (read from its start) to `out`: 0, or
// the errno of the read or write that failed.
int CopyContents(int in, int out) {
  std::vector<char> buf(1 << 16);
  for (off_t offset = 0;;) {
    ssize_t r = sys::Pread(in, buf.data(), buf.size(), offset);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return errno;
    if (r == 0) return 0;
    if (!WriteAll(out, buf.data(), static_cast<size_t>(r))) return errno;
    offset += r;
  }
}

std::string FolderOf(const std::string& path) {
  auto slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string NameOf(const std::string& path) { return path.substr(path.rfind('/') + 1); }

// A folder as the file system calls take it: "" is the working folder.
const char* FolderArgument(const std::string& folder) {
  return folder.empty() ? "." : folder.c_str();
}

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

std::string KindOf(mode_t mode) {
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISSOCK(mode)) return "a socket";
  return "a special file";
}

// The refusal of an input that is not a regular file.
[[noreturn]] void RefuseNotRegular(const std::string& path, mode_t mode) {
  throw EInOutError("cannot read " + path + ": it is " + KindOf(mode) + ", not a regular file");
}

mode_t Umask() {
  static const mode_t mask = [] {
    mode_t m = ::umask(0);
    ::umask(m);
    return m;
  }();
  return mask;
}

// Closes a descriptor on every way out.
class FdCloser {
 public:
  explicit FdCloser(int fd) : fd_(fd) {}
  ~FdCloser() {
    if (fd_ >= 0) sys::Close(fd_);
  }
  FdCloser(const FdCloser&) = delete;
  FdCloser& operator=(const FdCloser&) = delete;

 private:
  int fd_;
};

struct ProtectedFile {
  std::string path;
  std::string what;
};

std::vector<ProtectedFile>& ProtectedFiles() {
  static std::vector<ProtectedFile> files;
  return files;
}

// Whether `a` (an existing file or folder) is the same as the one at path b.
// A b that cannot be looked at, for any reason but its absence, is an error:
// the check must not let a write through because it could not look.
bool SameAs(const struct stat& a, const std::string& b, const std::string& context) {
  struct stat bst;
  if (sys::Stat(b.c_str(), &bst) == 0) return SameFile(a, bst);
  if (errno == ENOENT) return false;
  ThrowPosixError(context + ": cannot compare it with " + b, errno);
}

// The protected file that `st` (an existing file) is, or null.
const ProtectedFile* ProtectedByInode(const struct stat& st, const std::string& context) {
  for (const ProtectedFile& p : ProtectedFiles()) {
    if (SameAs(st, p.path, context)) return &p;
  }
  return nullptr;
}

// The protected file that the missing file `target` would become: same
// name, same folder.
const ProtectedFile* ProtectedByName(const std::string& target, const std::string& context) {
  const std::string name = NameOf(target);
  struct stat folder;
  bool have_folder = false;
  for (const ProtectedFile& p : ProtectedFiles()) {
    if (NameOf(p.path) != name) continue;
    if (!have_folder) {
      // No folder, no file to write: the write fails on its own.
      if (sys::Stat(FolderArgument(FolderOf(target)), &folder) != 0) return nullptr;
      have_folder = true;
    }
    if (SameAs(folder, FolderArgument(FolderOf(p.path)), context)) return &p;
  }
  return nullptr;
}

[[noreturn]] void ThrowProtected(const std::string& path, const ProtectedFile& p) {
  throw EInOutError("cannot write " + path + ": it is " + p.path + " (" + p.what +
                    "), which Korvel does not write over");
}

// The file that writing `path` replaces: path itself, or the file its chain
// of symbolic links ends at, which need not exist. Errors are thrown with
// `context`.
std::string ResolveTarget(const std::string& path, const std::string& context) {
  std::string current = path;
  for (int hops = 0; hops <= kMaxLinks; ++hops) {
    struct stat st;
    if (sys::Lstat(current.c_str(), &st) != 0) {
      if (errno == ENOENT) return current;
      ThrowPosixError(context, errno);
    }
    if (!S_ISLNK(st.st_mode)) return current;
    std::string link(4096, '\0');
    ssize_t n = sys::Readlink(current.c_str(), link.data(), link.size());
    if (n < 0) ThrowPosixError(context, errno);
    link.resize(static_cast<size_t>(n));
    current = link.front() == '/' ? link : FolderOf(current) + link;
  }
  ThrowPosixError(context, ELOOP);
}

// The refusals, for `target` (path with its links followed). Answers the
// file that stands there, or nothing.
std::optional<struct stat> CheckResolvedTarget(const std::string& path, const std::string& target,
                                               WriteTarget kind) {
  const auto refuse_unless_regular = [&path](const struct stat& st) {
    if (!S_ISREG(st.st_mode)) {
      throw EInOutError("cannot write " + path + ": it is " + KindOf(st.st_mode) +
                        ", not a regular file");
    }
  };
  struct stat st;
  if (sys::Stat(target.c_str(), &st) == 0) {
    refuse_unless_regular(st);
    if (kind == WriteTarget::kDocument) {
      if (const ProtectedFile* p = ProtectedByInode(st, "cannot write " + path)) {
        ThrowProtected(path, *p);
      }
    }
    return st;
  }
  if (errno != ENOENT) ThrowPosixError("cannot write " + path, errno);
  // A link of /proc (/dev/stdout, /proc/self/fd/N) may lead to a pipe or a
  // socket whose link text ("pipe:[N]") names no file; only the kernel's own
  // following of the path finds what stands there.
  if (target != path && sys::Stat(path.c_str(), &st) == 0) refuse_unless_regular(st);
  if (kind == WriteTarget::kDocument) {
    if (const ProtectedFile* p = ProtectedByName(target, "cannot write " + path)) {
      ThrowProtected(path, *p);
    }
  }
  return std::nullopt;
}

// Best effort: the new name is in place whatever happens here, so a failure
// cannot be undone, and reporting it would tell the caller that the old file
// still stands. The data itself was synced before the rename.
void SyncFolder(const std::string& folder) {
  int fd = sys::Open(FolderArgument(folder), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  sys::Fsync(fd);
  sys::Close(fd);
}

bool IsTemporaryName(const char* name) {
  const size_t prefix = sizeof kTempPrefix - 1;
  if (std::strncmp(name, kTempPrefix, prefix) != 0) return false;
  if (std::strlen(name) != prefix + kTempSuffixLength) return false;
  for (const char* c = name + prefix; *c != '\0'; ++c) {
    if (!std::isalnum(static_cast<unsigned char>(*c))) return false;
  }
  return true;
}

// Removes the temporary files in folder that no live writer holds, once per
// folder in a run. Best effort: whatever fails leaves a file for a later run.
void CleanStaleTemporaryFiles(const std::string& folder) {
  static std::set<std::string> cleaned;
  if (!cleaned.insert(folder).second) return;
  DIR* dir = sys::Opendir(FolderArgument(folder));
  if (dir == nullptr) return;
  std::vector<std::string> names;
  while (struct dirent* entry = sys::Readdir(dir)) {
    if (IsTemporaryName(entry->d_name)) names.push_back(entry->d_name);
  }
  sys::Closedir(dir);
  for (const std::string& name : names) {
    const std::string path = folder + name;
    int fd = sys::Open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    FdCloser closer(fd);
    // The lock is free only when its writer is gone; the name must still be
    // the locked file, or it is some newer writer's.
    struct stat held, there;
    if (sys::Fstat(fd, &held) == 0 && S_ISREG(held.st_mode) &&
        sys::Flock(fd, LOCK_EX | LOCK_NB) == 0 && sys::Stat(path.c_str(), &there) == 0 &&
        SameFile(held, there)) {
      sys::Unlink(path.c_str());
    }
  }
}

std::string RandomSuffix() {
  static std::mt19937_64 random(std::random_device{}() ^
                                static_cast<uint64_t>(::getpid()) ^
                                static_cast<uint64_t>(std::chrono::steady_clock::now()
                                                          .time_since_epoch()
                                                          .count()));
  static constexpr char kChars[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::string suffix(kTempSuffixLength, ' ');
  for (char& c : suffix) c = kChars[random() % (sizeof kChars - 1)];
  return suffix;
}

// Creates, registers and locks a new temporary file in folder. Answers its
// descriptor, or -1 with errno set.
int CreateTemporaryFile(const std::string& folder, std::string* temp_path, int* slot) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = folder + kTempPrefix + RandomSuffix();
    int fd = sys::Open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return -1;
    }
    *slot = RegisterTemporaryFile(name.c_str());
    // The lock tells other runs that this file is alive. Where locks are not
    // available the file is written unlocked. A cleaner may have taken it
    // between the create and the lock and removed it; then start again.
    if (sys::Flock(fd, LOCK_EX) == 0) {
      struct stat mine, there;
      int err = 0;
      if (sys::Fstat(fd, &mine) != 0) err = errno;
      if (err == 0 && sys::Stat(name.c_str(), &there) != 0) err = errno;
      if (err != 0 || !SameFile(mine, there)) {
        UnregisterTemporaryFile(*slot);
        *slot = -1;
        sys::Close(fd);
        if (err == 0 || err == ENOENT) continue;  // taken away: not ours any more
        sys::Unlink(name.c_str());
        errno = err;
        return -1;
      }
    }
    *temp_path = std::move(name);
    return fd;
  }
  errno = EEXIST;
  return -1;
}

template <typename Text>
std::optional<Text> ReadFirstLineOf(const std::string& path, const LineLimit& limit,
                                    bool missing_is_nothing) {
  // stat first: a device or FIFO is never opened (an open may block or act).
  if (!RegularFileExists(path)) {
    if (missing_is_nothing) return std::nullopt;
    ThrowPosixError("cannot open " + path, ENOENT);
  }
  // O_NONBLOCK in case it became a FIFO since the stat; on the regular file
  // that fstat then proves it to be, the flag changes nothing.
  int fd = sys::Open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT && missing_is_nothing) return std::nullopt;
    ThrowPosixError("cannot open " + path, errno);
  }
  FdCloser closer(fd);
  struct stat st;
  if (sys::Fstat(fd, &st) != 0) ThrowPosixError("cannot read " + path, errno);
  if (!S_ISREG(st.st_mode)) RefuseNotRegular(path, st.st_mode);

  // Two bytes past the limit prove the line too long, even with a carriage
  // return before its line feed.
  const uint64_t cap = limit.bytes + 2;
  const uint64_t size = static_cast<uint64_t>(std::max<off_t>(st.st_size, 0));
  Text line;
  line.reserve(static_cast<size_t>(std::min(size, cap)));
  size_t scanned = 0;
  bool at_end = false;
  // Reads up to `want` more bytes; true when the first line feed has come.
  const auto read_more = [&](uint64_t want) {
    const size_t old = line.size();
    line.resize(old + static_cast<size_t>(want));
    size_t got = 0;
    while (got < want) {
      ssize_t r = sys::Read(fd, line.data() + old + got, static_cast<size_t>(want) - got);
      if (r < 0 && errno == EINTR) continue;
      if (r < 0) ThrowPosixError("cannot read " + path, errno);
      if (r == 0) {
        at_end = true;
        break;
      }
      got += static_cast<size_t>(r);
    }
    line.resize(old + got);
    if (line.size() == scanned) return false;  // nothing new (an empty text may have no buffer)
    const void* nl = std::memchr(line.data() + scanned, '\n', line.size() - scanned);
    scanned = line.size();
    if (nl == nullptr) return false;
    line.resize(static_cast<size_t>(static_cast<const char*>(nl) - line.data()));
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return true;
  };
  // A document is mostly one line as long as its file: a first piece, then
  // the rest of the file in one read. A file that grows, or that tells no
  // size (/proc), is read on in pieces.
  constexpr uint64_t kPiece = 1 << 20;
  bool ended = read_more(std::min({size, kPiece, cap}));
  if (!ended && !at_end && line.size() < std::min(size, cap)) {
    ended = read_more(std::min(size, cap) - line.size());
  }
  if (!ended && !at_end && line.size() == size && size < cap) {
    // All the bytes its size promised, without a line feed: one small read
    // tells whether the file ends here, before the line's buffer (as large
    // as the file) is grown for more.
    char probe[512];
    ssize_t r;
    do {
      r = sys::Read(fd, probe, sizeof probe);
    } while (r < 0 && errno == EINTR);
    if (r < 0) ThrowPosixError("cannot read " + path, errno);
    if (r == 0) {
      at_end = true;
    } else {
      const void* nl = std::memchr(probe, '\n', static_cast<size_t>(r));
      const size_t keep =
          nl == nullptr ? static_cast<size_t>(r) : static_cast<size_t>(static_cast<const char*>(nl) - probe);
      line.append(probe, keep);
      scanned = line.size();
      if (nl != nullptr) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        ended = true;
      }
    }
  }
  while (!ended && !at_end && line.size() < cap) {
    ended = read_more(std::min(kPiece, cap - line.size()));
  }
  if (line.size() > limit.bytes) {
    std::string bound = std::to_string(limit.bytes) + " bytes";
    if (!limit.setting.empty()) bound = std::string(limit.setting) + " (" + bound + ")";
    throw EInOutError("cannot read " + path + ": its first line is longer than " + bound);
  }
  return line;
}

}  // namespace

void ProtectFile(const std::string& path, const std::string& what) {
  ProtectedFiles().push_back(ProtectedFile{path, what});
}

void UnprotectAllFiles() { ProtectedFiles().clear(); }

std::string FollowLinks(const std::string& path) {
  return ResolveTarget(path, "cannot follow the links of " + path);
}

void CheckTarget(const std::string& path, WriteTarget target) {
  CheckResolvedTarget(path, ResolveTarget(path, "cannot write " + path), target);
}

bool FileExists(const std::string& path) {
  struct stat st;
  return sys::Stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool IsRegularFile(const std::string& path) {
  struct stat st;
  return sys::Stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool RegularFileExists(const std::string& path) {
  struct stat st;
  if (sys::Stat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return false;
    ThrowPosixError("cannot open " + path, errno);
  }
  if (!S_ISREG(st.st_mode)) RefuseNotRegular(path, st.st_mode);
  return true;
}

bool DeleteFile(const std::string& path) { return sys::Unlink(path.c_str()) == 0; }

namespace {

// Copies the regular file `from` into a writer for `to` with the source's
// permission bits (and owner, as root), then commits it as `commit` says.
// False when the source cannot be read or the target cannot be written.
template <typename Commit>
bool CopyInto(const std::string& from, const std::string& to, WriteTarget target,
              Commit commit) {
  struct stat st;
  if (sys::Stat(from.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  int in = sys::Open(from.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (in < 0) return false;
  FdCloser closer(in);
  if (sys::Fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) return false;
  try {
    AtomicFileWriter temp(to, target);
    std::vector<char> buf(1 << 16);
    for (;;) {
      ssize_t r = sys::Read(in, buf.data(), buf.size());
      if (r < 0 && errno == EINTR) continue;
      if (r < 0) return false;
      if (r == 0) break;
      temp.Append(std::string_view(buf.data(), static_cast<size_t>(r)));
    }
    return commit(temp, st);
  } catch (const EInOutError&) {
    return false;
  }
}

}  // namespace

bool CopyFileNoReplace(const std::string& from, const std::string& to, WriteTarget target) {
  // Refusals first, before the source is even looked at.
  if (CheckResolvedTarget(to, ResolveTarget(to, "cannot write " + to), target)) return false;
  // The copy goes to a temporary file first and is then linked in under the
  // target's name: link() never replaces an existing file, and the target
  // appears whole or not at all.
  return CopyInto(from, to, target, [](AtomicFileWriter& temp, const struct stat& st) {
    temp.SetNewFilePermissions(st.st_mode & 0777, st.st_uid, st.st_gid);
    return temp.CommitNoReplace();
  });
}

bool CopyFileReplacing(const std::string& from, const std::string& to, WriteTarget target) {
  CheckResolvedTarget(to, ResolveTarget(to, "cannot write " + to), target);
  return CopyInto(from, to, target, [](AtomicFileWriter& temp, const struct stat& st) {
    temp.SetPermissions(st.st_mode & 0777, st.st_uid, st.st_gid);
    temp.Commit();
    return true;
  });
}

std::string ExecutableFolder() {
  std::string buf(4096, '\0');
  ssize_t n = sys::Readlink("/proc/self/exe", buf.data(), buf.size());
  if (n <= 0) return "./";
  buf.resize(static_cast<size_t>(n));
  std::string folder = FolderOf(buf);
  return folder.empty() ? "./" : folder;
}

std::string ReadFirstLine(const std::string& path, const LineLimit& limit) {
  return *ReadFirstLineOf<std::string>(path, limit, false);
}

std::optional<std::string> ReadFirstLineIfExists(const std::string& path,
                                                 const LineLimit& limit) {
  return ReadFirstLineOf<std::string>(path, limit, true);
}

std::optional<ReleasableText> ReadFirstLineReleasable(const std::string& path,
                                                      const LineLimit& limit) {
  return ReadFirstLineOf<ReleasableText>(path, limit, true);
}

namespace {

size_t PageSize() {
  static const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
  return page;
}

size_t RoundUpToPages(size_t bytes) {
  const size_t page = PageSize();
  return (bytes + page - 1) / page * page;
}

}  // namespace

ReleasableText::ReleasableText(ReleasableText&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)),
      released_(std::exchange(other.released_, 0)) {}

ReleasableText& ReleasableText::operator=(ReleasableText&& other) noexcept {
  if (this != &other) {
    if (data_ != nullptr) ::munmap(data_, capacity_);
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
    released_ = std::exchange(other.released_, 0);
  }
  return *this;
}

ReleasableText::~ReleasableText() {
  if (data_ != nullptr) ::munmap(data_, capacity_);
}

// Anonymous pages of its own, so that pages given back are the process's
// memory no more (a heap block's pages would stay with the allocator); made
// present at once (they are all about to be written), which spares a fault
// a page.
void ReleasableText::reserve(size_t capacity) {
  if (capacity <= capacity_) return;
  const size_t bytes = RoundUpToPages(capacity);
  void* p = data_ == nullptr
                ? ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE,
                         MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0)
                : ::mremap(data_, capacity_, bytes, MREMAP_MAYMOVE);
  if (p == MAP_FAILED) throw std::bad_alloc();
  data_ = static_cast<char*>(p);
  capacity_ = bytes;
}

void ReleasableText::resize(size_t size) {
  if (size > capacity_) reserve(std::max(size, capacity_ * 2));
  size_ = size;  // new bytes of fresh pages read as zeros
}

void ReleasableText::append(const char* bytes, size_t count) {
  if (count == 0) return;  // an empty text may have no memory yet
  const size_t at = size_;
  resize(size_ + count);
  std::memcpy(data_ + at, bytes, count);
}

void ReleasableText::ReleaseBefore(const char* position) noexcept {
  if (data_ == nullptr || position <= data_ || position > data_ + size_) return;
  const size_t page = PageSize();
  const size_t upto = static_cast<size_t>(position - data_) / page * page;
  if (upto <= released_) return;
  ::madvise(data_ + released_, upto - released_, MADV_DONTNEED);
  released_ = upto;
}

void WriteFileWhole(const std::string& path, std::string_view data, Durability durability,
                    WriteTarget target) {
  AtomicFileWriter writer(path, target);
  writer.Append(data);
  writer.Commit(durability);
}

AtomicFileWriter::AtomicFileWriter(std::string path, WriteTarget target)
    : path_(std::move(path)), kind_(target) {
  target_ = ResolveTarget(path_, "cannot write " + path_);
  CheckResolvedTarget(path_, target_, kind_);
  const std::string folder = FolderOf(target_);
  CleanStaleTemporaryFiles(folder);
  fd_ = CreateTemporaryFile(folder, &temp_path_, &temp_slot_);
  if (fd_ < 0) ThrowPosixError("cannot create a temporary file for " + path_, errno);
}

AtomicFileWriter::AtomicFileWriter(AtomicFileWriter&& other) noexcept
    : path_(std::move(other.path_)),
      target_(std::move(other.target_)),
      kind_(other.kind_),
      temp_path_(std::move(other.temp_path_)),
      fd_(std::exchange(other.fd_, -1)),
      temp_slot_(std::exchange(other.temp_slot_, -1)),
      permissions_(other.permissions_),
      buffer_(std::move(other.buffer_)) {}

AtomicFileWriter::~AtomicFileWriter() { Abandon(); }

void AtomicFileWriter::Abandon() noexcept {
  if (fd_ < 0) return;
  sys::Unlink(temp_path_.c_str());
  Release();
}

// Closes the descriptor (and with it the lock) once the temporary file is
// gone or renamed.
void AtomicFileWriter::Release() noexcept {
  UnregisterTemporaryFile(temp_slot_);
  temp_slot_ = -1;
  sys::Close(fd_);
  fd_ = -1;
}

void AtomicFileWriter::SetNewFilePermissions(mode_t mode, uid_t owner, gid_t group) {
  permissions_ = NewFilePermissions{mode, owner, group, false};
}

void AtomicFileWriter::SetPermissions(mode_t mode, uid_t owner, gid_t group) {
  permissions_ = NewFilePermissions{mode, owner, group, true};
}

// A replaced file's permissions, else those asked for, else an ordinary new
// file's. Failures are not errors: the temporary file is its owner's alone,
// so a permission that cannot be given errs on the side of privacy.
void AtomicFileWriter::ApplyPermissions(int fd, const struct stat* replaced) const {
  const bool root = ::geteuid() == 0;
  if (replaced != nullptr && !(permissions_ && permissions_->even_over_replaced)) {
    if (root) sys::Fchown(fd, replaced->st_uid, replaced->st_gid);
    sys::Fchmod(fd, replaced->st_mode & 07777);
  } else if (permissions_) {
    if (root) sys::Fchown(fd, permissions_->owner, permissions_->group);
    sys::Fchmod(fd, permissions_->mode);
  } else {
    sys::Fchmod(fd, 0666 & ~Umask());
  }
}

void AtomicFileWriter::Append(std::string_view bytes) {
  buffer_.append(bytes);
  MaybeFlush();
}

void AtomicFileWriter::Flush() {
  if (fd_ < 0) throw EInOutError("cannot write " + path_ + ": the file is closed");
  if (!WriteAll(fd_, buffer_.data(), buffer_.size())) {
    int err = errno;
    Abandon();
    ThrowPosixError("cannot write " + path_, err);
  }
  buffer_.clear();
}

void AtomicFileWriter::Commit(Durability durability) {
  Flush();
  std::optional<struct stat> replaced;
  try {
    replaced = CheckResolvedTarget(path_, target_, kind_);
  } catch (...) {
    Abandon();
    throw;
  }
  ApplyPermissions(fd_, replaced ? &*replaced : nullptr);
  if (durability == Durability::kSynced && sys::Fsync(fd_) != 0) {
    int err = errno;
    Abandon();
    ThrowPosixError("cannot write " + path_, err);
  }
  // The descriptor, and with it the lock, stays until the rename is done:
  // until then a cleaner must see the file alive.
  if (sys::Rename(temp_path_.c_str(), target_.c_str()) != 0) {
    int err = errno;
    Abandon();
    ThrowPosixError("cannot write " + path_, err);
  }
  Release();
  if (durability == Durability::kSynced) SyncFolder(FolderOf(target_));
}

bool AtomicFileWriter::CommitNoReplace() {
  Flush();
  try {
    if (CheckResolvedTarget(path_, target_, kind_)) {
      Abandon();
      return false;
    }
  } catch (...) {
    Abandon();
    throw;
  }
  ApplyPermissions(fd_, nullptr);
  if (sys::Fsync(fd_) != 0) {
    int err = errno;
    Abandon();
    ThrowPosixError("cannot write " + path_, err);
  }
  if (sys::Link(temp_path_.c_str(), target_.c_str()) == 0) {
    Abandon();  // the temporary name goes; the target keeps the data
    SyncFolder(FolderOf(target_));
    return true;
  }
  const int err = errno;
  if (err == EPERM || err == EOPNOTSUPP || err == ENOTSUP) return CopyIntoNewTarget();
  Abandon();
  if (err == EEXIST) return false;
  ThrowPosixError("cannot write " + path_, err);
}

// For file systems without hard links: the target is created exclusively
// (so that nothing is replaced) and the data copied into it. It is whole only
// once this returns; a signal or failure before then removes it.
bool AtomicFileWriter::CopyIntoNewTarget() {
  int out = sys::Open(target_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                      0600);
  if (out < 0) {
    int err = errno;
    Abandon();
    if (err == EEXIST) return false;
    ThrowPosixError("cannot write " + path_, err);
  }
  const int out_slot = RegisterTemporaryFile(target_.c_str());
  int err = CopyContents(fd_, out);
  if (err == 0) {
    ApplyPermissions(out, nullptr);
    if (sys::Fsync(out) != 0) err = errno;
  }
  if (sys::Close(out) != 0 && err == 0) err = errno;
  if (err != 0) sys::Unlink(target_.c_str());
  UnregisterTemporaryFile(out_slot);
  Abandon();
  if (err != 0) ThrowPosixError("cannot write " + path_, err);
  SyncFolder(FolderOf(target_));
  return true;
}

namespace {

// A replaced file's earlier content, copied into a temporary file beside it
// (locked and registered like every temporary file) so that it can be put
// back by a rename.
struct Aside {
  std::string path;
  int fd = -1;
  int slot = -1;
  bool put_back = false;
};

// Copies the file at `target` (as `st` describes it) aside, synced, with its
// permissions. False, with errno set, when that cannot be done; nothing is
// then left.
bool CopyAside(const std::string& target, const struct stat& st, Aside* aside) {
  int in = sys::Open(target.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (in < 0) return false;
  FdCloser in_closer(in);
  aside->fd = CreateTemporaryFile(FolderOf(target), &aside->path, &aside->slot);
  if (aside->fd < 0) return false;
  int err = CopyContents(in, aside->fd);
  if (err == 0) {
    if (::geteuid() == 0) sys::Fchown(aside->fd, st.st_uid, st.st_gid);
    sys::Fchmod(aside->fd, st.st_mode & 07777);
    if (sys::Fsync(aside->fd) != 0) err = errno;
  }
  if (err == 0) return true;
  sys::Unlink(aside->path.c_str());
  UnregisterTemporaryFile(aside->slot);
  sys::Close(aside->fd);
  aside->fd = -1;
  errno = err;
  return false;
}

// Removes what is still aside and closes it.
void DropAside(Aside& aside) noexcept {
  if (aside.fd < 0) return;
  if (!aside.put_back) sys::Unlink(aside.path.c_str());
  UnregisterTemporaryFile(aside.slot);
  sys::Close(aside.fd);
  aside.fd = -1;
}

}  // namespace

void CommitTogether(std::initializer_list<AtomicFileWriter*> writer_list,
                    const std::string& remove_last) {
  const std::vector<AtomicFileWriter*> writers(writer_list);
  auto abandon_all = [&writers] {
    for (AtomicFileWriter* w : writers) w->Abandon();
  };

  // Every file whole and on disk before the first one moves.
  std::vector<std::optional<struct stat>> replaced(writers.size());
  try {
    for (size_t i = 0; i < writers.size(); ++i) {
      AtomicFileWriter& w = *writers[i];
      w.Flush();
      replaced[i] = CheckResolvedTarget(w.path_, w.target_, w.kind_);
      w.ApplyPermissions(w.fd_, replaced[i] ? &*replaced[i] : nullptr);
      if (sys::Fsync(w.fd_) != 0) ThrowPosixError("cannot write " + w.path_, errno);
    }
  } catch (...) {
    abandon_all();
    throw;
  }

  std::vector<Aside> asides(writers.size());
  auto drop_asides = [&asides] {
    for (Aside& aside : asides) DropAside(aside);
  };
  for (size_t i = 0; i < writers.size(); ++i) {
    if (!replaced[i] || CopyAside(writers[i]->target_, *replaced[i], &asides[i])) continue;
    const int err = errno;
    drop_asides();
    abandon_all();
    ThrowPosixError("cannot write " + writers[i]->path_, err);
  }

  size_t moved = 0;
  int err = 0;
  std::string failed;
  for (; moved < writers.size(); ++moved) {
    AtomicFileWriter& w = *writers[moved];
    if (sys::Rename(w.temp_path_.c_str(), w.target_.c_str()) != 0) {
      err = errno;
      failed = w.path_;
      break;
    }
  }
  if (err == 0 && !remove_last.empty() && sys::Unlink(remove_last.c_str()) != 0 &&
      errno != ENOENT) {
    err = errno;
    failed = remove_last;
  }
  if (err != 0) {
    // Back as they were, the last moved first.
    for (size_t i = moved; i-- > 0;) {
      AtomicFileWriter& w = *writers[i];
      if (asides[i].fd >= 0) {
        asides[i].put_back = sys::Rename(asides[i].path.c_str(), w.target_.c_str()) == 0;
      } else {
        sys::Unlink(w.target_.c_str());
      }
      w.Release();
    }
    drop_asides();
    abandon_all();  // those that never moved
    ThrowPosixError(remove_last == failed ? "cannot remove " + failed : "cannot write " + failed,
                    err);
  }
  std::set<std::string> folders;
  for (AtomicFileWriter* w : writers) {
    folders.insert(FolderOf(w->target_));
    w->Release();
  }
  drop_asides();
  if (!remove_last.empty()) folders.insert(FolderOf(remove_last));
  for (const std::string& folder : folders) SyncFolder(folder);
}

}  // namespace korvel::platform
