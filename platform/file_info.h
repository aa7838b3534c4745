// What the file layer knows of a file, in Korvel's own terms on every
// system: which file it is (device and index), what kind, its permission
// bits, owner, size and when it last changed. Filled by platform/ alone.
#ifndef KORVEL_PLATFORM_FILE_INFO_H_
#define KORVEL_PLATFORM_FILE_INFO_H_

#include <cstdint>

namespace korvel::platform {

enum class FileKind : uint8_t {
  kRegular,
  kFolder,
  kLink,  // a symbolic link; on Windows a reparse point that names another file
  kCharDevice,
  kBlockDevice,
  kFifo,
  kSocket,
  kOther,
};

struct FileInfo {
  // Together they name one file for as long as it exists, across renames:
  // the device and inode number, or the volume serial number and file index.
  uint64_t device = 0;
  uint64_t index = 0;
  FileKind kind = FileKind::kOther;
  // The permission bits (07777); on Windows 0666, or 0444 for a read-only
  // file, which no code of Korvel's changes.
  uint32_t mode = 0;
  // The owning user and group; on Windows, where files have no uid, the
  // run's own user (RunUser()) for every file but a link of another account.
  uint32_t owner = 0;
  uint32_t group = 0;
  uint64_t links = 0;
  int64_t size = 0;
  // When the file's content or description last changed, in nanoseconds
  // since 1970 (on Windows the last write).
  int64_t changed_ns = 0;

  bool regular() const { return kind == FileKind::kRegular; }
  bool folder() const { return kind == FileKind::kFolder; }
  bool link() const { return kind == FileKind::kLink; }
};

inline bool SameFile(const FileInfo& a, const FileInfo& b) {
  return a.device == b.device && a.index == b.index;
}

}  // namespace korvel::platform

#endif  // KORVEL_PLATFORM_FILE_INFO_H_
