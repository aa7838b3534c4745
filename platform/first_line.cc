#include "platform/first_line.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <utility>

#include "platform/error.h"
#include "platform/file_basics.h"
#include "platform/syscalls.h"

namespace korvel::platform {

using namespace file_basics;

namespace {

// Opens the regular file at path for reading: its descriptor, or -1 when
// nothing is there and `missing_is_nothing`. Throws as ReadFirstLine.
int OpenRegularFile(const std::string& path, bool missing_is_nothing, FileInfo* st) {
  // stat first: a device or FIFO is never opened (an open may block or act).
  if (!RegularFileExists(path)) {
    if (missing_is_nothing) return -1;
    ThrowPosixError("cannot open " + path, ENOENT);
  }
  // Non-blocking in case it became a FIFO since the stat; on the regular
  // file that fstat then proves it to be, the flag changes nothing.
  int fd = sys::Open(path.c_str(), kOpenRead | kOpenNonBlock);
  if (fd < 0) {
    if (errno == ENOENT && missing_is_nothing) return -1;
    ThrowPosixError("cannot open " + path, errno);
  }
  if (sys::Fstat(fd, st) != 0) {
    const int error = errno;
    sys::Close(fd);
    ThrowPosixError("cannot read " + path, error);
  }
  if (!st->regular()) {
    sys::Close(fd);
    RefuseNotRegular(path, st->kind);
  }
  return fd;
}

[[noreturn]] void ThrowLineTooLong(const std::string& path, const LineLimit& limit) {
  std::string bound = std::to_string(limit.bytes) + " bytes";
  if (!limit.setting.empty()) bound = std::string(limit.setting) + " (" + bound + ")";
  throw EInOutError("cannot read " + path + ": its first line is longer than " + bound);
}

template <typename Text>
std::optional<Text> ReadFirstLineOf(const std::string& path, const LineLimit& limit,
                                    bool missing_is_nothing) {
  FileInfo st;
  const int fd = OpenRegularFile(path, missing_is_nothing, &st);
  if (fd < 0) return std::nullopt;
  Descriptor closer(fd);

  // Two bytes past the limit prove the line too long, even with a carriage
  // return before its line feed.
  const uint64_t cap = limit.bytes + 2;
  const uint64_t size = static_cast<uint64_t>(std::max<int64_t>(st.size, 0));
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
      std::ptrdiff_t r = sys::Read(fd, line.data() + old + got, static_cast<size_t>(want) - got);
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
    std::ptrdiff_t r;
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
  if (line.size() > limit.bytes) ThrowLineTooLong(path, limit);
  return line;
}


}  // namespace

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

std::optional<FirstLineStream> FirstLineStream::Open(const std::string& path,
                                                     const LineLimit& limit) {
  FileInfo st;
  const int fd = OpenRegularFile(path, /*missing_is_nothing=*/true, &st);
  if (fd < 0) return std::nullopt;
  FirstLineStream stream;
  stream.fd_ = Descriptor(fd);
  stream.path_ = path;
  stream.limit_ = limit.bytes;
  stream.setting_ = std::string(limit.setting);
  return stream;
}

size_t FirstLineStream::Read(char* out, size_t room) {
  size_t n = 0;
  while (n == 0 && !ended_) n = ReadSome(out, room);
  size_ += n;
  if (size_ > limit_) ThrowLineTooLong(path_, LineLimit{limit_, setting_});
  return n;
}

// One read of the file; may give nothing (a lone carriage return held back)
// without the line having ended.
size_t FirstLineStream::ReadSome(char* out, size_t room) {
  // A carriage return that ended the last read goes first, unless the line
  // feed it stood before comes now.
  const size_t lead = pending_cr_ ? 1 : 0;
  std::ptrdiff_t r;
  do {
    r = sys::Read(fd_.get(), out + lead, room - lead);
  } while (r < 0 && errno == EINTR);
  if (r < 0) ThrowPosixError("cannot read " + path_, errno);
  if (r == 0) {  // the file ends the line
    ended_ = true;
    if (!pending_cr_) return 0;
    pending_cr_ = false;
    out[0] = '\r';
    return 1;
  }
  if (pending_cr_) {
    pending_cr_ = false;
    if (out[1] == '\n') {
      ended_ = true;
      return 0;
    }
    out[0] = '\r';
  }
  size_t n = lead + static_cast<size_t>(r);
  if (const void* nl = std::memchr(out + lead, '\n', static_cast<size_t>(r))) {
    ended_ = true;
    n = static_cast<size_t>(static_cast<const char*>(nl) - out);
    if (n > 0 && out[n - 1] == '\r') --n;
  } else if (out[n - 1] == '\r') {
    pending_cr_ = true;
    --n;
  }
  return n;
}

namespace {

size_t RoundUpToPages(size_t bytes) {
  const size_t page = sys::PageSize();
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
    if (data_ != nullptr) sys::UnmapPages(data_, capacity_);
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
    released_ = std::exchange(other.released_, 0);
  }
  return *this;
}

ReleasableText::~ReleasableText() {
  if (data_ != nullptr) sys::UnmapPages(data_, capacity_);
}

// Pages of its own, so that pages given back are the process's memory no
// more (a heap block's pages would stay with the allocator).
void ReleasableText::reserve(size_t capacity) {
  if (capacity <= capacity_) return;
  const size_t bytes = RoundUpToPages(capacity);
  void* p = data_ == nullptr ? sys::MapPages(bytes) : sys::RemapPages(data_, capacity_, bytes);
  if (p == nullptr) throw std::bad_alloc();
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
  const size_t page = sys::PageSize();
  const size_t upto = static_cast<size_t>(position - data_) / page * page;
  if (upto <= released_) return;
  sys::DropPages(data_ + released_, upto - released_);
  released_ = upto;
}
}  // namespace korvel::platform
