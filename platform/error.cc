/*
 * Turns errno values and Win32 codes into EInOutError messages of the form "<context>: <text>". On
 * Windows OwnText gives fixed texts for the errno values the file layer meets. Any other value,
 * and every value on other systems, takes the C library's strerror text. Win32 codes are first
 * mapped to one errno by ErrnoFromWin32, then go through ThrowPosixError and PosixErrorText like
 * any errno, so both sides share one message form.
 */
#include "platform/error.h"

#include <cerrno>
#include <cstring>

#ifdef _WIN32
#include <windows.h>
#endif

namespace korvel::platform {

namespace {

#ifdef _WIN32
// The texts of the errno values the file layer meets, in the words of the
// Linux build, so that a message reads the same on both.
const char* OwnText(int err) {
  // A null answer sends PosixErrorText to strerror, so a value missing from this list still gets a
  // text.
  switch (err) {
    case EPERM: return "Operation not permitted";
    case ENOENT: return "No such file or directory";
    case EIO: return "Input/output error";
    case EBADF: return "Bad file descriptor";
    case ENOMEM: return "Cannot allocate memory";
    case EACCES: return "Permission denied";
    case EBUSY: return "the file is in use by another program";
    case EEXIST: return "File exists";
    case EXDEV: return "Invalid cross-device link";
    case ENOTDIR: return "Not a directory";
    case EISDIR: return "Is a directory";
    case EINVAL: return "Invalid argument";
    case ENFILE: return "Too many open files in system";
    case EMFILE: return "Too many open files";
    case EFBIG: return "File too large";
    case ENOSPC: return "No space left on device";
    case EROFS: return "Read-only file system";
    case ENAMETOOLONG: return "File name too long";
    case ENOTEMPTY: return "Directory not empty";
    case ELOOP: return "Too many levels of symbolic links";
    case EOPNOTSUPP: return "Operation not supported";
    case EWOULDBLOCK: return "Resource temporarily unavailable";
    default: return nullptr;
  }
}
#else
// Off Windows no text is overridden: strerror answers for every value.
const char* OwnText(int) { return nullptr; }
#endif

}  // namespace

void ThrowPosixError(const std::string& context, int err) {
  // The message comes from PosixErrorText, so a thrown error and a reported text read alike.
  throw EInOutError(PosixErrorText(context, err));
}

std::string PosixErrorText(const std::string& context, int err) {
  const char* text = OwnText(err);
  // Example: context "cannot open a.txt" with ENOENT gives "cannot open a.txt: No such file or
  // directory".
  return context + ": " + (text != nullptr ? text : std::strerror(err));
}

#ifdef _WIN32
// Many Win32 codes fold into one errno; for example, the eight not-found and bad-name codes all
// become ENOENT, so callers test one value whatever the cause.
int ErrnoFromWin32(unsigned long code) {
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_DELETE_PENDING:
      return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_PRIVILEGE_NOT_HELD:
    case ERROR_NETWORK_ACCESS_DENIED:
    case ERROR_CANT_ACCESS_FILE:
      return EACCES;
    // A file held open by another program becomes EBUSY, which OwnText words for exactly that
    // case.
    case ERROR_SHARING_VIOLATION:
      return EBUSY;
    case ERROR_LOCK_VIOLATION:
    case ERROR_IO_PENDING:
      return EWOULDBLOCK;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return EEXIST;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return ENOSPC;
    case ERROR_FILENAME_EXCED_RANGE:
      return ENAMETOOLONG;
    case ERROR_NOT_SAME_DEVICE:
      return EXDEV;
    case ERROR_INVALID_FUNCTION:
    case ERROR_NOT_SUPPORTED:
    case ERROR_CALL_NOT_IMPLEMENTED:
      return EOPNOTSUPP;
    case ERROR_WRITE_PROTECT:
      return EROFS;
    case ERROR_DIRECTORY:
      return ENOTDIR;
    case ERROR_DIR_NOT_EMPTY:
      return ENOTEMPTY;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return ENOMEM;
    case ERROR_TOO_MANY_OPEN_FILES:
      return EMFILE;
    case ERROR_INVALID_HANDLE:
      return EBADF;
    case ERROR_CANT_RESOLVE_FILENAME:
      return ELOOP;
    case ERROR_INVALID_PARAMETER:
    case ERROR_NEGATIVE_SEEK:
      return EINVAL;
    // Any code not listed becomes EIO, the generic input/output error.
    default:
      return EIO;
  }
}

// The Win32 code only chooses the errno: the message carries the POSIX wording, not the system's
// own Win32 text.
void ThrowWin32Error(const std::string& context, unsigned long code) {
  ThrowPosixError(context, ErrnoFromWin32(code));
}
#endif

}  // namespace korvel::platform
