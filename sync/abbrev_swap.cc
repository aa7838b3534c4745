#include "sync/abbrev_swap.h"

#include <exception>
#include <string>

#include "platform/error.h"
#include "platform/files.h"
#include "platform/signals.h"
#include "platform/small_files.h"

namespace korvel::sync {

using hostdb::TAPIDatabaseMgrC;

AbbrevFiles::AbbrevFiles(const std::string& database_path)
    : folder(database_path.substr(0, database_path.rfind('/') + 1)),
      host(folder + "ABBREV.DB"),
      backup(folder + "ABBREV.BKU"),
      temp(folder + "ABBREV.TMP"),
      marker(folder + "ABBREV.SWP"),
      lock(folder + "ABBREV.LCK") {}

namespace {

constexpr char kMarkerText[] =
    "A second abbreviation file stands in the place of ABBREV.DB in this folder;\n"
    "the host's own file is ABBREV.TMP. Korvel puts it back at its next run on\n"
    "this database. By hand: with no Korvel run going, copy ABBREV.TMP (or, when\n"
    "it is missing, ABBREV.BKU) to ABBREV.DB, then remove this file.\n";

constexpr char kLockPurpose[] = "the abbreviation swap lock";

// The swap's files are protected from every other writer of the run.
constexpr platform::WriteTarget kHostFile = platform::WriteTarget::kHostFile;

// Whether the marker is there. It is Korvel's own file: a link or anything
// else at its name is refused, never taken for a swap to put back.
bool MarkerExists(const AbbrevFiles& files) {
  return platform::OwnFileExists(files.marker, "its swap marker as a plain file");
}

// With the database closed, replaces "ABBREV.DB" by `source` (a copy of the
// host's own file) and removes the marker, then opens the database again.
// Both happen whatever fails on the way; then the first error is thrown:
// the file that could not be put back, else `pending`, else an error of
// closing or opening the database.
void PutBackHostFile(TAPIDatabaseMgrC& mgr, const AbbrevFiles& files, const std::string& source,
                     const std::string& database_path, std::exception_ptr pending) {
  std::exception_ptr host_error;
  try {
    mgr.CloseDatabase();
  } catch (...) {
    host_error = std::current_exception();
  }
  // In one step: there is never a moment without a host file in place.
  const bool restored = platform::CopyFileReplacing(source, files.host, kHostFile);
  if (restored) platform::DeleteFile(files.marker);
  try {
    mgr.OpenDatabase(database_path);
  } catch (...) {
    if (!host_error) host_error = std::current_exception();
  }
  if (!restored) {
    throw Error("cannot put the host's abbreviation file back: copying " + source + " to " +
                files.host + " failed; the next run on this database tries again");
  }
  if (pending) std::rethrow_exception(pending);
  if (host_error) std::rethrow_exception(host_error);
}

// Puts the host's own "ABBREV.DB" back when an earlier run died while a
// second abbreviation file stood in its place (see OpenDatabaseLocked). Does
// nothing when there is no marker. Only under the exclusive lock.
void RecoverAbbrevSwap(TAPIDatabaseMgrC& mgr) {
  const std::string database_path = mgr.DatabasePath;
  const AbbrevFiles files(database_path);
  if (!MarkerExists(files)) return;
  std::string source = files.temp;
  if (!platform::FileExists(source)) source = files.backup;
  if (!platform::FileExists(source)) {
    throw Error(files.marker + " says that ABBREV.DB is a second abbreviation file, and " +
                "neither ABBREV.TMP nor ABBREV.BKU is there to put the host's own file back");
  }
  // A signal waits until the host's file is back in place.
  platform::SignalDeferral deferral;
  PutBackHostFile(mgr, files, source, database_path, nullptr);
}

}  // namespace

bool OpenDatabaseLocked(TAPIDatabaseMgrC& mgr, const std::string& path, AbbrevAccess access,
                        std::chrono::milliseconds wait, platform::FileLock& lock) {
  using Mode = platform::FileLock::Mode;
  const AbbrevFiles files(path);
  lock.Release();
  // Only a regular file can hold a host database; anything else fails to
  // open by itself, and its folder (/dev for a device) gets no lock file.
  if (platform::IsRegularFile(path)) {
    const bool exclusive = access == AbbrevAccess::kSwap || MarkerExists(files);
    lock = platform::FileLock::Take(files.lock, exclusive ? Mode::kExclusive : Mode::kShared,
                                    wait, kLockPurpose);
    // A run that swapped and died between the look at the marker and the
    // shared lock: put its swap back, which takes the lock to ourselves.
    // Nothing is held while waiting for it.
    if (!exclusive && MarkerExists(files)) {
      lock.Release();
      lock = platform::FileLock::Take(files.lock, Mode::kExclusive, wait, kLockPurpose);
    }
  }
  if (!mgr.OpenDatabase(path)) return false;
  if (lock.held() && lock.mode() == Mode::kExclusive) RecoverAbbrevSwap(mgr);
  return true;
}

void SwapInAbbrevFile(TAPIDatabaseMgrC& mgr, const std::string& extra_file,
                      const std::function<void()>& read) {
  const std::string database_path = mgr.DatabasePath;
  const AbbrevFiles files(database_path);

  platform::DeleteFile(files.backup);
  platform::DeleteFile(files.temp);
  if (!platform::CopyFileNoReplace(files.host, files.backup, kHostFile)) return;
  if (!platform::CopyFileNoReplace(files.host, files.temp, kHostFile)) return;
  // From the marker to the host's file put back, a terminating signal waits:
  // ended in between, the run would leave the second file in the host's
  // place for every other program until the next Korvel run.
  platform::SignalDeferral deferral;
  MarkerExists(files);  // a link planted there is refused before anything moves
  try {
    platform::WriteFileWhole(files.marker, kMarkerText, platform::Durability::kSynced,
                             platform::WriteTarget::kOwnFile);
  } catch (const EInOutError&) {
    return;  // no room for the marker: as with no room for the copies
  }

  std::exception_ptr pending;
  try {
    mgr.CloseDatabase();
    const bool copied = platform::CopyFileReplacing(extra_file, files.host, kHostFile);
    mgr.OpenDatabase(database_path);  // a false answer shows when table 80 is opened
    if (copied) read();
  } catch (...) {
    pending = std::current_exception();
  }
  PutBackHostFile(mgr, files, files.temp, database_path, pending);
}

}  // namespace korvel::sync
