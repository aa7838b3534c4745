// Files that Korvel keeps for itself (the import ledger): read whole or
// piece by piece, and appended to a line at a time.
#ifndef KORVEL_PLATFORM_SMALL_FILES_H_
#define KORVEL_PLATFORM_SMALL_FILES_H_

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/descriptor.h"
#include "platform/file_info.h"

namespace korvel::platform {

// Korvel's own bookkeeping files (the import ledger and its lock, the swap
// lock and marker, temporary files) are plain files that Korvel made. A
// symbolic link or anything else at such a name was put there by someone
// else: it is never followed or used, and the refusal says so.

// Throws EInOutError for the own file at path that is of `kind` (not a
// regular file): "<path> is a symbolic link; Korvel keeps <keeps>", or
// "<path> is a FIFO, not a regular file; Korvel keeps <keeps>", with `keeps`
// such as "its ledger as a plain file".
[[noreturn]] void RefuseOwnFile(const std::string& path, FileKind kind, std::string_view keeps);

// Whether an own file is at path: false when nothing is there, true for a
// regular file. Throws EInOutError (RefuseOwnFile) for anything else, a
// symbolic link included, and when the path cannot be looked at.
bool OwnFileExists(const std::string& path, std::string_view keeps);

// The default of `keeps` below.
inline constexpr std::string_view kOwnFilesKept = "its own files as plain files";

// The whole content of the own regular file at path; nothing when no file
// is there (ENOENT). Throws EInOutError naming the path when it is anything
// but a regular file (a symbolic link is refused, never followed:
// RefuseOwnFile with `keeps`) or cannot be opened or read (never blocks on a
// FIFO).
std::optional<std::string> ReadWholeFileIfExists(const std::string& path,
                                                 std::string_view keeps = kOwnFilesKept);

// Reads the own regular file at path from start to end, handing each piece
// read (at most 64 KiB) to `piece`, which returns false to stop the
// reading. Returns false when no file is there (ENOENT). Throws as
// ReadWholeFileIfExists; memory does not grow with the file.
bool ReadFileInPieces(const std::string& path,
                      const std::function<bool(std::string_view)>& piece,
                      std::string_view keeps = kOwnFilesKept);

// A file opened for appending. Each Append is one write at the end of the
// file, not synced: after a crash of the process it is there, after a power
// failure it may be missing or cut short. Move-only; closing never throws.
class AppendFile {
 public:
  AppendFile() = default;
  // Opens the existing own regular file at path for appending. Throws
  // EInOutError, saying what is wrong (RefuseOwnFile with `keeps`) when it
  // is a symbolic link (never followed) or no regular file.
  explicit AppendFile(const std::string& path, std::string_view keeps = kOwnFilesKept);
  AppendFile(AppendFile&& other) noexcept = default;
  AppendFile& operator=(AppendFile&& other) noexcept = default;

  // Appends bytes. Throws EInOutError when they cannot be written whole.
  void Append(std::string_view bytes);
  bool is_open() const { return fd_.is_open(); }
  void Close() noexcept { fd_.Close(); }

 private:
  Descriptor fd_;
  std::string path_;
};

}  // namespace korvel::platform

#endif  // KORVEL_PLATFORM_SMALL_FILES_H_
