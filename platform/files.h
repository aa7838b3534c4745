// Files as Korvel uses them: existence tests, deletion, whole-file copies that
// never replace an existing target, the first line of a document, and
// documents written whole or not at all.
#ifndef KORVEL_PLATFORM_FILES_H_
#define KORVEL_PLATFORM_FILES_H_

#include <string>
#include <string_view>

namespace korvel::platform {

// True when something other than a folder exists at path (a regular file, or
// whatever a symbolic link there points at).
bool FileExists(const std::string& path);

// Removes the file at path. Returns false, and changes nothing, when there is
// no such file or it cannot be removed; the caller decides whether that
// matters.
bool DeleteFile(const std::string& path);

// Copies the whole file `from` to `to`. An existing file at `to` is never
// replaced: the copy then fails. The target appears whole or not at all.
// Returns false when the source cannot be read or the target exists or cannot
// be written.
bool CopyFileNoReplace(const std::string& from, const std::string& to);

// The folder of the running executable, ending with '/'.
std::string ExecutableFolder();

// The text of the first line of the file: up to its first line feed, a
// carriage return just before that line feed dropped; the whole file when it
// has no line feed. Reads no further than the first line feed.
// Throws EInOutError when the file cannot be opened or read.
std::string ReadFirstLine(const std::string& path);

// Whether a written file must be on disk before it replaces the target.
// kSynced survives a power failure; kUnsynced still appears whole or not at
// all to every process, and suits diagnostics written often (error.txt).
enum class Durability { kSynced, kUnsynced };

// Replaces the file at path with exactly `data`, whole or not at all: the
// data goes into a temporary file in the same folder, is flushed to disk
// (kSynced) and then renamed over path. On failure path is unchanged, the
// temporary file is removed and EInOutError is thrown.
void WriteFileWhole(const std::string& path, std::string_view data,
                    Durability durability = Durability::kSynced);

// A document written piece by piece that appears at its path whole or not at
// all. Pieces are buffered and go to a temporary file beside the target;
// Commit() flushes it to disk and renames it over the target. A writer
// destroyed without Commit() removes its temporary file and leaves the
// target as it was. Move-only.
class AtomicFileWriter {
 public:
  // Creates the temporary file. Throws EInOutError.
  explicit AtomicFileWriter(std::string path);
  ~AtomicFileWriter();
  AtomicFileWriter(AtomicFileWriter&& other) noexcept;
  AtomicFileWriter& operator=(AtomicFileWriter&&) = delete;
  AtomicFileWriter(const AtomicFileWriter&) = delete;
  AtomicFileWriter& operator=(const AtomicFileWriter&) = delete;

  // Appends bytes. Throws EInOutError when the disk refuses them.
  void Append(std::string_view bytes);
  // The buffer that Append would write next; callers may append to it
  // directly and call MaybeFlush() now and then.
  std::string& buffer() { return buffer_; }
  void MaybeFlush() {
    if (buffer_.size() >= kFlushSize) Flush();
  }

  // Writes what is buffered, syncs (kSynced) and renames over the target.
  // After it the writer is closed. Throws EInOutError; the target is then
  // unchanged.
  void Commit(Durability durability = Durability::kSynced);

  // Like Commit, but never replaces an existing file at the target: returns
  // false, and leaves the target and nothing else behind, when one exists.
  // Throws EInOutError when the data cannot be written.
  bool CommitNoReplace();

  const std::string& path() const { return path_; }

 private:
  void SyncAndClose(Durability durability);
  static constexpr size_t kFlushSize = 1 << 20;
  void Flush();
  void Abandon() noexcept;

  std::string path_;
  std::string temp_path_;
  int fd_ = -1;
  std::string buffer_;
};

}  // namespace korvel::platform

#endif  // KORVEL_PLATFORM_FILES_H_
