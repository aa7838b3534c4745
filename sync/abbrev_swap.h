// The abbreviation swap and the lock that keeps runs apart from it.
//
// The host reads its abbreviations (table 80) from "ABBREV.DB" in the
// database folder, and only when a database is opened. A second abbreviation
// file is therefore read by putting it in that place for one opening: the
// marker "ABBREV.SWP" is made (empty), the host's file copied to
// "ABBREV.BKU" and "ABBREV.TMP", the marker written (it says what stands
// where, and how to put it back), the database closed, the second file copied over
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
// that must put back a swap left by a run that died.
//
// The lock file keeps runs apart only while its name names it: when someone
// removes it under a swapping run (an administrator clearing "stale" lock
// files), the next run makes and locks a new one and no longer meets the
// swapper. So the swap does not rest on the lock alone:
//  - the marker is held (platform::Marker) by its swapper from its making to
//    its removal, so a marker found locked is a live swap, waited for as for
//    a busy lock and never touched, and only an unlocked one, whose swapper
//    died, is undone. A swapper makes its marker exclusively (waiting for a
//    live one, undoing a dead one first), before it touches any file, and
//    makes its copies of the host's file with the marker still empty, so
//    that an empty marker left behind has nothing to undo;
//  - a run that opens the database (and so reads ABBREV.DB) looks again
//    afterwards: when the marker is there, or ABBREV.DB is another file than
//    before the opening, a swap began or ended meanwhile and what was read
//    may have been the second file; it closes the database and opens it
//    again (a bounded number of times).
// With the lock in place, none of this waits: the swapper holds the lock
// exclusively for its whole run, so no other run sees its marker.
//
// The order of the waits: the swap lock is a run's first lock; a run that
// imports then waits for the import ledger's lock while it holds this one
// (import_ledger.h), and no run waits for this lock while it holds the
// ledger's. The marker comes last: runs wait for it under the swap lock (and
// an import's ledger lock), and its holder waits for nothing while it holds
// it. So no two runs can hold each other in a deadly embrace; keep that
// order. Each wait is bounded by KORVEL_LOCK_WAIT: a run whose wait ends
// before it opened the database errs having opened or changed nothing.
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
// 2. holding it exclusively, waits while a live swap's marker is there, and
//    puts back the host's own "ABBREV.DB" when a run that died left its
//    swap: replaces "ABBREV.DB" by "ABBREV.TMP" (or, when that is gone,
//    "ABBREV.BKU") and removes the marker, so that the host's own
//    abbreviations are what the host and this run read. When neither copy
//    can be put back it throws korvel::Error, and the marker stays for the
//    next run;
// 3. opens the database (mgr.OpenDatabase), and when a swap began or ended
//    meanwhile (above) closes it and starts again from 1.
// The lock stays in `lock` for the rest of the run. Returns what
// OpenDatabase answered. No lock is taken when no regular file is at path
// (the opening then fails by itself). Throws platform::ELockBusy when a wait
// ends or swaps kept meeting the opening, EInOutError when the lock file or
// the marker cannot be used, and what opening or recovery throws.
bool OpenDatabaseLocked(hostdb::TAPIDatabaseMgrC& mgr, const std::string& path,
                        AbbrevAccess access, std::chrono::milliseconds wait,
                        platform::FileLock& lock);

// The swap: with the second file `extra_file` standing in the host's place
// and the database opened on it, calls read() (which opens and reads table
// 80); then puts the host's file back. First makes the marker, held, waiting
// up to `wait` while another run's live swap is in place (ELockBusy) and
// undoing a dead run's. Each time the database is opened again after the
// swap closed it, a host that does not open it (another program holds it)
// is waited for up to `wait`, then korvel::Error says which step it was.
// Answers empty when read() was called; else why the second file was left
// out with nothing changed: no "ABBREV.DB" to swap it with, no room for the
// copies or the marker, a second file that could not be copied into place.
// Once the database is closed, the host's file is put back and the database
// opened again before any error leaves. Only under the exclusive lock.
std::string SwapInAbbrevFile(hostdb::TAPIDatabaseMgrC& mgr, const std::string& extra_file,
                             std::chrono::milliseconds wait, const std::function<void()>& read);

// What the marker beside a database says, for a report that changes
// nothing: no marker; a live run's swap (its marker held); an empty marker
// left by a run that died before its second file went in (the next run only
// removes it); a swap left in place by a run that died (the next run puts
// the host's file back). Looks once, without waiting; holds the marker for
// the moment of reading it. Throws EInOutError when it cannot be used.
enum class SwapMarkerState { kNone, kLive, kLeftEmpty, kLeftSwapped };
SwapMarkerState LookAtSwapMarker(const std::string& database_path);

}  // namespace korvel::sync

#endif  // KORVEL_SYNC_ABBREV_SWAP_H_
