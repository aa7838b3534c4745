#include "platform/console.h"

namespace korvel::platform {

// A terminal takes the UTF-8 bytes as they are.
void PrepareStandardStreams() {}

}  // namespace korvel::platform
