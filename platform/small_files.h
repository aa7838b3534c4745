// Files that Korvel keeps for itself (the import ledger): read whole or
// piece by piece, and appended to a line at a time.
#ifndef KORVEL_PLATFORM_SMALL_FILES_H_
#define KORVEL_PLATFORM_SMALL_FILES_H_

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace korvel::platform {

// The whole content of the regular file at path; nothing when no file is
// there (ENOENT). Throws EInOutError naming the path when it is anything but
// a regular file or cannot be opened or read (never blocks on a FIFO).
std::optional<std::string> ReadWholeFileIfExists(const std::string& path);

// Reads the regular file at path from start to end, handing each piece read
// (at most 64 KiB) to `piece`, which returns false to stop the reading.
// Returns false when no file is there (ENOENT). Throws as
// ReadWholeFileIfExists; memory does not grow with the file.
bool ReadFileInPieces(const std::string& path,
                      const std::function<bool(std::string_view)>& piece);

// A file opened for appending. Each Append is one write at the end of the
// file, not synced: after a crash of the process it is there, after a power
// failure it may be missing or cut short. Move-only; closing never throws.
class AppendFile {
 public:
  AppendFile() = default;
  // Opens the existing regular file at path for appending. Throws
  // EInOutError.
  explicit AppendFile(const std::string& path);
  AppendFile(AppendFile&& other) noexcept;
  AppendFile& operator=(AppendFile&& other) noexcept;
  AppendFile(const AppendFile&) = delete;
  AppendFile& operator=(const AppendFile&) = delete;
  ~AppendFile();

  // Appends bytes. Throws EInOutError when they cannot be written whole.
  void Append(std::string_view bytes);
  bool is_open() const { return fd_ >= 0; }
  void Close() noexcept;

 private:
  int fd_ = -1;
  std::string path_;
};

}  // namespace korvel::platform

#endif  // KORVEL_PLATFORM_SMALL_FILES_H_
