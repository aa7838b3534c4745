// Korvel's error types. Every error that ends a job is an exception derived
// from korvel::Error; its what() is the message shown to the user.
#ifndef KORVEL_PLATFORM_ERROR_H_
#define KORVEL_PLATFORM_ERROR_H_

#include <stdexcept>
#include <string>

namespace korvel {

class Error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A file that cannot be opened, read, written, renamed or removed.
class EInOutError : public Error {
 public:
  using Error::Error;
};

namespace platform {

// The one translator of errno values: throws EInOutError
// "<context>: <text of err>", the text being the C library's (on Windows,
// for the values the file layer meets, the same words as on Linux).
[[noreturn]] void ThrowPosixError(const std::string& context, int err);

// The one translator of Win32 error codes (GetLastError): the errno value
// that tells the same failure (EIO for one the file layer does not know), so
// that the Win32 side of each service reports through ThrowPosixError in the
// words of the POSIX side. Defined on Windows only.
int ErrnoFromWin32(unsigned long code);
[[noreturn]] void ThrowWin32Error(const std::string& context, unsigned long code);

// The same text as ThrowPosixError's, for a message that is no error.
std::string PosixErrorText(const std::string& context, int err);

}  // namespace platform
}  // namespace korvel

#endif  // KORVEL_PLATFORM_ERROR_H_
