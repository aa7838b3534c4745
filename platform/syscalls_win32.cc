// The file layer's table filled with Win32 calls, so that the logic over it
// keeps on Windows the promises it makes on Linux where Windows can:
//  - a descriptor is an index into a table of handles; every handle is
//    opened with FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, so
//    that a file open here can still be renamed over or removed, as on
//    POSIX, and none is inherited by a program started;
//  - rename() replaces its target (MoveFileExW with REPLACE_EXISTING and
//    WRITE_THROUGH); a target that another program holds open is tried again
//    for a while, then the rename fails with EBUSY and changes nothing;
//  - flock() is LockFileEx on one byte far past any content, so that a lock
//    never keeps a reader from the file's bytes; Windows releases it when
//    the handle closes or its process dies, as flock is released;
//  - fstat's device and index are the volume serial number and the file
//    index, which stay with a file across renames;
//  - a folder cannot be synced: fsync() of one answers success at once; a
//    rename is written through instead;
//  - a link is a reparse point that names another file (a symbolic link or
//    a junction); other reparse points (cloud files, deduplicated files)
//    are the files they stand for;
//  - permission bits, owners and umask have no meaning here: fchmod and
//    fchown do nothing, every file is the run's own (RunUser()) but a link
//    owned by another account, whose owner is a value no user has;
//  - Win32 errors become errno values (ErrnoFromWin32), the same as the
//    POSIX calls give for the same failure.
// Paths are UTF-8 and widened at each call.
#define _CRT_RAND_S  // rand_s, before any header includes <stdlib.h>

#include <windows.h>
#include <winioctl.h>
#include <aclapi.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/error.h"
#include "platform/syscalls.h"
#include "platform/wide_text.h"

namespace korvel::platform {

struct FolderListing {
  HANDLE find = INVALID_HANDLE_VALUE;
  WIN32_FIND_DATAW data{};
  bool have = false;  // data holds the next name
  std::string name;
};

namespace {

// The run's own user, and the owner of a link of another account.
constexpr uint32_t kRunUser = 1;
constexpr uint32_t kAnotherAccount = 0xFFFFFFFEu;

// Where the locks lie: a byte no file of Korvel's reaches.
constexpr DWORD kLockOffsetHigh = 0x7FFFFFFF;

// How long rename() tries again while another program holds its target open.
constexpr auto kReplaceWait = std::chrono::milliseconds(2000);

int Fail(DWORD code) {
  errno = ErrnoFromWin32(code);
  return -1;
}
int FailLast() { return Fail(GetLastError()); }

// The open files, by descriptor; 0-2 are never given out, so that no
// descriptor of the file layer is mistaken for a standard stream.
struct OpenFile {
  HANDLE handle = nullptr;
  bool append = false;
  bool folder = false;
};
std::mutex g_files_mutex;
std::vector<OpenFile> g_files(3);

int AddFile(HANDLE handle, bool append, bool folder) {
  std::lock_guard<std::mutex> lock(g_files_mutex);
  for (size_t i = 3; i < g_files.size(); ++i) {
    if (g_files[i].handle == nullptr) {
      g_files[i] = OpenFile{handle, append, folder};
      return static_cast<int>(i);
    }
  }
  g_files.push_back(OpenFile{handle, append, folder});
  return static_cast<int>(g_files.size() - 1);
}

// The open file of fd; false (errno EBADF) for none.
bool FileOf(int fd, OpenFile* file) {
  std::lock_guard<std::mutex> lock(g_files_mutex);
  if (fd < 3 || static_cast<size_t>(fd) >= g_files.size() ||
      g_files[static_cast<size_t>(fd)].handle == nullptr) {
    errno = EBADF;
    return false;
  }
  *file = g_files[static_cast<size_t>(fd)];
  return true;
}

HANDLE HandleOf(int fd) {
  OpenFile file;
  return FileOf(fd, &file) ? file.handle : nullptr;
}

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// A symbolic link or a junction: a reparse point that names another file.
bool IsLinkTag(DWORD tag) { return IsReparseTagNameSurrogate(tag) != 0; }

DWORD ReparseTagOf(HANDLE handle) {
  FILE_ATTRIBUTE_TAG_INFO tag{};
  if (!GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &tag, sizeof tag)) return 0;
  return (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ? tag.ReparseTag : 0;
}

// Whether the owner of the open object is this run's user, or the system's
// or the administrators' (the counterparts of root).
uint32_t OwnerOf(HANDLE handle) {
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (GetSecurityInfo(handle, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr,
                      nullptr, nullptr, &descriptor) != ERROR_SUCCESS) {
    return kAnotherAccount;  // unknown: as strict as another's
  }
  uint32_t result = kAnotherAccount;
  if (IsWellKnownSid(owner, WinLocalSystemSid) || IsWellKnownSid(owner, WinBuiltinAdministratorsSid)) {
    result = 0;
  } else {
    HANDLE token = nullptr;
    if (OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
      DWORD size = 0;
      GetTokenInformation(token, TokenUser, nullptr, 0, &size);
      std::vector<unsigned char> buffer(size);
      if (size > 0 && GetTokenInformation(token, TokenUser, buffer.data(), size, &size) &&
          EqualSid(owner, reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid)) {
        result = kRunUser;
      }
      CloseHandle(token);
    }
  }
  LocalFree(descriptor);
  return result;
}

int64_t NanosecondsSince1970(const FILETIME& time) {
  const int64_t ticks =
      (static_cast<int64_t>(time.dwHighDateTime) << 32) | static_cast<int64_t>(time.dwLowDateTime);
  return (ticks - 116444736000000000LL) * 100;  // 100 ns ticks since 1601
}

// Fills info from an open handle; `as_link` when it was opened on the link
// itself (lstat), whose kind and owner are then told.
int FillFrom(HANDLE handle, FileInfo* info, bool as_link) {
  *info = FileInfo{};
  info->owner = kRunUser;
  info->group = kRunUser;
  switch (GetFileType(handle)) {
    case FILE_TYPE_CHAR:
      info->kind = FileKind::kCharDevice;
      return 0;
    case FILE_TYPE_PIPE:
      info->kind = FileKind::kFifo;
      return 0;
    case FILE_TYPE_DISK:
      break;
    default:
      info->kind = FileKind::kOther;
      return 0;
  }
  BY_HANDLE_FILE_INFORMATION data;
  if (!GetFileInformationByHandle(handle, &data)) return FailLast();
  info->device = data.dwVolumeSerialNumber;
  info->index = (static_cast<uint64_t>(data.nFileIndexHigh) << 32) | data.nFileIndexLow;
  info->links = data.nNumberOfLinks;
  info->size = static_cast<int64_t>((static_cast<uint64_t>(data.nFileSizeHigh) << 32) |
                                    data.nFileSizeLow);
  info->changed_ns = NanosecondsSince1970(data.ftLastWriteTime);
  const bool folder = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  info->kind = folder ? FileKind::kFolder : FileKind::kRegular;
  info->mode = folder ? 0777 : (data.dwFileAttributes & FILE_ATTRIBUTE_READONLY) ? 0444 : 0666;
  if (as_link && (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
      IsLinkTag(ReparseTagOf(handle))) {
    info->kind = FileKind::kLink;
    info->owner = OwnerOf(handle);
  }
  return 0;
}

// A handle for looking at path (its attributes, and its owner when it is a
// link), or null with errno set.
HANDLE OpenToLook(const char* path, bool follow) {
  const std::wstring wide = Widen(path);
  const DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | (follow ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
  HANDLE handle = CreateFileW(wide.c_str(), FILE_READ_ATTRIBUTES | READ_CONTROL, kShareAll,
                              nullptr, OPEN_EXISTING, flags, nullptr);
  if (handle == INVALID_HANDLE_VALUE && GetLastError() == ERROR_ACCESS_DENIED) {
    handle = CreateFileW(wide.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                         flags, nullptr);
  }
  if (handle == INVALID_HANDLE_VALUE) {
    FailLast();
    return nullptr;
  }
  return handle;
}

int StatPath(const char* path, FileInfo* info, bool follow) {
  HANDLE handle = OpenToLook(path, follow);
  if (handle == nullptr) return -1;
  const int result = FillFrom(handle, info, !follow);
  const DWORD code = GetLastError();
  CloseHandle(handle);
  if (result != 0) errno = ErrnoFromWin32(code);
  return result;
}

int Win32Open(const char* path, int flags, uint32_t /*mode: no meaning here*/) {
  DWORD access = 0;
  switch (flags & kOpenAccessMask) {
    case kOpenWrite: access = GENERIC_WRITE; break;
    case kOpenReadWrite: access = GENERIC_READ | GENERIC_WRITE; break;
    default: access = GENERIC_READ; break;
  }
  DWORD disposition = OPEN_EXISTING;
  if ((flags & kOpenCreate) && (flags & kOpenExclusive)) {
    disposition = CREATE_NEW;
  } else if (flags & kOpenCreate) {
    disposition = (flags & kOpenTruncate) ? CREATE_ALWAYS : OPEN_ALWAYS;
  } else if (flags & kOpenTruncate) {
    disposition = TRUNCATE_EXISTING;
  }
  // Folders open only with backup semantics (to be looked at, as POSIX
  // opens them read-only).
  DWORD attributes = FILE_ATTRIBUTE_NORMAL | FILE_FLAG_BACKUP_SEMANTICS;
  if (flags & kOpenNoFollow) attributes |= FILE_FLAG_OPEN_REPARSE_POINT;
  HANDLE handle = CreateFileW(Widen(path).c_str(), access, kShareAll, nullptr, disposition,
                              attributes, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return FailLast();
  if ((flags & kOpenNoFollow) && IsLinkTag(ReparseTagOf(handle))) {
    CloseHandle(handle);
    errno = ELOOP;
    return -1;
  }
  BY_HANDLE_FILE_INFORMATION data;
  const bool folder = GetFileType(handle) == FILE_TYPE_DISK &&
                      GetFileInformationByHandle(handle, &data) &&
                      (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  if (folder && (flags & kOpenAccessMask) != kOpenRead) {
    CloseHandle(handle);
    errno = EISDIR;
    return -1;
  }
  return AddFile(handle, (flags & kOpenAppend) != 0, folder);
}

constexpr DWORD kMostPerCall = 1u << 30;

DWORD Clamp(size_t size) { return size > kMostPerCall ? kMostPerCall : static_cast<DWORD>(size); }

std::ptrdiff_t Win32Read(int fd, void* buf, size_t size) {
  HANDLE handle = HandleOf(fd);
  if (handle == nullptr) return -1;
  DWORD got = 0;
  if (!ReadFile(handle, buf, Clamp(size), &got, nullptr)) {
    const DWORD code = GetLastError();
    if (code == ERROR_HANDLE_EOF || code == ERROR_BROKEN_PIPE) return 0;
    return Fail(code);
  }
  return static_cast<std::ptrdiff_t>(got);
}

std::ptrdiff_t Win32Pread(int fd, void* buf, size_t size, int64_t offset) {
  HANDLE handle = HandleOf(fd);
  if (handle == nullptr) return -1;
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(static_cast<uint64_t>(offset));
  at.OffsetHigh = static_cast<DWORD>(static_cast<uint64_t>(offset) >> 32);
  DWORD got = 0;
  if (!ReadFile(handle, buf, Clamp(size), &got, &at)) {
    const DWORD code = GetLastError();
    if (code == ERROR_HANDLE_EOF) return 0;
    return Fail(code);
  }
  return static_cast<std::ptrdiff_t>(got);
}

std::ptrdiff_t Win32Write(int fd, const void* buf, size_t size) {
  OpenFile file;
  if (!FileOf(fd, &file)) return -1;
  // At the end of the file, found and written in one step, as O_APPEND does.
  OVERLAPPED at_end{};
  at_end.Offset = 0xFFFFFFFF;
  at_end.OffsetHigh = 0xFFFFFFFF;
  DWORD wrote = 0;
  if (!WriteFile(file.handle, buf, Clamp(size), &wrote, file.append ? &at_end : nullptr)) {
    return FailLast();
  }
  return static_cast<std::ptrdiff_t>(wrote);
}

int Win32Fsync(int fd) {
  OpenFile file;
  if (!FileOf(fd, &file)) return -1;
  if (file.folder) return 0;  // Windows syncs no folder; its renames are written through
  return FlushFileBuffers(file.handle) ? 0 : FailLast();
}

int Win32Close(int fd) {
  HANDLE handle;
  {
    std::lock_guard<std::mutex> lock(g_files_mutex);
    if (fd < 3 || static_cast<size_t>(fd) >= g_files.size() ||
        g_files[static_cast<size_t>(fd)].handle == nullptr) {
      errno = EBADF;
      return -1;
    }
    handle = std::exchange(g_files[static_cast<size_t>(fd)].handle, nullptr);
  }
  return CloseHandle(handle) ? 0 : FailLast();
}

// After a replace refused for the whole wait: whether `to` is open at all
// (in this process or another; Windows replaces no open file unless every
// handle lets it be removed, and Wine none), rather than closed to this run.
bool OpenElsewhere(const std::wstring& to) {
  HANDLE handle = CreateFileW(to.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle != INVALID_HANDLE_VALUE) {
    CloseHandle(handle);
    return false;
  }
  return GetLastError() == ERROR_SHARING_VIOLATION;
}

int Win32Rename(const char* from, const char* to) {
  const std::wstring wide_from = Widen(from);
  const std::wstring wide_to = Widen(to);
  const auto give_up = std::chrono::steady_clock::now() + kReplaceWait;
  auto pause = std::chrono::milliseconds(5);
  for (;;) {
    if (MoveFileExW(wide_from.c_str(), wide_to.c_str(),
                    MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
      return 0;
    }
    const DWORD code = GetLastError();
    // A target open elsewhere is refused as access denied or as a sharing
    // violation; it may be a reader (a virus scanner, an indexer, the peer)
    // that holds it for a moment: tried again, up to a limit.
    if (code != ERROR_ACCESS_DENIED && code != ERROR_SHARING_VIOLATION &&
        code != ERROR_LOCK_VIOLATION) {
      return Fail(code);
    }
    if (std::chrono::steady_clock::now() >= give_up) {
      if (code == ERROR_ACCESS_DENIED && !OpenElsewhere(wide_to)) return Fail(code);
      errno = EBUSY;
      return -1;
    }
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, std::chrono::milliseconds(200));
  }
}

int Win32Link(const char* from, const char* to) {
  return CreateHardLinkW(Widen(to).c_str(), Widen(from).c_str(), nullptr) ? 0 : FailLast();
}

int Win32Unlink(const char* path) {
  return DeleteFileW(Widen(path).c_str()) ? 0 : FailLast();
}

int Win32Stat(const char* path, FileInfo* info) { return StatPath(path, info, true); }
int Win32Lstat(const char* path, FileInfo* info) { return StatPath(path, info, false); }

int Win32Fstat(int fd, FileInfo* info) {
  HANDLE handle = HandleOf(fd);
  if (handle == nullptr) return -1;
  return FillFrom(handle, info, false);
}

// The layout of the reparse data of a symbolic link and of a junction
// (REPARSE_DATA_BUFFER, which the user-mode headers lack).
struct ReparseData {
  DWORD tag;
  WORD data_length;
  WORD reserved;
  WORD substitute_offset;
  WORD substitute_length;
  WORD print_offset;
  WORD print_length;
};

std::ptrdiff_t Win32Readlink(const char* path, char* buf, size_t size) {
  HANDLE handle = CreateFileW(Widen(path).c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr,
                              OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return FailLast();
  std::vector<unsigned char> data(MAXIMUM_REPARSE_DATA_BUFFER_SIZE);
  DWORD got = 0;
  const BOOL ok = DeviceIoControl(handle, FSCTL_GET_REPARSE_POINT, nullptr, 0, data.data(),
                                  static_cast<DWORD>(data.size()), &got, nullptr);
  const DWORD code = GetLastError();
  CloseHandle(handle);
  if (!ok) return code == ERROR_NOT_A_REPARSE_POINT ? (errno = EINVAL, -1) : Fail(code);
  ReparseData head;
  if (got < sizeof head) return Fail(ERROR_INVALID_DATA);
  std::memcpy(&head, data.data(), sizeof head);
  size_t names_at = sizeof head;
  if (head.tag == IO_REPARSE_TAG_SYMLINK) {
    names_at += sizeof(ULONG);  // the flags
  } else if (head.tag != IO_REPARSE_TAG_MOUNT_POINT) {
    errno = EINVAL;
    return -1;
  }
  const bool print = head.print_length > 0;
  const size_t offset = names_at + (print ? head.print_offset : head.substitute_offset);
  const size_t length = print ? head.print_length : head.substitute_length;
  if (offset + length > got) return Fail(ERROR_INVALID_DATA);
  std::wstring target(length / sizeof(wchar_t), L'\0');
  std::memcpy(target.data(), data.data() + offset, target.size() * sizeof(wchar_t));
  if (target.rfind(L"\\??\\", 0) == 0) target.erase(0, 4);  // the NT form of a path
  const std::string narrow = Narrow(target);
  const size_t n = std::min(size, narrow.size());
  std::memcpy(buf, narrow.data(), n);
  return static_cast<std::ptrdiff_t>(n);
}

// Permission bits and owners mean nothing on Windows: left as they are.
int Win32Fchmod(int fd, uint32_t) { return HandleOf(fd) == nullptr ? -1 : 0; }
int Win32Fchown(int fd, uint32_t, uint32_t) { return HandleOf(fd) == nullptr ? -1 : 0; }

int Win32Flock(int fd, int operation) {
  HANDLE handle = HandleOf(fd);
  if (handle == nullptr) return -1;
  OVERLAPPED at{};
  at.OffsetHigh = kLockOffsetHigh;
  if (operation & kUnlock) return UnlockFileEx(handle, 0, 1, 0, &at) ? 0 : FailLast();
  DWORD flags = (operation & kLockExclusive) ? LOCKFILE_EXCLUSIVE_LOCK : 0;
  if (operation & kLockNoWait) flags |= LOCKFILE_FAIL_IMMEDIATELY;
  if (LockFileEx(handle, flags, 0, 1, 0, &at)) return 0;
  const DWORD code = GetLastError();
  if (code == ERROR_LOCK_VIOLATION || code == ERROR_IO_PENDING) {
    errno = EWOULDBLOCK;
    return -1;
  }
  return Fail(code);
}

FolderListing* Win32Opendir(const char* path) {
  std::wstring pattern = Widen(path);
  if (!pattern.empty() && pattern.back() != L'\\' && pattern.back() != L'/') pattern += L'\\';
  pattern += L'*';
  auto* listing = new FolderListing;
  listing->find = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &listing->data,
                                   FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH);
  if (listing->find == INVALID_HANDLE_VALUE) {
    const DWORD code = GetLastError();
    if (code != ERROR_FILE_NOT_FOUND) {
      delete listing;
      Fail(code);
      return nullptr;
    }
  } else {
    listing->have = true;
  }
  return listing;
}

const char* Win32Readdir(FolderListing* listing) {
  if (!listing->have) return nullptr;
  listing->name = Narrow(listing->data.cFileName);
  if (!FindNextFileW(listing->find, &listing->data)) listing->have = false;
  return listing->name.c_str();
}

int Win32Closedir(FolderListing* listing) {
  const bool closed = listing->find == INVALID_HANDLE_VALUE || FindClose(listing->find);
  delete listing;
  return closed ? 0 : FailLast();
}

int Win32Mkdir(const char* path, uint32_t) {
  return CreateDirectoryW(Widen(path).c_str(), nullptr) ? 0 : FailLast();
}

// Whether files can be made in the folder: Windows' rights (ACLs, a
// read-only medium, a share's own) are told by making one, which is removed
// as it closes.
int Win32Access(const char* path, int /*what: kAccessWrite*/) {
  std::wstring probe = Widen(path);
  if (!probe.empty() && probe.back() != L'\\' && probe.back() != L'/') probe += L'\\';
  probe += L".korvel-access-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
           std::to_wstring(GetTickCount64()) + L".tmp";
  HANDLE handle = CreateFileW(probe.c_str(), GENERIC_WRITE, kShareAll, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_TEMPORARY | FILE_ATTRIBUTE_HIDDEN |
                                  FILE_FLAG_DELETE_ON_CLOSE,
                              nullptr);
  if (handle == INVALID_HANDLE_VALUE) return FailLast();
  CloseHandle(handle);
  return 0;
}

int Win32Ftruncate(int fd, int64_t size) {
  HANDLE handle = HandleOf(fd);
  if (handle == nullptr) return -1;
  FILE_END_OF_FILE_INFO end{};
  end.EndOfFile.QuadPart = size;
  return SetFileInformationByHandle(handle, FileEndOfFileInfo, &end, sizeof end) ? 0 : FailLast();
}

}  // namespace

namespace syscalls_internal {

constexpr FileSyscallTable kSystemTable = {
    Win32Open,    Win32Read,     Win32Pread,   Win32Write,   Win32Fsync,    Win32Close,
    Win32Rename,  Win32Link,     Win32Unlink,  Win32Stat,    Win32Lstat,    Win32Fstat,
    Win32Readlink, Win32Fchmod,  Win32Fchown,  Win32Flock,   Win32Opendir,  Win32Readdir,
    Win32Closedir, Win32Mkdir,   Win32Access,  Win32Ftruncate,
};

void WriteCountsFile(const char* path, const std::string& text) noexcept {
  HANDLE handle = CreateFileW(Widen(path).c_str(), GENERIC_WRITE, kShareAll, nullptr,
                              CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return;
  DWORD wrote = 0;
  WriteFile(handle, text.data(), static_cast<DWORD>(text.size()), &wrote, nullptr);
  CloseHandle(handle);
}

}  // namespace syscalls_internal

namespace sys {

uint32_t RunUser() { return kRunUser; }
bool RunsAsRoot() { return false; }
uint32_t Umask() { return 0; }
std::string OwnerNote(uint32_t) { return ""; }
void StartWriteBack(int, int64_t, int64_t) noexcept {}

uint64_t RandomSeed() {
  unsigned int high = 0, low = 0;
  rand_s(&high);
  rand_s(&low);
  return (static_cast<uint64_t>(high) << 32) ^ low ^
         static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
}

size_t PageSize() {
  static const size_t page = [] {
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    return static_cast<size_t>(info.dwPageSize);
  }();
  return page;
}

void* MapPages(size_t bytes) {
  return VirtualAlloc(nullptr, bytes, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
}

void* RemapPages(void* pages, size_t old_bytes, size_t new_bytes) {
  void* moved = MapPages(new_bytes);
  if (moved == nullptr) return nullptr;
  std::memcpy(moved, pages, old_bytes);
  VirtualFree(pages, 0, MEM_RELEASE);
  return moved;
}

void UnmapPages(void* pages, size_t) noexcept { VirtualFree(pages, 0, MEM_RELEASE); }

// Decommitted, the pages cost no memory; committed again at once, they read
// as zeros (as pages dropped by madvise do) and take memory only when
// written.
void DropPages(void* pages, size_t bytes) noexcept {
  VirtualFree(pages, bytes, MEM_DECOMMIT);
  VirtualAlloc(pages, bytes, MEM_COMMIT, PAGE_READWRITE);
}

}  // namespace sys
}  // namespace korvel::platform
