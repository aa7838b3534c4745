// Files as Korvel uses them: existence tests, deletion, whole-file copies that
// never replace an existing target, the first line of a document, and
// documents written whole or not at all.
//
// What a writer refuses. Every function here that writes a file
// (AtomicFileWriter, WriteFileWhole, CopyFileNoReplace) first looks at its
// target and refuses it, with EInOutError naming the path and the reason and
// before it creates anything:
//  - an existing target that is not a regular file: a folder, a device such
//    as /dev/null, a FIFO, a socket (a rename would replace it);
//  - a protected file (ProtectFile): the same file, by device and inode, as
//    a protected path that exists; or, when the target does not exist, the
//    same name in the same folder (by device and inode) as a protected path.
// The writer looks again just before the new file takes the target's place,
// since protected files may appear while it writes.
//
// A symbolic link as target: the file that the chain of links ends at is
// written (atomically, through a temporary file beside that file), and the
// link stays as it is. A dangling link creates the file it names; a loop of
// links is refused.
//
// Temporary files are named ".korvel-XXXXXX" and lie beside their target.
// While one exists its writer holds a lock (flock) on it. The first writer
// of a run in a folder removes the temporary files there whose lock no one
// holds: those of runs that died (SIGKILL, power loss), never those of a live
// run. A terminating signal removes the run's own (platform/signals.h).
//
// Every system call made here goes through the table of platform/syscalls.h.
#ifndef KORVEL_PLATFORM_FILES_H_
#define KORVEL_PLATFORM_FILES_H_

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

namespace korvel::platform {

// Which targets a writer may take.
//  kDocument: every refusal above applies.
//  kHostFile: a protected file is allowed (the refusal of non-regular
//             targets stays); only for the code whose job it is to write the
//             host's files, such as the abbreviation swap.
enum class WriteTarget { kDocument, kHostFile };

// Marks path as protected, with `what` saying what it is ("the host
// database"), shown in the refusal. Protection lasts for the process; the
// path need not exist yet. Paths are kept as given (a relative path stays
// relative to the working folder).
void ProtectFile(const std::string& path, const std::string& what);

// Forgets every protected path (tests).
void UnprotectAllFiles();

// The checks a writer makes of `path` (see above), without writing
// anything. Throws EInOutError when a writer would refuse the target, or
// when the target cannot be looked at (a loop of links, a folder on the way
// that cannot be searched). A target that does not exist, in a folder that
// does not exist either, passes: writing it then fails on its own.
void CheckTarget(const std::string& path, WriteTarget target = WriteTarget::kDocument);

// path, or, when it is a symbolic link, the path that its chain of links
// ends at (which need not exist). Throws EInOutError for a loop of links or a
// path that cannot be looked at.
std::string FollowLinks(const std::string& path);

// True when something other than a folder exists at path (a regular file, or
// whatever a symbolic link there points at).
bool FileExists(const std::string& path);

// True when path names a regular file (after following links); false when
// nothing is there ("no such file", a dangling link included). Throws
// EInOutError for anything else: something that is not a regular file (a
// folder, a device, a FIFO, a socket) or a path that cannot be looked at (a
// loop of links, a name too long, no right to search a folder). Never
// opens the file, so it never blocks.
bool RegularFileExists(const std::string& path);

// True when path names a regular file (after following links); false for
// anything else, and when the path cannot be looked at. Never throws.
bool IsRegularFile(const std::string& path);

// Removes the file at path. Returns false, and changes nothing, when there is
// no such file or it cannot be removed; the caller decides whether that
// matters.
bool DeleteFile(const std::string& path);

// Copies the whole file `from` to `to`. An existing file at `to` is never
// replaced: the copy then fails. The target appears whole or not at all, on
// disk before the call returns, with the permission bits of `from` (and, when
// the process runs as root, its owner). Where the file system has no hard
// links, the copy goes into a target created exclusively, which is removed
// again when the copy fails. Returns false when the source is not a readable
// regular file, or the target exists or cannot be written. Throws
// EInOutError when the target is refused (above); nothing is then created.
bool CopyFileNoReplace(const std::string& from, const std::string& to,
                       WriteTarget target = WriteTarget::kDocument);

// Replaces the file at `to` by a whole copy of `from` in one step: the copy
// is written beside `to`, synced and renamed over it, so that there is never
// a moment without a file at `to`. The copy gets the permission bits of
// `from` (and, as root, its owner), also over a replaced file. Returns false
// when the source is not a readable regular file or the copy cannot be
// written; `to` is then unchanged. Throws EInOutError when the target is
// refused (above).
bool CopyFileReplacing(const std::string& from, const std::string& to,
                       WriteTarget target = WriteTarget::kDocument);

// The folder of the running executable, ending with '/'.
std::string ExecutableFolder();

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
// of an ordinary new file (0666 less the umask).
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

  // The permission bits, and the owner when the process runs as root, that
  // a new file gets at Commit in place of those of an ordinary new file.
  // A replaced file's own still win.
  void SetNewFilePermissions(mode_t mode, uid_t owner, gid_t group);
  // The same, and also when the file replaces one (whose own would
  // otherwise be kept).
  void SetPermissions(mode_t mode, uid_t owner, gid_t group);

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
    mode_t mode;
    uid_t owner;
    gid_t group;
    bool even_over_replaced;
  };

  void Flush();
  void Abandon() noexcept;
  void ApplyPermissions(int fd, const struct stat* replaced) const;
  bool CopyIntoNewTarget();
  void Release() noexcept;
  static constexpr size_t kFlushSize = 1 << 20;

  std::string path_;
  std::string target_;  // path_ with its links followed
  WriteTarget kind_;
  std::string temp_path_;
  int fd_ = -1;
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

#endif  // KORVEL_PLATFORM_FILES_H_
