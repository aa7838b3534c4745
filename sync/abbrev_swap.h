// The abbreviation swap and the lock that keeps runs apart from it.
//
// The host reads its abbreviations (table 80) from "ABBREV.DB" in the
// database folder, and only when a database is opened. A second abbreviation
// file is therefore read by putting it in that place for one opening: the
// host's file is copied to "ABBREV.BKU" and "ABBREV.TMP", the marker
// "ABBREV.SWP" is written, the database closed, the second file copied over
// "ABBREV.DB", the database opened and read, and then the host's file put
// back from "ABBREV.TMP" with the database closed and opened once more. Each
// copy over "ABBREV.DB" replaces it in one step (a copy beside it renamed
// over it), so that a copy that fails leaves the file that stood there.
//
// Runs on one database meet here. A run that opened the database while
// another run had the second file in place would read it as the host's own,
// and a run that "recovered" a live swap would delete the copies the swapping
// run is about to put back. So every database run holds the swap lock, the
// file "ABBREV.LCK" beside the database, from before it opens the database
// to its end: shared by runs that only read, exclusive by a run that swaps or
// that must put back a swap left by a run that died. A marker seen while the
// lock is held can only have been left by a dead run (a live swapper holds
// the lock exclusively for its whole run), so recovery never touches a live
// swap. The swap lock is a run's first lock: a run that imports then waits
// for the import ledger's lock while it holds this one (import_ledger.h),
// and no run waits for this lock while it holds the ledger's, so the two
// cannot hold two runs in a deadly embrace; keep that order. Each wait is
// bounded by KORVEL_LOCK_WAIT: a run whose wait for this lock ends errs
// before it has opened or changed anything.
#ifndef KORVEL_SYNC_ABBREV_SWAP_H_
#define KORVEL_SYNC_ABBREV_SWAP_H_

#include <chrono>
#include <functional>
#include <string>

#include "hostdb/api_manager.h"
#include "platform/lock.h"

namespace korvel::sync {

// The swap's files, in the folder of the database (the path as given: the
// host looks for its abbreviation file there).
struct AbbrevFiles {
  explicit AbbrevFiles(const std::string& database_path);

  std::string folder;  // "" or ending with '/'
  std::string host;    // ABBREV.DB, the host's abbreviation file
  std::string backup;  // ABBREV.BKU, a copy of it
  std::string temp;    // ABBREV.TMP, the copy that is put back
  std::string marker;  // ABBREV.SWP, written while a second file stands in
  std::string lock;    // ABBREV.LCK, the swap lock
};

// What a run does with the abbreviations: reads them, or swaps in a second
// file (and so needs the lock to itself).
enum class AbbrevAccess { kRead, kSwap };

// Opens the database at path for a run, under the swap lock:
// 1. takes the lock, exclusive for kSwap or when a marker is there, shared
//    otherwise (and exclusive after all when a marker appeared meanwhile);
// 2. opens the database (mgr.OpenDatabase);
// 3. when it holds the lock exclusively and the marker is there, puts the
//    host's own "ABBREV.DB" back: closes the database, replaces "ABBREV.DB"
//    by "ABBREV.TMP" (or, when that is gone, "ABBREV.BKU"), removes the
//    marker and opens the database again, so that the host's own
//    abbreviations are what the host and this run read. When neither copy
//    can be put back it throws korvel::Error, and the marker stays for the
//    next run.
// The lock stays in `lock` for the rest of the run. Returns what
// OpenDatabase answered. No lock is taken when no regular file is at path
// (the opening then fails by itself). Throws platform::ELockBusy when the wait
// ends, EInOutError when the lock file cannot be used, and what opening or
// recovery throws.
bool OpenDatabaseLocked(hostdb::TAPIDatabaseMgrC& mgr, const std::string& path,
                        AbbrevAccess access, std::chrono::milliseconds wait,
                        platform::FileLock& lock);

// The swap: with the second file `extra_file` standing in the host's place
// and the database opened on it, calls read() (which opens and reads table
// 80); then puts the host's file back. Copies that fail before the swap end
// it quietly with read() not called. Once the database is closed, the host's
// file is put back and the database opened again before any error leaves.
// Only under the exclusive lock.
void SwapInAbbrevFile(hostdb::TAPIDatabaseMgrC& mgr, const std::string& extra_file,
                      const std::function<void()>& read);

}  // namespace korvel::sync

#endif  // KORVEL_SYNC_ABBREV_SWAP_H_
