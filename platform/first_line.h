// The first line of a document, read from a regular file only.
#ifndef KORVEL_PLATFORM_FIRST_LINE_H_
#define KORVEL_PLATFORM_FIRST_LINE_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/descriptor.h"

namespace korvel::platform {

// How long a first line may be: `bytes`; `setting` (may be empty) is the
// name of the setting that gave it, shown in the error.
struct LineLimit {
  uint64_t bytes = uint64_t{1} << 30;
  std::string_view setting;
};

// The text of the first line of the file: up to its first line feed, a
// carriage return just before that line feed dropped; the whole file when it
// has no line feed. Reads no further than the first line feed (give or take
// a first piece of one MiB), and a long line in one read into one buffer.
// The file must be a regular file (after links): anything else is refused
// without being read and without blocking. Throws EInOutError when the file
// is missing, not a regular file, cannot be opened or read, or when the line
// is longer than limit.bytes.
std::string ReadFirstLine(const std::string& path, const LineLimit& limit = {});

// ReadFirstLine, except that nothing at path ("no such file", a dangling link
// included) gives nothing instead of an error. Every other failure throws.
std::optional<std::string> ReadFirstLineIfExists(const std::string& path,
                                                 const LineLimit& limit = {});

// A text in memory that its reader gives back to the system from the front,
// a piece at a time, as it goes through it: a document of hundreds of
// megabytes then never stands in memory beside all that was made of it.
// Move-only.
class ReleasableText {
 public:
  ReleasableText() = default;
  ReleasableText(ReleasableText&& other) noexcept;
  ReleasableText& operator=(ReleasableText&& other) noexcept;
  ReleasableText(const ReleasableText&) = delete;
  ReleasableText& operator=(const ReleasableText&) = delete;
  ~ReleasableText();

  std::string_view view() const { return std::string_view(data_, size_); }

  // Gives back the whole pages of the text before `position` (a pointer
  // into view()). Those bytes must not be read again: they now read as
  // zeros. Never throws.
  void ReleaseBefore(const char* position) noexcept;

  // What reading a file into it uses, as with a std::string. Throws
  // std::bad_alloc when the memory cannot be had.
  void reserve(size_t capacity);
  void resize(size_t size);
  void append(const char* bytes, size_t count);
  void pop_back() { --size_; }
  char* data() { return data_; }
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  char back() const { return data_[size_ - 1]; }

 private:
  char* data_ = nullptr;
  size_t size_ = 0;
  size_t capacity_ = 0;   // bytes mapped
  size_t released_ = 0;   // bytes from the front given back
};

// ReadFirstLineIfExists into a ReleasableText.
std::optional<ReleasableText> ReadFirstLineReleasable(const std::string& path,
                                                      const LineLimit& limit = {});

// The first line of a file read a piece at a time, for a reader that goes
// through a long line once and keeps none of it: the same bytes as
// ReadFirstLine gives, under the same checks and with the same errors, but
// only as much of them in memory as the reader asks for at a time.
// Move-only; the file is closed when it goes.
class FirstLineStream {
 public:
  // The file at path, opened; nothing when there is nothing at path. Throws
  // as ReadFirstLineIfExists.
  static std::optional<FirstLineStream> Open(const std::string& path,
                                             const LineLimit& limit = {});
  FirstLineStream(FirstLineStream&& other) noexcept = default;
  FirstLineStream& operator=(FirstLineStream&&) = delete;

  // Writes the next bytes of the line to `out` (room for `room` bytes, at
  // least 2) and returns how many; 0 once the line has ended (a line feed,
  // or the end of the file). Throws EInOutError when the file cannot be
  // read, and as soon as the line is found longer than the limit.
  size_t Read(char* out, size_t room);

  // Whether the line has ended: Read gives nothing more.
  bool ended() const { return ended_; }
  // The bytes of the line read so far; the line's length once it ended.
  uint64_t size() const { return size_; }

 private:
  FirstLineStream() = default;
  size_t ReadSome(char* out, size_t room);

  Descriptor fd_;
  std::string path_;
  uint64_t limit_ = 0;
  std::string setting_;
  uint64_t size_ = 0;
  bool pending_cr_ = false;  // the last read ended with a carriage return, not given
  bool ended_ = false;
};

}  // namespace korvel::platform

#endif  // KORVEL_PLATFORM_FIRST_LINE_H_
