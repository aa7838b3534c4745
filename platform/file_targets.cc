#include "platform/file_targets.h"

#include <cerrno>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/error.h"
#include "platform/file_basics.h"
#include "platform/syscalls.h"

namespace korvel::platform {

using namespace file_basics;

namespace {

constexpr int kMaxLinks = 40;  // as the kernel follows them

struct ProtectedFile {
  std::string path;
  std::string what;
};

std::vector<ProtectedFile>& ProtectedFiles() {
  static std::vector<ProtectedFile> files;
  return files;
}

// Whether `a` (an existing file or folder) is the same as the one at path b.
// A b that cannot be looked at, for any reason but its absence, is an error:
// the check must not let a write through because it could not look.
bool SameAs(const FileInfo& a, const std::string& b, const std::string& context) {
  FileInfo bst;
  if (sys::Stat(b.c_str(), &bst) == 0) return SameFile(a, bst);
  // Nothing can be there: no such name, a name on the way that is no
  // folder, a loop of links, a name too long.
  if (errno == ENOENT || errno == ENOTDIR || errno == ELOOP || errno == ENAMETOOLONG) {
    return false;
  }
  ThrowPosixError(context + ": cannot compare it with " + b, errno);
}

// The protected file that `st` (an existing file) is, or null.
const ProtectedFile* ProtectedByInode(const FileInfo& st, const std::string& context,
                                      const std::vector<ProtectedFile>& files = ProtectedFiles()) {
  for (const ProtectedFile& p : files) {
    if (SameAs(st, p.path, context)) return &p;
  }
  return nullptr;
}

// The protected file that the missing file `target` would become: same
// name, same folder.
const ProtectedFile* ProtectedByName(const std::string& target, const std::string& context,
                                     const std::vector<ProtectedFile>& files = ProtectedFiles()) {
  const std::string name = NameOf(target);
  FileInfo folder;
  bool have_folder = false;
  for (const ProtectedFile& p : files) {
    if (NameOf(p.path) != name) continue;
    if (!have_folder) {
      // No folder, no file to write: the write fails on its own.
      if (sys::Stat(FolderArgument(FolderOf(target)), &folder) != 0) return nullptr;
      have_folder = true;
    }
    if (SameAs(folder, FolderArgument(FolderOf(p.path)), context)) return &p;
  }
  return nullptr;
}

[[noreturn]] void ThrowProtected(const std::string& path, const ProtectedFile& p) {
  throw EInOutError("cannot write " + path + ": it is " + p.path + " (" + p.what +
                    "), which Korvel does not write over");
}

}  // namespace

namespace file_basics {

std::string ResolveTarget(const std::string& path, const std::string& context,
                          std::optional<WriteTarget> writing) {
  const uint32_t me = sys::RunUser();
  // The folders on the way are followed by the system, links and all: a
  // link of another user among them would choose the folder written in.
  // Those of the file that a chain of links ends at are looked at too.
  if (writing) RefuseForeignLinksOnTheWay(FolderOf(path), context);
  const auto checked = [&](const std::string& target) {
    if (writing && target != path && FolderOf(target) != FolderOf(path)) {
      RefuseForeignLinksOnTheWay(FolderOf(target), context);
    }
    return target;
  };
  std::string current = path;
  for (int hops = 0; hops <= kMaxLinks; ++hops) {
    FileInfo st;
    if (sys::Lstat(current.c_str(), &st) != 0) {
      if (errno == ENOENT) return checked(current);
      ThrowPosixError(context, errno);
    }
    if (!st.link()) return checked(current);
    if (writing == WriteTarget::kOwnFile) {
      throw EInOutError(context + ": " + current +
                        " is a symbolic link; Korvel keeps its own files as plain files");
    }
    // A link that someone else made would let them choose what this run
    // writes over, with this run's rights.
    if (writing && st.owner != me && st.owner != 0) {
      throw EInOutError(context + ": " + current + " is a symbolic link of another user" +
                        sys::OwnerNote(st.owner) +
                        "; Korvel follows only links of its own user or of root");
    }
    std::string link(4096, '\0');
    std::ptrdiff_t n = sys::Readlink(current.c_str(), link.data(), link.size());
    if (n < 0) ThrowPosixError(context, errno);
    link.resize(static_cast<size_t>(n));
    current = IsAbsolutePath(link) ? link : FolderOf(current) + link;
  }
  ThrowPosixError(context, ELOOP);
}

std::optional<FileInfo> CheckResolvedTarget(const std::string& path, const std::string& target,
                                            WriteTarget kind) {
  const auto refuse_unless_regular = [&path](const FileInfo& st) {
    if (!st.regular()) {
      throw EInOutError("cannot write " + path + ": it is " + KindOf(st.kind) +
                        ", not a regular file");
    }
  };
  FileInfo st;
  if (sys::Stat(target.c_str(), &st) == 0) {
    refuse_unless_regular(st);
    if (kind == WriteTarget::kDocument) {
      if (const ProtectedFile* p = ProtectedByInode(st, "cannot write " + path)) {
        ThrowProtected(path, *p);
      }
    }
    return st;
  }
  if (errno != ENOENT) ThrowPosixError("cannot write " + path, errno);
  // A link of /proc (/dev/stdout, /proc/self/fd/N) may lead to a pipe or a
  // socket whose link text ("pipe:[N]") names no file; only the kernel's own
  // following of the path finds what stands there.
  if (target != path && sys::Stat(path.c_str(), &st) == 0) refuse_unless_regular(st);
  if (kind == WriteTarget::kDocument) {
    if (const ProtectedFile* p = ProtectedByName(target, "cannot write " + path)) {
      ThrowProtected(path, *p);
    }
  }
  return std::nullopt;
}

}  // namespace file_basics

void ProtectFile(const std::string& path, const std::string& what) {
  ProtectedFiles().push_back(ProtectedFile{path, what});
}

void UnprotectAllFiles() { ProtectedFiles().clear(); }

std::string FollowLinks(const std::string& path) {
  return ResolveTarget(path, "cannot follow the links of " + path, std::nullopt);
}

void CheckTarget(const std::string& path, WriteTarget target) {
  CheckResolvedTarget(path, ResolveTarget(path, "cannot write " + path, target), target);
}

std::string PathFolder(const std::string& path) { return FolderOf(path); }
std::string PathName(const std::string& path) { return NameOf(path); }

bool FileExists(const std::string& path) {
  FileInfo st;
  return sys::Stat(path.c_str(), &st) == 0 && !st.folder();
}

bool FileFound(const std::string& path) {
  FileInfo st;
  if (sys::Stat(path.c_str(), &st) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return false;
    ThrowPosixError("cannot look at " + path, errno);
  }
  return !st.folder();
}

bool IsRegularFile(const std::string& path) {
  FileInfo st;
  return sys::Stat(path.c_str(), &st) == 0 && st.regular();
}

std::string OpenProblem(const std::string& path) {
  FileInfo st;
  if (sys::Stat(path.c_str(), &st) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return "nothing is there";
    return PosixErrorText("cannot look at " + path, errno);
  }
  if (!st.regular()) return "it is " + file_basics::KindOf(st.kind);
  const int fd = sys::Open(path.c_str(), kOpenReadWrite | kOpenNonBlock);
  if (fd < 0) return PosixErrorText("cannot open " + path + " for reading and writing", errno);
  sys::Close(fd);
  return "";
}

bool RegularFileExists(const std::string& path) {
  FileInfo st;
  if (sys::Stat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return false;
    ThrowPosixError("cannot open " + path, errno);
  }
  if (!st.regular()) RefuseNotRegular(path, st.kind);
  return true;
}

bool DeleteFile(const std::string& path) { return sys::Unlink(path.c_str()) == 0; }

void RemoveFilesSynced(const std::vector<std::string>& paths) {
  std::set<std::string> folders;
  for (const std::string& path : paths) {
    if (sys::Unlink(path.c_str()) == 0) {
      folders.insert(FolderOf(path));
    } else if (errno != ENOENT) {
      ThrowPosixError("cannot remove " + path, errno);
    }
  }
  // Unlike after a rename, a failure here is reported: the removed files
  // could come back after a power loss, and no one would know.
  for (const std::string& folder : folders) {
    const int fd = sys::Open(FolderArgument(folder), kOpenRead | kOpenFolder);
    if (fd < 0) ThrowPosixError("cannot sync the folder of " + paths.front(), errno);
    const int synced = sys::Fsync(fd);
    const int err = errno;
    sys::Close(fd);
    if (synced != 0) ThrowPosixError("cannot sync the folder of " + paths.front(), err);
  }
}

void RefuseAmong(const std::string& path,
                 const std::vector<std::pair<std::string, std::string>>& files) {
  std::vector<ProtectedFile> others;
  for (const auto& [file, what] : files) others.push_back({file, what});
  const std::string context = "cannot write " + path;
  const std::string target = ResolveTarget(path, context, WriteTarget::kDocument);
  FileInfo st;
  const ProtectedFile* same = nullptr;
  if (sys::Stat(target.c_str(), &st) == 0) {
    same = ProtectedByInode(st, context, others);
  } else if (errno == ENOENT) {
    same = ProtectedByName(target, context, others);
  } else {
    ThrowPosixError(context, errno);
  }
  if (same != nullptr) ThrowProtected(path, *same);
}

}  // namespace korvel::platform
