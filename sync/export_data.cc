#include "platform/error.h"
#include "sync/synch_data.h"

namespace korvel::sync {

// Placeholder until the export lands.
void tSynchDataC::ExportData(const std::string&, bool) {
  throw Error("the export is not available in this build");
}

}  // namespace korvel::sync
