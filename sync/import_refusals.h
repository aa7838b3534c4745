// What ends a database import before it stores anything, and with which
// exit code. The import acts on these answers; the dry run (check.h) asks
// the very same functions and tells what they answer, so that what it says
// a real run would do is what a real run does.
#ifndef KORVEL_SYNC_IMPORT_REFUSALS_H_
#define KORVEL_SYNC_IMPORT_REFUSALS_H_

#include <string>

#include "hostdb/api_manager.h"
#include "sync/exchange_files.h"

namespace korvel::sync {

// Whether a database job in run mode `mode` goes on with the database at
// path: false when it ends at once with "Path Not Found" (exit code 0,
// nothing written), which every mode but "PREMIUM" does when nothing is
// there (a name on the way that is not a folder included). Throws
// EInOutError when the path exists but cannot be looked at (a loop of
// links, a name too long): the job then ends with exit code 1.
bool DatabasePathFound(const std::string& mode, const std::string& path);

// The files of Korvel's own that a database job uses beside the database
// and in the exchange folder, looked at as their writers will look at them,
// so that a job that would be refused halfway is refused before it begins:
// the message files' targets (platform::CheckTarget), the swap lock
// ABBREV.LCK and the swap marker ABBREV.SWP (when a regular file is at
// database_path, as only then are they used), and, when `importing`, the
// import ledger and its lock. A symbolic link or anything but a regular
// file at an own file's name is refused (never followed). Writes nothing.
// Throws EInOutError naming the path.
void CheckRunFiles(const std::string& database_path, const ExchangeFiles* exchange,
                   bool importing);

// The identity of a device document against the open database.
enum class IdentityVerdict {
  kSame,     // the same database, or a document that names none
  kAsk,      // another database's document without entries: the user is
             // asked whether this database may update the device (No: exit
             // code kExitDeviceNotUpdated)
  kRefused,  // another database's document with entries: exit code
             // kExitOtherDatabase
};
IdentityVerdict JudgeIdentity(const std::string& device_database, const std::string& database_id,
                              bool has_entries);

// The open database's unique id, as the import compares and records it.
// Throws EHostApiError (after error.txt, unless the manager writes none)
// when the host cannot tell it: the job then ends with exit code 1.
std::string DatabaseIdOf(hostdb::TAPIDatabaseMgrC& manager);

// Whether the current user may add slips; without it a document with a
// slip list ends the import with exit code kExitNoRightToAddSlips.
bool MayAddSlips(hostdb::TAPIDatabaseMgrC& manager);

}  // namespace korvel::sync

#endif  // KORVEL_SYNC_IMPORT_REFUSALS_H_
