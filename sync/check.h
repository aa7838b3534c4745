// The dry run of an import: what a real run would make of a device
// document, with a database and an exchange folder when they are given,
// writing nothing anywhere. No message files, no ledger, no history, no
// error.txt; the database is opened for reading alone and without the
// abbreviation lock or the putting back of a swap left by a run that died
// (which changes ABBREV.DB), and the ledger is only read.
#ifndef KORVEL_SYNC_CHECK_H_
#define KORVEL_SYNC_CHECK_H_

#include <ostream>
#include <string>

#include "platform/settings.h"

namespace korvel::sync {

// The exit codes of the check.
enum CheckResult : int {
  kCheckWouldStoreAll = 0,   // a real run would succeed with every entry in the host
  kCheckWouldFail = 1,       // a real run would fail (or the check could not be made)
  kCheckWouldLeaveOut = 2,   // it would succeed but leave entries out
};

struct CheckRequest {
  std::string document;
  std::string database;         // empty: the document alone
  std::string exchange_folder;  // empty: no ledger; a plain prefix, as in a run
  bool verbose = false;         // one line an entry
};

// Runs the check and writes its summary to `out`. Never throws but for
// memory: an error is part of the summary and gives kCheckWouldFail.
CheckResult CheckImport(const CheckRequest& request, const platform::Settings& settings,
                        std::ostream& out);

}  // namespace korvel::sync

#endif  // KORVEL_SYNC_CHECK_H_
