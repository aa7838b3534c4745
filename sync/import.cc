#include "platform/error.h"
#include "sync/synch_data.h"

namespace korvel::sync {

// Placeholder until the import lands.
std::optional<int> tSynchDataC::ImportSlips(const std::string&) {
  throw Error("the import is not available in this build");
}

}  // namespace korvel::sync
