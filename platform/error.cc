#include "platform/error.h"

#include <cstring>

namespace korvel::platform {

std::string PosixErrorText(const std::string& context, int err) {
  return context + ": " + std::strerror(err);
}

void ThrowPosixError(const std::string& context, int err) {
  throw EInOutError(PosixErrorText(context, err));
}

}  // namespace korvel::platform
