#include "platform/error.h"

#include <cstring>

namespace korvel::platform {

void ThrowPosixError(const std::string& context, int err) {
  throw EInOutError(context + ": " + std::strerror(err));
}

}  // namespace korvel::platform
