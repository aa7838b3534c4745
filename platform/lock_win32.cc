// The Windows side of the locks: no holder is told (the message says
// "another process").
#include <optional>
#include <string>

#include "platform/lock.h"

namespace korvel::platform {

std::optional<std::string> LockHolder(const FileInfo&) { return std::nullopt; }

}  // namespace korvel::platform
