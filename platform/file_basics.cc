#include "platform/file_basics.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "platform/error.h"
#include "platform/syscalls.h"

namespace korvel::platform::file_basics {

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

const char* FolderArgument(const std::string& folder) {
  return folder.empty() ? "." : folder.c_str();
}


std::string KindOf(mode_t mode) {
  if (S_ISLNK(mode)) return "a symbolic link";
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


void SyncFolder(const std::string& folder) {
  int fd = sys::Open(FolderArgument(folder), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  sys::Fsync(fd);
  sys::Close(fd);
}

}  // namespace korvel::platform::file_basics
