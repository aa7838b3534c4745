#include "platform/file_basics.h"

#include <cerrno>
#include <vector>

#include "platform/error.h"
#include "platform/syscalls.h"

namespace korvel::platform::file_basics {

bool WriteAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    std::ptrdiff_t w = sys::Write(fd, data, size);
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += w;
    size -= static_cast<size_t>(w);
  }
  return true;
}

int CopyContents(int in, int out) {
  std::vector<char> buf(1 << 16);
  for (int64_t offset = 0;;) {
    std::ptrdiff_t r = sys::Pread(in, buf.data(), buf.size(), offset);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return errno;
    if (r == 0) return 0;
    if (!WriteAll(out, buf.data(), static_cast<size_t>(r))) return errno;
    offset += r;
  }
}

namespace {

#ifdef _WIN32
constexpr char kSeparators[] = "/\\";
#else
constexpr char kSeparators[] = "/";
#endif

}  // namespace

std::string FolderOf(const std::string& path) {
  auto slash = path.find_last_of(kSeparators);
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string NameOf(const std::string& path) {
  auto slash = path.find_last_of(kSeparators);
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool IsAbsolutePath(const std::string& path) {
#ifdef _WIN32
  if (path.size() >= 3 && path[1] == ':' && (path[2] == '\\' || path[2] == '/')) return true;
  return !path.empty() && (path[0] == '\\' || path[0] == '/');
#else
  return !path.empty() && path[0] == '/';
#endif
}

const char* FolderArgument(const std::string& folder) {
  return folder.empty() ? "." : folder.c_str();
}


std::string KindOf(FileKind kind) {
  switch (kind) {
    case FileKind::kLink: return "a symbolic link";
    case FileKind::kFolder: return "a folder";
    case FileKind::kCharDevice: return "a character device";
    case FileKind::kBlockDevice: return "a block device";
    case FileKind::kFifo: return "a FIFO";
    case FileKind::kSocket: return "a socket";
    default: return "a special file";
  }
}

// The refusal of an input that is not a regular file.
[[noreturn]] void RefuseNotRegular(const std::string& path, FileKind kind) {
  throw EInOutError("cannot read " + path + ": it is " + KindOf(kind) + ", not a regular file");
}


void SyncFolder(const std::string& folder) {
  int fd = sys::Open(FolderArgument(folder), kOpenRead | kOpenFolder);
  if (fd < 0) return;
  sys::Fsync(fd);
  sys::Close(fd);
}

}  // namespace korvel::platform::file_basics
