#include "platform/small_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "platform/error.h"
#include "platform/syscalls.h"

namespace korvel::platform {

namespace {

// The regular file at path opened for reading, or -1 when no file is there.
int OpenRegularForReading(const std::string& path, struct stat* st) {
  int fd;
  do {
    fd = sys::Open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    if (errno == ENOENT) return -1;
    ThrowPosixError("cannot open " + path, errno);
  }
  if (sys::Fstat(fd, st) != 0 || !S_ISREG(st->st_mode)) {
    sys::Close(fd);
    throw EInOutError("cannot read " + path + ": it is not a regular file");
  }
  return fd;
}

// Reads into buffer; 0 at the end. Throws naming path (and closes fd).
size_t ReadSome(int fd, const std::string& path, char* buffer, size_t size) {
  for (;;) {
    ssize_t r = sys::Read(fd, buffer, size);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) {
      const int err = errno;
      sys::Close(fd);
      ThrowPosixError("cannot read " + path, err);
    }
    return static_cast<size_t>(r);
  }
}

}  // namespace

std::optional<std::string> ReadWholeFileIfExists(const std::string& path) {
  struct stat st;
  const int fd = OpenRegularForReading(path, &st);
  if (fd < 0) return std::nullopt;
  std::string data(static_cast<size_t>(st.st_size), '\0');
  size_t done = 0;
  for (;;) {
    if (done == data.size()) data.resize(done + 4096);  // grew since the look at its size
    const size_t r = ReadSome(fd, path, data.data() + done, data.size() - done);
    if (r == 0) break;
    done += r;
  }
  sys::Close(fd);
  data.resize(done);
  return data;
}

bool ReadFileInPieces(const std::string& path,
                      const std::function<bool(std::string_view)>& piece) {
  struct stat st;
  const int fd = OpenRegularForReading(path, &st);
  if (fd < 0) return false;
  std::string buffer(64 * 1024, '\0');
  for (;;) {
    const size_t r = ReadSome(fd, path, buffer.data(), buffer.size());
    if (r == 0) break;
    bool more;
    try {
      more = piece(std::string_view(buffer.data(), r));
    } catch (...) {
      sys::Close(fd);
      throw;
    }
    if (!more) break;
  }
  sys::Close(fd);
  return true;
}

AppendFile::AppendFile(const std::string& path) : path_(path) {
  do {
    fd_ = sys::Open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  } while (fd_ < 0 && errno == EINTR);
  if (fd_ < 0) ThrowPosixError("cannot open " + path, errno);
  struct stat st;
  if (sys::Fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
    Close();
    throw EInOutError("cannot write " + path + ": it is not a regular file");
  }
}

AppendFile::AppendFile(AppendFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)) {}

AppendFile& AppendFile::operator=(AppendFile&& other) noexcept {
  if (this != &other) {
    Close();
    fd_ = std::exchange(other.fd_, -1);
    path_ = std::move(other.path_);
  }
  return *this;
}

AppendFile::~AppendFile() { Close(); }

void AppendFile::Close() noexcept {
  if (fd_ >= 0) sys::Close(fd_);
  fd_ = -1;
}

void AppendFile::Append(std::string_view bytes) {
  if (fd_ < 0) throw EInOutError("cannot write " + path_ + ": the file is closed");
  while (!bytes.empty()) {
    ssize_t w = sys::Write(fd_, bytes.data(), bytes.size());
    if (w < 0 && errno == EINTR) continue;
    if (w < 0) ThrowPosixError("cannot write " + path_, errno);
    bytes.remove_prefix(static_cast<size_t>(w));
  }
}

}  // namespace korvel::platform
