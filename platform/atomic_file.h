// Documents written whole or not at all, through a temporary file beside
// the target, and documents that take their targets' places together.
//
// Temporary files are named ".korvel-" followed by sixteen random letters
// and digits and ".tmp", and lie beside their target; they are created
// exclusively and never followed as links. While one exists its writer holds
// a lock (flock) on it. The first writer of a run in a folder removes the
// temporary files there that are regular files of the run's own user and
// whose lock no one holds: those of its user's runs that died (SIGKILL,
// power loss), never those of a live run, of another user, or a file of a
// name that a person would pick. A terminating signal removes the run's own
// (platform/signals.h).
//
// Every system call made here goes through the table of platform/syscalls.h.
#ifndef KORVEL_PLATFORM_ATOMIC_FILE_H_
#define KORVEL_PLATFORM_ATOMIC_FILE_H_

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "platform/file_info.h"
#include "platform/file_targets.h"

namespace korvel::platform {

// Whether a written file must be on disk before it replaces the target.
// kSynced survives a power failure: the file is synced before the rename and
// its folder after it. kUnsynced still appears whole or not at all to every
// process, and suits diagnostics written often (error.txt).
enum class Durability { kSynced, kUnsynced };

// Replaces the file at path with exactly `data`, whole or not at all: the
// data goes into a temporary file beside the target, is flushed to disk
// (kSynced) and then renamed over it. On failure the target is unchanged, the
// temporary file is removed and EInOutError is thrown. A replaced file's
// permission bits (and, as root, its owner) are kept; a new file gets those
// of an ordinary new file (0666 less the umask). A new file that a root run
// makes in a folder of another user belongs to that folder's owner and
// group.
void WriteFileWhole(const std::string& path, std::string_view data,
                    Durability durability = Durability::kSynced,
                    WriteTarget target = WriteTarget::kDocument);

// A document written piece by piece that appears at its path whole or not at
// all. Pieces are buffered and go to a temporary file beside the target;
// Commit() flushes it to disk and renames it over the target. A writer
// destroyed without Commit() removes its temporary file and leaves the
// target as it was. Permissions as WriteFileWhole. Move-only.
class AtomicFileWriter {
 public:
  // Checks the target (see above) and creates the temporary file, readable
  // by its owner only until Commit. Throws EInOutError; nothing is created.
  explicit AtomicFileWriter(std::string path, WriteTarget target = WriteTarget::kDocument);
  ~AtomicFileWriter();
  AtomicFileWriter(AtomicFileWriter&& other) noexcept;
  AtomicFileWriter& operator=(AtomicFileWriter&&) = delete;
  AtomicFileWriter(const AtomicFileWriter&) = delete;
  AtomicFileWriter& operator=(const AtomicFileWriter&) = delete;

  // Appends bytes. Throws EInOutError when the disk refuses them; the writer
  // is then closed, its temporary file removed.
  void Append(std::string_view bytes);
  // The buffer that Append would write next; callers may append to it
  // directly and call MaybeFlush() now and then.
  std::string& buffer() { return buffer_; }
  void MaybeFlush() {
    if (buffer_.size() >= kFlushSize) Flush();
  }

  // The permission bits (07777), and the owner when the process runs as
  // root, that a new file gets at Commit in place of those of an ordinary
  // new file. A replaced file's own still win. Nothing on Windows.
  void SetNewFilePermissions(uint32_t mode, uint32_t owner, uint32_t group);
  // The same, and also when the file replaces one (whose own would
  // otherwise be kept).
  void SetPermissions(uint32_t mode, uint32_t owner, uint32_t group);

  // Writes what is buffered, checks the target again, syncs (kSynced) and
  // renames over the target. After it the writer is closed. Throws
  // EInOutError; the target is then unchanged.
  void Commit(Durability durability = Durability::kSynced);

  // Like Commit (always synced), but never replaces an existing file at the
  // target: returns false, and leaves the target and nothing else behind,
  // when one exists. Where hard links are refused (EPERM, EOPNOTSUPP) the
  // data is copied into the target created exclusively instead. Throws
  // EInOutError when the target is refused or the data cannot be written;
  // no target is then left behind.
  bool CommitNoReplace();

  // The path as given; the file written is the one its links end at.
  const std::string& path() const { return path_; }

 private:
  friend void CommitTogether(std::initializer_list<AtomicFileWriter*> writers,
                             const std::string& remove_last);

  struct NewFilePermissions {
    uint32_t mode;
    uint32_t owner;
    uint32_t group;
    bool even_over_replaced;
  };

  void Flush();
  void Abandon() noexcept;
  void ApplyPermissions(int fd, const FileInfo* replaced) const;
  bool CopyIntoNewTarget();
  void Release() noexcept;
  static constexpr size_t kFlushSize = 1 << 20;

  std::string path_;
  std::string target_;  // path_ with its links followed
  WriteTarget kind_;
  std::string temp_path_;
  int fd_ = -1;
  int64_t written_ = 0;   // bytes handed to fd_ so far
  int temp_slot_ = -1;  // in the registry of platform/signals.h
  std::optional<NewFilePermissions> permissions_;
  std::string buffer_;
};

// Documents that take their targets' places together, or none of them does:
// every writer's data is written and synced first; then, in the order given,
// each replaces its target (a replaced file is kept aside, as a copy, until
// the end), and finally the file `remove_last` (unless empty) is removed.
// When a step fails, the targets replaced before it get their earlier
// content back (a target that did not exist is removed again), the writers
// are abandoned and EInOutError is thrown. Each writer is closed afterwards
// either way. Folders are synced at the end. A kill (SIGKILL, power loss)
// between two of the renames can still leave some replaced and some not;
// callers hold off terminating signals (SignalDeferral) around it.
void CommitTogether(std::initializer_list<AtomicFileWriter*> writers,
                    const std::string& remove_last = std::string());

}  // namespace korvel::platform

#endif  // KORVEL_PLATFORM_ATOMIC_FILE_H_
