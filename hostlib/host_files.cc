/*
 * Gives the host library its file and environment operations, on Windows through the
 * wide-character Win32 and CRT calls with paths kept in UTF-8, and on POSIX through stat, open,
 * link and stdio. CreateFileBeside, SyncFile, PublishFile and RemoveFile are the steps for writing
 * a file under a fresh name next to its target, flushing it, then giving it the target's name only
 * while that name is free. System failures become kStorage HostErrors through SystemError, which
 * keeps the system's code as the system id.
 */
#include "hostlib/host_files.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <random>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace korvel::hostlib {

#ifdef _WIN32

namespace {

// Measures with a first conversion and fills with a second; empty text returns early because a
// conversion of zero characters fails.
std::wstring Wide(const std::string& text) {
  if (text.empty()) return {};
  int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), n);
  return wide;
}

std::string Utf8(const wchar_t* text, size_t size) {
  if (size == 0) return {};
  int n = WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(size), nullptr, 0, nullptr,
                              nullptr);
  std::string narrow(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(size), narrow.data(), n, nullptr,
                      nullptr);
  return narrow;
}

int LastError() { return static_cast<int>(GetLastError()); }

}  // namespace

// FORMAT_MESSAGE_ALLOCATE_BUFFER makes the system allocate the text and store its pointer through
// the buffer argument, hence the cast and LocalFree; trailing line ends, dots and spaces are
// trimmed so the text reads well after the context.
HostError SystemError(const std::string& context, int code) {
  wchar_t* text = nullptr;
  DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                               FORMAT_MESSAGE_IGNORE_INSERTS,
                           nullptr, static_cast<DWORD>(code), 0,
                           reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string message = n > 0 ? Utf8(text, n) : "Windows error " + std::to_string(code);
  if (text != nullptr) LocalFree(text);
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r' ||
                              message.back() == '.' || message.back() == ' ')) {
    message.pop_back();
  }
  return HostError(ErrorCode::kStorage, context + ": " + message, code);
}

// Keeps the separator: C:\db\a.dat gives C:\db\, C:a.dat gives C:, and a bare name gives an empty
// string.
std::string FolderOf(const std::string& path) {
  size_t separator = path.find_last_of("/\\:");
  return separator == std::string::npos ? std::string() : path.substr(0, separator + 1);
}

bool IsRegularFile(const std::string& path) {
  DWORD attributes = GetFileAttributesW(Wide(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES &&
         (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) == 0;
}

// Only not-found errors count as missing; a path that cannot be examined for another reason is not
// missing.
bool IsMissing(const std::string& path) {
  if (GetFileAttributesW(Wide(path).c_str()) != INVALID_FILE_ATTRIBUTES) return false;
  DWORD error = GetLastError();
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

bool Exists(const std::string& path) {
  return GetFileAttributesW(Wide(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

// Tries up to 100 names of the form path.xxxxxx, each x one of 36 letters and digits (sizeof
// counts the terminator); CREATE_NEW fails on a taken name, and only that failure leads to another
// try.
std::string CreateFileBeside(const std::string& path) {
  static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::random_device random;
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = path + ".";
    for (int i = 0; i < 6; ++i) name += kLetters[random() % (sizeof kLetters - 1)];
    HANDLE h = CreateFileW(Wide(name).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
      CloseHandle(h);
      return name;
    }
    if (GetLastError() != ERROR_FILE_EXISTS) break;
  }
  throw SystemError("cannot create a file beside " + path, LastError());
}

void SyncFile(const std::string& path, const std::string& shown_as) {
  HANDLE h = CreateFileW(Wide(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                         FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  // The system's error is taken before CloseHandle can change it; shown_as names the file in the
  // message in place of path.
  if (h == INVALID_HANDLE_VALUE || !FlushFileBuffers(h)) {
    int error = LastError();
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    throw SystemError("cannot write " + shown_as, error);
  }
  CloseHandle(h);
}

// A rename that refuses an existing target; with WRITE_THROUGH it returns
// once the new name is on the disk.
void PublishFile(const std::string& temp, const std::string& path) {
  if (!MoveFileExW(Wide(temp).c_str(), Wide(path).c_str(), MOVEFILE_WRITE_THROUGH)) {
    int error = LastError();
    if (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS) {
      throw HostError(ErrorCode::kStorage, path + " already exists", error);
    }
    throw SystemError("cannot create " + path, error);
  }
}

void RemoveFile(const std::string& path) noexcept { DeleteFileW(Wide(path).c_str()); }

std::FILE* OpenFile(const std::string& path, const char* mode) {
  return _wfopen(Wide(path).c_str(), Wide(mode).c_str());
}

std::FILE* CreateNewFile(const std::string& path) {
  // _O_EXCL makes the open fail when the file exists; when no stream can be made the descriptor is
  // closed and null returned.
  int fd = _wopen(Wide(path).c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY,
                  _S_IREAD | _S_IWRITE);
  if (fd < 0) return nullptr;
  std::FILE* f = _fdopen(fd, "wb");
  if (f == nullptr) _close(fd);
  return f;
}

std::filesystem::path StreamPath(const std::string& path) {
  return std::filesystem::path(Wide(path));
}

std::optional<std::string> Environment(const char* name) {
  const wchar_t* value = _wgetenv(Wide(name).c_str());
  if (value == nullptr) return std::nullopt;
  return Utf8(value, std::wcslen(value));
}

#else  // POSIX

HostError SystemError(const std::string& context, int code) {
  return HostError(ErrorCode::kStorage, context + ": " + std::strerror(code), code);
}

// Only '/' separates on POSIX and the result keeps it, so db/a.dat gives db/.
std::string FolderOf(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

bool IsRegularFile(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// errno is read straight after the failed stat; any error but ENOENT counts as not missing.
bool IsMissing(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) != 0 && errno == ENOENT;
}

// lstat does not follow links, so a link to nothing exists here while IsRegularFile, through stat,
// is false for it.
bool Exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

std::string CreateFileBeside(const std::string& path) {
  std::string name = path + ".XXXXXX";
  // mkstemp replaces the six X's and creates the file in one step, failing with errno set.
  int fd = mkstemp(name.data());
  if (fd < 0) throw SystemError("cannot create a file beside " + path, errno);
  // mkstemp makes the file private; the file gets the usual mode.
  mode_t mask = umask(0);
  umask(mask);
  fchmod(fd, 0666 & ~mask);
  close(fd);
  return name;
}

void SyncFile(const std::string& path, const std::string& shown_as) {
  // A descriptor opened for reading is enough for fsync; errno is saved before close can overwrite
  // it.
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0 || fsync(fd) != 0) {
    int err = errno;
    if (fd >= 0) close(fd);
    throw SystemError("cannot write " + shown_as, err);
  }
  close(fd);
}

// A second name for the file, which link refuses to put over an existing
// one; the new name is durable once its folder is synced.
void PublishFile(const std::string& temp, const std::string& path) {
  // temp still names the file afterwards; EEXIST gets its own message naming the taken path.
  if (link(temp.c_str(), path.c_str()) != 0) {
    int err = errno;
    if (err == EEXIST) throw HostError(ErrorCode::kStorage, path + " already exists", err);
    throw SystemError("cannot create " + path, err);
  }
  std::string folder = FolderOf(path);
  // A path with no folder part lies in the current folder; failing to open or sync the folder is
  // not reported.
  int fd = open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    fsync(fd);
    close(fd);
  }
}

void RemoveFile(const std::string& path) noexcept { unlink(path.c_str()); }

std::FILE* OpenFile(const std::string& path, const char* mode) {
  return std::fopen(path.c_str(), mode);
}

// The x in "wx" makes fopen fail when the file exists.
std::FILE* CreateNewFile(const std::string& path) { return std::fopen(path.c_str(), "wx"); }

std::filesystem::path StreamPath(const std::string& path) { return std::filesystem::path(path); }

std::optional<std::string> Environment(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

#endif

}  // namespace korvel::hostlib
