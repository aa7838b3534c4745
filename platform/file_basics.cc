/*
 * Shared helpers of the file layer: a write loop and a whole-file copy over descriptors, path
 * splitting by each system's separators, texts for file kinds, a walk over every symbolic link on
 * the way to a folder, and root-only ownership handoff and folder syncing for new files.
 * RefuseForeignLinksOnTheWay rebuilds a path name by name with Lstat, splicing each link's text
 * into its queue of names, so that it meets the links the system would follow.
 */
#include "platform/file_basics.h"

#include <cerrno>
#include <string_view>
#include <vector>

#include "platform/error.h"
#include "platform/syscalls.h"

namespace korvel::platform::file_basics {

bool WriteAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    std::ptrdiff_t w = sys::Write(fd, data, size);
    if (w < 0) {
      // An interrupted write is retried; any other failure returns false with errno left for the
      // caller.
      if (errno == EINTR) continue;
      return false;
    }
    // A short write advances past what was written; the rest goes in the next round.
    data += w;
    size -= static_cast<size_t>(w);
  }
  return true;
}

int CopyContents(int in, int out) {
  std::vector<char> buf(1 << 16);
  for (int64_t offset = 0;;) {
    // Reading at an explicit offset starts at byte 0 whatever `in` has read before.
    std::ptrdiff_t r = sys::Pread(in, buf.data(), buf.size(), offset);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return errno;
    // A zero-byte read is the end of the file: the copy is complete.
    if (r == 0) return 0;
    if (!WriteAll(out, buf.data(), static_cast<size_t>(r))) return errno;
    offset += r;
  }
}

namespace {

#ifdef _WIN32
constexpr char kSeparators[] = "/\\";
#else
constexpr char kSeparators[] = "/";
#endif

}  // namespace

std::string FolderOf(const std::string& path) {
  auto slash = path.find_last_of(kSeparators);
  // Example: "a/b/c.txt" gives "a/b/"; "c.txt" gives "".
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string NameOf(const std::string& path) {
  auto slash = path.find_last_of(kSeparators);
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool IsAbsolutePath(const std::string& path) {
#ifdef _WIN32
  // A drive path such as "C:\x"; a drive-relative "C:x" does not count as absolute.
  if (path.size() >= 3 && path[1] == ':' && (path[2] == '\\' || path[2] == '/')) return true;
  return !path.empty() && (path[0] == '\\' || path[0] == '/');
#else
  return !path.empty() && path[0] == '/';
#endif
}

const char* FolderArgument(const std::string& folder) {
  // An empty folder is passed as ".", the working folder.
  return folder.empty() ? "." : folder.c_str();
}


std::string KindOf(FileKind kind) {
  switch (kind) {
    case FileKind::kLink: return "a symbolic link";
    case FileKind::kFolder: return "a folder";
    case FileKind::kCharDevice: return "a character device";
    case FileKind::kBlockDevice: return "a block device";
    case FileKind::kFifo: return "a FIFO";
    case FileKind::kSocket: return "a socket";
    default: return "a special file";
  }
}

// The refusal of an input that is not a regular file.
[[noreturn]] void RefuseNotRegular(const std::string& path, FileKind kind) {
  throw EInOutError("cannot read " + path + ": it is " + KindOf(kind) + ", not a regular file");
}


namespace {

// The part of a path that names a root ("/"; on Windows also "C:\\" and
// "\\\\server\\share\\"), empty for a relative path.
std::string RootOf(const std::string& path) {
  if (!IsAbsolutePath(path)) return std::string();
#ifdef _WIN32
  // Example: "C:\a\b" gives the root "C:\".
  if (path.size() >= 3 && path[1] == ':') return path.substr(0, 3);
  if (path.size() >= 2 && std::string_view(kSeparators).find(path[1]) != std::string_view::npos) {
    // A share: its server and share names are no folders to look at.
    size_t end = path.find_first_of(kSeparators, 2);
    // For "\\srv\share\x" the first search finds the separator after srv, the second the one after
    // share, giving "\\srv\share\"; a path with no separator after the share is its own root.
    if (end != std::string::npos) end = path.find_first_of(kSeparators, end + 1);
    return end == std::string::npos ? path : path.substr(0, end + 1);
  }
#endif
  return path.substr(0, 1);
}

// The names of path after its root, in order.
std::vector<std::string> NamesOf(const std::string& path, size_t from) {
  std::vector<std::string> names;
  for (size_t begin = from; begin < path.size();) {
    size_t end = path.find_first_of(kSeparators, begin);
    if (end == std::string::npos) end = path.size();
    // Empty names from doubled or trailing separators are dropped: "a//b/" gives a and b.
    if (end > begin) names.emplace_back(path, begin, end - begin);
    begin = end + 1;
  }
  return names;
}

}  // namespace

void RefuseForeignLinksOnTheWay(const std::string& folder, const std::string& context) {
  constexpr int kMaxLinks = 40;  // as the kernel follows them
  const uint32_t me = sys::RunUser();
  // `done` is the part of the path looked at, free of links; `rest` the
  // names still to look at, the next one last.
  std::string done = RootOf(folder);
  std::vector<std::string> rest;
  const auto push_names = [&rest](const std::string& text, size_t from) {
    const std::vector<std::string> names = NamesOf(text, from);
    // Names go in reversed so the first is popped first; a link's names thus come before the rest
    // of the path after it.
    rest.insert(rest.end(), names.rbegin(), names.rend());
  };
  push_names(folder, done.size());
  int hops = 0;
  while (!rest.empty()) {
    const std::string name = std::move(rest.back());
    rest.pop_back();
    if (name == ".") continue;
    // A separator is added only when `done` does not already end with one, as after a root.
    const std::string next = done.empty() || std::string_view(kSeparators).find(done.back()) !=
                                                     std::string_view::npos
                                 ? done + name
                                 : done + "/" + name;
    FileInfo info;
    if (sys::Lstat(next.c_str(), &info) != 0) {
      // Nothing further to follow: writing there fails by itself.
      if (errno == ENOENT || errno == ENOTDIR) return;
      ThrowPosixError(context, errno);
    }
    // A name that is no link becomes part of the checked path.
    if (!info.link()) {
      done = next;
      continue;
    }
    // Owner 0 is root, whose links are followed like the run's own.
    if (info.owner != me && info.owner != 0) {
      throw EInOutError(context + ": " + next + " is a symbolic link of another user" +
                        sys::OwnerNote(info.owner) +
                        "; Korvel follows only links of its own user or of root");
    }
    // Past 40 links the walk stops with ELOOP, as the system would.
    if (++hops > kMaxLinks) ThrowPosixError(context, ELOOP);
    std::string link(4096, '\0');
    const std::ptrdiff_t n = sys::Readlink(next.c_str(), link.data(), link.size());
    if (n < 0) ThrowPosixError(context, errno);
    link.resize(static_cast<size_t>(n));
    const std::string root = RootOf(link);
    // An absolute link text restarts at its root; a relative one continues from the link's folder,
    // since `done` was not extended by the link's name.
    if (!root.empty()) done = root;
    push_names(link, root.size());
  }
}

void GiveNewFileTo(int fd, uint32_t owner, uint32_t group) {
  // Only root can change owners; other runs keep files as created.
  if (!sys::RunsAsRoot()) return;
  FileInfo info;
  // A file that cannot be looked at, or has more than one link, is left alone.
  if (sys::Fstat(fd, &info) != 0 || info.links != 1) return;
  // Fchown's result is ignored: on failure the file stays root's.
  sys::Fchown(fd, owner, group);
}

void GiveNewFileToFolderOwner(int fd, const std::string& folder) {
  if (!sys::RunsAsRoot()) return;
  FileInfo info;
  // A folder of root, or one that cannot be looked at, leaves the file as it is.
  if (sys::Stat(FolderArgument(folder), &info) == 0 && info.owner != 0) {
    GiveNewFileTo(fd, info.owner, info.group);
  }
}

void SyncFolder(const std::string& folder) {
  int fd = sys::Open(FolderArgument(folder), kOpenRead | kOpenFolder);
  // A folder that cannot be opened ends the sync without a word.
  if (fd < 0) return;
  sys::Fsync(fd);
  sys::Close(fd);
}

}  // namespace korvel::platform::file_basics
