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
// "<context>: <strerror(err)>".
[[noreturn]] void ThrowPosixError(const std::string& context, int err);

}  // namespace platform
}  // namespace korvel

#endif  // KORVEL_PLATFORM_ERROR_H_
