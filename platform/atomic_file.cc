#include "platform/atomic_file.h"

#include <cerrno>
#include <set>
#include <utility>
#include <vector>

#include "platform/error.h"
#include "platform/file_basics.h"
#include "platform/signals.h"
#include "platform/syscalls.h"

namespace korvel::platform {

using namespace file_basics;

void WriteFileWhole(const std::string& path, std::string_view data, Durability durability,
                    WriteTarget target) {
  AtomicFileWriter writer(path, target);
  writer.Append(data);
  writer.Commit(durability);
}

AtomicFileWriter::AtomicFileWriter(std::string path, WriteTarget target)
    : path_(std::move(path)), kind_(target) {
  target_ = ResolveTarget(path_, "cannot write " + path_, kind_);
  CheckResolvedTarget(path_, target_, kind_);
  const std::string folder = FolderOf(target_);
  CleanStaleTemporaryFiles(folder);
  fd_ = CreateTemporaryFile(folder, &temp_path_, &temp_slot_);
  if (fd_ < 0) ThrowPosixError("cannot create a temporary file for " + path_, errno);
}

AtomicFileWriter::AtomicFileWriter(AtomicFileWriter&& other) noexcept
    : path_(std::move(other.path_)),
      target_(std::move(other.target_)),
      kind_(other.kind_),
      temp_path_(std::move(other.temp_path_)),
      fd_(std::exchange(other.fd_, -1)),
      written_(other.written_),
      temp_slot_(std::exchange(other.temp_slot_, -1)),
      permissions_(other.permissions_),
      buffer_(std::move(other.buffer_)) {}

AtomicFileWriter::~AtomicFileWriter() { Abandon(); }

void AtomicFileWriter::Abandon() noexcept {
  if (fd_ < 0) return;
  sys::Unlink(temp_path_.c_str());
  Release();
}

// Closes the descriptor (and with it the lock) once the temporary file is
// gone or renamed.
void AtomicFileWriter::Release() noexcept {
  UnregisterTemporaryFile(temp_slot_);
  temp_slot_ = -1;
  sys::Close(fd_);
  fd_ = -1;
}

void AtomicFileWriter::SetNewFilePermissions(uint32_t mode, uint32_t owner, uint32_t group) {
  permissions_ = NewFilePermissions{mode, owner, group, false};
}

void AtomicFileWriter::SetPermissions(uint32_t mode, uint32_t owner, uint32_t group) {
  permissions_ = NewFilePermissions{mode, owner, group, true};
}

// A replaced file's permissions, else those asked for, else an ordinary new
// file's. Failures are not errors: the temporary file is its owner's alone,
// so a permission that cannot be given errs on the side of privacy.
void AtomicFileWriter::ApplyPermissions(int fd, const FileInfo* replaced) const {
  if (replaced != nullptr && !(permissions_ && permissions_->even_over_replaced)) {
    GiveNewFileTo(fd, replaced->owner, replaced->group);
    sys::Fchmod(fd, WritableModeBits(replaced->mode));
  } else if (permissions_) {
    GiveNewFileTo(fd, permissions_->owner, permissions_->group);
    sys::Fchmod(fd, WritableModeBits(permissions_->mode));
  } else {
    sys::Fchmod(fd, 0666 & ~sys::Umask());
    GiveNewFileToFolderOwner(fd, FolderOf(target_));
  }
}

void AtomicFileWriter::Append(std::string_view bytes) {
  buffer_.append(bytes);
  MaybeFlush();
}

void AtomicFileWriter::Flush() {
  if (fd_ < 0) throw EInOutError("cannot write " + path_ + ": the file is closed");
  if (!WriteAll(fd_, buffer_.data(), buffer_.size())) {
    int err = errno;
    Abandon();
    ThrowPosixError("cannot write " + path_, err);
  }
  const auto size = static_cast<int64_t>(buffer_.size());
  if (buffer_.size() >= kFlushSize) {
    // The disk may start on a full buffer's bytes at once: it then writes
    // while the caller makes the rest, and the sync of Commit finds little
    // left to do. A hint only, so its failure is no error (that sync
    // reports any), and it does not go through the counted calls.
    sys::StartWriteBack(fd_, written_, size);
  }
  written_ += size;
  buffer_.clear();
}

void AtomicFileWriter::Commit(Durability durability) {
  Flush();
  std::optional<FileInfo> replaced;
  try {
    replaced = CheckResolvedTarget(path_, target_, kind_);
  } catch (...) {
    Abandon();
    throw;
  }
  ApplyPermissions(fd_, replaced ? &*replaced : nullptr);
  if (durability == Durability::kSynced && sys::Fsync(fd_) != 0) {
    int err = errno;
    Abandon();
    ThrowPosixError("cannot write " + path_, err);
  }
  // The descriptor, and with it the lock, stays until the rename is done:
  // until then a cleaner must see the file alive.
  if (sys::Rename(temp_path_.c_str(), target_.c_str()) != 0) {
    int err = errno;
    Abandon();
    ThrowPosixError("cannot write " + path_, err);
  }
  Release();
  if (durability == Durability::kSynced) SyncFolder(FolderOf(target_));
}

bool AtomicFileWriter::CommitNoReplace() {
  Flush();
  try {
    if (CheckResolvedTarget(path_, target_, kind_)) {
      Abandon();
      return false;
    }
  } catch (...) {
    Abandon();
    throw;
  }
  ApplyPermissions(fd_, nullptr);
  if (sys::Fsync(fd_) != 0) {
    int err = errno;
    Abandon();
    ThrowPosixError("cannot write " + path_, err);
  }
  if (sys::Link(temp_path_.c_str(), target_.c_str()) == 0) {
    Abandon();  // the temporary name goes; the target keeps the data
    SyncFolder(FolderOf(target_));
    return true;
  }
  const int err = errno;
  if (err == EPERM || err == EOPNOTSUPP || err == ENOTSUP) return CopyIntoNewTarget();
  Abandon();
  if (err == EEXIST) return false;
  ThrowPosixError("cannot write " + path_, err);
}

// For file systems without hard links: the target is created exclusively
// (so that nothing is replaced) and the data copied into it. It is whole only
// once this returns; a signal or failure before then removes it.
bool AtomicFileWriter::CopyIntoNewTarget() {
  int out = sys::Open(target_.c_str(), kOpenWrite | kOpenCreate | kOpenExclusive | kOpenNoFollow,
                      0600);
  if (out < 0) {
    int err = errno;
    Abandon();
    if (err == EEXIST) return false;
    ThrowPosixError("cannot write " + path_, err);
  }
  const int out_slot = RegisterTemporaryFile(target_.c_str());
  int err = CopyContents(fd_, out);
  if (err == 0) {
    ApplyPermissions(out, nullptr);
    if (sys::Fsync(out) != 0) err = errno;
  }
  if (sys::Close(out) != 0 && err == 0) err = errno;
  if (err != 0) sys::Unlink(target_.c_str());
  UnregisterTemporaryFile(out_slot);
  Abandon();
  if (err != 0) ThrowPosixError("cannot write " + path_, err);
  SyncFolder(FolderOf(target_));
  return true;
}

namespace {

// A replaced file's earlier content, copied into a temporary file beside it
// (locked and registered like every temporary file) so that it can be put
// back by a rename.
struct Aside {
  std::string path;
  int fd = -1;
  int slot = -1;
  bool put_back = false;
};

// Copies the file at `target` aside, synced, with the owner and permissions
// of the file opened (not of an earlier look at the name: another file may
// stand there since). False, with errno set, when that cannot be done;
// nothing is then left.
bool CopyAside(const std::string& target, Aside* aside) {
  int in = sys::Open(target.c_str(), kOpenRead | kOpenNoFollow | kOpenNonBlock);
  if (in < 0) return false;
  Descriptor in_closer(in);
  FileInfo st;
  if (sys::Fstat(in, &st) != 0) return false;
  if (!st.regular()) {
    errno = EINVAL;
    return false;
  }
  aside->fd = CreateTemporaryFile(FolderOf(target), &aside->path, &aside->slot);
  if (aside->fd < 0) return false;
  int err = CopyContents(in, aside->fd);
  if (err == 0) {
    GiveNewFileTo(aside->fd, st.owner, st.group);
    sys::Fchmod(aside->fd, WritableModeBits(st.mode));
    if (sys::Fsync(aside->fd) != 0) err = errno;
  }
  if (err == 0) return true;
  sys::Unlink(aside->path.c_str());
  UnregisterTemporaryFile(aside->slot);
  sys::Close(aside->fd);
  aside->fd = -1;
  errno = err;
  return false;
}

// Removes what is still aside and closes it.
void DropAside(Aside& aside) noexcept {
  if (aside.fd < 0) return;
  if (!aside.put_back) sys::Unlink(aside.path.c_str());
  UnregisterTemporaryFile(aside.slot);
  sys::Close(aside.fd);
  aside.fd = -1;
}

}  // namespace

void CommitTogether(std::initializer_list<AtomicFileWriter*> writer_list,
                    const std::string& remove_last) {
  const std::vector<AtomicFileWriter*> writers(writer_list);
  auto abandon_all = [&writers] {
    for (AtomicFileWriter* w : writers) w->Abandon();
  };

  // Every file whole and on disk before the first one moves.
  std::vector<std::optional<FileInfo>> replaced(writers.size());
  try {
    for (size_t i = 0; i < writers.size(); ++i) {
      AtomicFileWriter& w = *writers[i];
      w.Flush();
      replaced[i] = CheckResolvedTarget(w.path_, w.target_, w.kind_);
      w.ApplyPermissions(w.fd_, replaced[i] ? &*replaced[i] : nullptr);
      if (sys::Fsync(w.fd_) != 0) ThrowPosixError("cannot write " + w.path_, errno);
    }
  } catch (...) {
    abandon_all();
    throw;
  }

  std::vector<Aside> asides(writers.size());
  auto drop_asides = [&asides] {
    for (Aside& aside : asides) DropAside(aside);
  };
  for (size_t i = 0; i < writers.size(); ++i) {
    if (!replaced[i] || CopyAside(writers[i]->target_, &asides[i])) continue;
    const int err = errno;
    drop_asides();
    abandon_all();
    ThrowPosixError("cannot write " + writers[i]->path_, err);
  }

  size_t moved = 0;
  int err = 0;
  std::string failed;
  for (; moved < writers.size(); ++moved) {
    AtomicFileWriter& w = *writers[moved];
    if (sys::Rename(w.temp_path_.c_str(), w.target_.c_str()) != 0) {
      err = errno;
      failed = w.path_;
      break;
    }
  }
  if (err == 0 && !remove_last.empty() && sys::Unlink(remove_last.c_str()) != 0 &&
      errno != ENOENT) {
    err = errno;
    failed = remove_last;
  }
  if (err != 0) {
    // Back as they were, the last moved first.
    for (size_t i = moved; i-- > 0;) {
      AtomicFileWriter& w = *writers[i];
      // Closed first: Windows replaces no file that is open, this run's own
      // descriptor included.
      w.Release();
      if (asides[i].fd >= 0) {
        asides[i].put_back = sys::Rename(asides[i].path.c_str(), w.target_.c_str()) == 0;
      } else {
        sys::Unlink(w.target_.c_str());
      }
    }
    drop_asides();
    abandon_all();  // those that never moved
    ThrowPosixError(remove_last == failed ? "cannot remove " + failed : "cannot write " + failed,
                    err);
  }
  std::set<std::string> folders;
  for (AtomicFileWriter* w : writers) {
    folders.insert(FolderOf(w->target_));
    w->Release();
  }
  drop_asides();
  if (!remove_last.empty()) folders.insert(FolderOf(remove_last));
  for (const std::string& folder : folders) SyncFolder(folder);
}

}  // namespace korvel::platform
