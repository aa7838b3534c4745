// The host's errors: a code, a system id and a message, as DB_ErrCode and
// DB_ErrMsg report them. Inside the host code they travel as HostError
// exceptions; the DB_ entries catch them and leave them pending.
#ifndef KORVEL_HOSTLIB_HOST_ERROR_H_
#define KORVEL_HOSTLIB_HOST_ERROR_H_

#include <cstdint>
#include <stdexcept>
#include <string>

namespace korvel::hostlib {

// Error codes of the host API. 0 is no error.
enum class ErrorCode : int16_t {
  kFailed = 1,          // a failure without a code of its own; injected failures
  kNotInitialized = 2,  // DB_APIInitialize has not run
  kAccessDenied = 3,    // no or a wrong access key
  kBadHandle = 4,       // no such database or table handle, or it is closed
  kBadArgument = 5,     // a null buffer, an unknown kind, mode or index
  kNoTable = 6,         // no such table in the catalog
  kNoField = 7,         // no such field in the catalog
  kNotInView = 8,       // a field of a related table that was not joined
  kNoRecord = 9,        // no current record, or no record at that position
  kReadOnly = 10,       // a table that cannot be written
  kStorage = 11,        // the database file could not be read or written
  kSettings = 12,       // a malformed setting of the library
};

class HostError : public std::runtime_error {
 public:
  HostError(ErrorCode code, std::string message, int system_id = 0)
      : std::runtime_error(std::move(message)), code_(code), system_id_(system_id) {}

  ErrorCode code() const { return code_; }
  int system_id() const { return system_id_; }

  // The same error with "context: " in front of its message.
  HostError Within(const std::string& context) const {
    return HostError(code_, context + ": " + what(), system_id_);
  }

 private:
  ErrorCode code_;
  int system_id_;
};

}  // namespace korvel::hostlib

#endif  // KORVEL_HOSTLIB_HOST_ERROR_H_
