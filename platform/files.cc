#include "platform/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/error.h"

namespace korvel::platform {

std::string PosixErrorText(const std::string& context, int err) {
  return context + ": " + std::strerror(err);
}

void ThrowPosixError(const std::string& context, int err) {
  throw EInOutError(PosixErrorText(context, err));
}

namespace {

// Writes all of data to fd, retrying short writes and interruptions.
bool WriteAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    ssize_t w = ::write(fd, data, size);
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += w;
    size -= static_cast<size_t>(w);
  }
  return true;
}

std::string FolderOf(const std::string& path) {
  auto slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

}  // namespace

bool FileExists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool DeleteFile(const std::string& path) { return ::unlink(path.c_str()) == 0; }

bool CopyFileNoReplace(const std::string& from, const std::string& to) {
  int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return false;
  struct stat st;
  if (::fstat(in, &st) != 0 || S_ISDIR(st.st_mode) || FileExists(to)) {
    ::close(in);
    return false;
  }
  // The copy goes to a temporary file first and is then linked in under the
  // target's name: link() never replaces an existing file, and the target
  // appears whole or not at all.
  bool ok = true;
  try {
    AtomicFileWriter temp(to);
    char buf[1 << 16];
    for (;;) {
      ssize_t r = ::read(in, buf, sizeof buf);
      if (r < 0 && errno == EINTR) continue;
      if (r < 0) ok = false;
      if (r <= 0) break;
      temp.Append(std::string_view(buf, static_cast<size_t>(r)));
    }
    if (ok) ok = temp.CommitNoReplace();
  } catch (const EInOutError&) {
    ok = false;
  }
  ::close(in);
  return ok;
}

std::string ExecutableFolder() {
  std::string buf(4096, '\0');
  ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
  if (n <= 0) return "./";
  buf.resize(static_cast<size_t>(n));
  std::string folder = FolderOf(buf);
  return folder.empty() ? "./" : folder;
}

std::string ReadFirstLine(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) ThrowPosixError("cannot open " + path, errno);
  std::string line;
  char buf[1 << 16];
  for (;;) {
    ssize_t r = ::read(fd, buf, sizeof buf);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) {
      int err = errno;
      ::close(fd);
      ThrowPosixError("cannot read " + path, err);
    }
    if (r == 0) break;
    const char* nl = static_cast<const char*>(std::memchr(buf, '\n', static_cast<size_t>(r)));
    if (nl != nullptr) {
      line.append(buf, static_cast<size_t>(nl - buf));
      if (!line.empty() && line.back() == '\r') line.pop_back();
      break;
    }
    line.append(buf, static_cast<size_t>(r));
  }
  ::close(fd);
  return line;
}

void WriteFileWhole(const std::string& path, std::string_view data, Durability durability) {
  AtomicFileWriter writer(path);
  writer.Append(data);
  writer.Commit(durability);
}

AtomicFileWriter::AtomicFileWriter(std::string path) : path_(std::move(path)) {
  temp_path_ = FolderOf(path_) + ".korvel-XXXXXX";
  fd_ = ::mkostemp(temp_path_.data(), O_CLOEXEC);
  if (fd_ < 0) ThrowPosixError("cannot create a temporary file for " + path_, errno);
  // mkostemp creates the file for its owner only; a document gets the
  // permissions that an ordinary new file would get.
  mode_t mask = ::umask(0);
  ::umask(mask);
  ::fchmod(fd_, 0666 & ~mask);
}

AtomicFileWriter::AtomicFileWriter(AtomicFileWriter&& other) noexcept
    : path_(std::move(other.path_)),
      temp_path_(std::move(other.temp_path_)),
      fd_(std::exchange(other.fd_, -1)),
      buffer_(std::move(other.buffer_)) {}

AtomicFileWriter::~AtomicFileWriter() { Abandon(); }

void AtomicFileWriter::Abandon() noexcept {
  if (fd_ >= 0) {
    ::close(fd_);
    ::unlink(temp_path_.c_str());
    fd_ = -1;
  }
}

void AtomicFileWriter::Append(std::string_view bytes) {
  buffer_.append(bytes);
  MaybeFlush();
}

void AtomicFileWriter::Flush() {
  if (fd_ < 0) throw EInOutError("writing " + path_ + ": the file is closed");
  if (!WriteAll(fd_, buffer_.data(), buffer_.size())) {
    int err = errno;
    Abandon();
    ThrowPosixError("cannot write " + path_, err);
  }
  buffer_.clear();
}

void AtomicFileWriter::SyncAndClose(Durability durability) {
  Flush();
  if (durability == Durability::kSynced && ::fsync(fd_) != 0) {
    int err = errno;
    Abandon();
    ThrowPosixError("cannot write " + path_, err);
  }
  if (::close(fd_) != 0) {
    int err = errno;
    fd_ = -1;
    ::unlink(temp_path_.c_str());
    ThrowPosixError("cannot write " + path_, err);
  }
  fd_ = -1;
}

bool AtomicFileWriter::CommitNoReplace() {
  SyncAndClose(Durability::kSynced);
  bool linked = ::link(temp_path_.c_str(), path_.c_str()) == 0;
  ::unlink(temp_path_.c_str());
  return linked;
}

void AtomicFileWriter::Commit(Durability durability) {
  SyncAndClose(durability);
  if (::rename(temp_path_.c_str(), path_.c_str()) != 0) {
    int err = errno;
    ::unlink(temp_path_.c_str());
    ThrowPosixError("cannot write " + path_, err);
  }
}

}  // namespace korvel::platform
