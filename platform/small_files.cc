/*
 * Opens, reads and appends to Korvel's own small files, refusing anything at the name that is not
 * a regular file, such as a link, folder or FIFO. OpenOwnFile is the shared gate: it opens without
 * following links and without blocking, then checks the open descriptor's kind, so that checked
 * and read are the same file. The read helpers answer "absent" for a missing file; every other
 * failure throws EInOutError naming the path, and each path closes the descriptor before it
 * throws.
 */
#include "platform/small_files.h"

#include <cerrno>
#include <utility>

#include "platform/error.h"
#include "platform/file_basics.h"
#include "platform/syscalls.h"

namespace korvel::platform {

// For a link the kind alone says it, so ", not a regular file" is left out.
void RefuseOwnFile(const std::string& path, FileKind kind, std::string_view keeps) {
  throw EInOutError(path + " is " + file_basics::KindOf(kind) +
                    (kind == FileKind::kLink ? "" : ", not a regular file") + "; Korvel keeps " +
                    std::string(keeps));
}

bool OwnFileExists(const std::string& path, std::string_view keeps) {
  FileInfo st;
  // Lstat does not follow a link, so a link at the name is refused rather than its target looked
  // at.
  if (sys::Lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return false;
    ThrowPosixError("cannot look at " + path, errno);
  }
  if (!st.regular()) RefuseOwnFile(path, st.kind, keeps);
  return true;
}

namespace {

// Opens the own file at path with `flags` (kOpenNoFollow and kOpenNonBlock
// added) and fills st. Answers -1 when nothing is there; throws
// EInOutError for every other failure, saying in words what stands at the
// name when it is a link or no regular file.
int OpenOwnFile(const std::string& path, int flags, std::string_view keeps, FileInfo* st) {
  int fd;
  do {
    fd = sys::Open(path.c_str(), flags | kOpenNoFollow | kOpenNonBlock);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    const int err = errno;
    if (err == ENOENT) return -1;
    // ELOOP comes from a link under no-follow and ENXIO from a FIFO with no reader; Lstat then
    // names the kind instead of the bare errno.
    if ((err == ELOOP || err == ENXIO) && sys::Lstat(path.c_str(), st) == 0 &&
        !st->regular()) {
      RefuseOwnFile(path, st->kind, keeps);
    }
    ThrowPosixError("cannot open " + path, err);
  }
  if (sys::Fstat(fd, st) != 0) {
    const int err = errno;
    sys::Close(fd);
    ThrowPosixError("cannot open " + path, err);
  }
  // A FIFO, folder or device opened without error is refused here, after the open.
  if (!st->regular()) {
    sys::Close(fd);
    RefuseOwnFile(path, st->kind, keeps);
  }
  return fd;
}

// Reads into buffer; 0 at the end. Throws naming path (and closes fd).
size_t ReadSome(int fd, const std::string& path, char* buffer, size_t size) {
  for (;;) {
    std::ptrdiff_t r = sys::Read(fd, buffer, size);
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

std::optional<std::string> ReadWholeFileIfExists(const std::string& path,
                                                 std::string_view keeps) {
  FileInfo st;
  const int fd = OpenOwnFile(path, kOpenRead, keeps, &st);
  if (fd < 0) return std::nullopt;
  // Sized from fstat; a file that grew since then is read on in 4096-byte steps. A 10-byte file
  // fills the buffer, grows it to 4106, reads 0, and is cut back to 10.
  std::string data(static_cast<size_t>(st.size), '\0');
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
                      const std::function<bool(std::string_view)>& piece,
                      std::string_view keeps) {
  FileInfo st;
  const int fd = OpenOwnFile(path, kOpenRead, keeps, &st);
  if (fd < 0) return false;
  std::string buffer(64 * 1024, '\0');
  for (;;) {
    const size_t r = ReadSome(fd, path, buffer.data(), buffer.size());
    if (r == 0) break;
    bool more;
    try {
      // A piece answering false stops the reading early; a throw still closes fd.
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

AppendFile::AppendFile(const std::string& path, std::string_view keeps) : path_(path) {
  FileInfo st;
  fd_ = Descriptor(OpenOwnFile(path, kOpenWrite | kOpenAppend, keeps, &st));
  // OpenOwnFile answers -1 only for a missing file, so that case is reported as ENOENT.
  if (!fd_.is_open()) ThrowPosixError("cannot open " + path, ENOENT);
}

void AppendFile::Append(std::string_view bytes) {
  if (!fd_.is_open()) throw EInOutError("cannot write " + path_ + ": the file is closed");
  while (!bytes.empty()) {
    std::ptrdiff_t w = sys::Write(fd_.get(), bytes.data(), bytes.size());
    if (w < 0 && errno == EINTR) continue;
    if (w < 0) ThrowPosixError("cannot write " + path_, errno);
    // Partial writes loop until every byte is written.
    bytes.remove_prefix(static_cast<size_t>(w));
  }
}

}  // namespace korvel::platform
