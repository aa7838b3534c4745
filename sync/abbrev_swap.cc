#include "sync/abbrev_swap.h"

#include <algorithm>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "platform/error.h"
#include "platform/files.h"
#include "platform/signals.h"
#include "platform/small_files.h"

namespace korvel::sync {

using hostdb::TAPIDatabaseMgrC;

AbbrevFiles::AbbrevFiles(const std::string& database_path)
    : folder(platform::PathFolder(database_path)),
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
constexpr char kMarkerPurpose[] = "the abbreviation swap";
constexpr std::string_view kMarkerKept = "its swap marker as a plain file";

// How often a run opens the database again when a swap began or ended while
// it opened it, before it gives up.
constexpr int kOpenAttempts = 10;

// The swap's files are protected from every other writer of the run.
constexpr platform::WriteTarget kHostFile = platform::WriteTarget::kHostFile;

// Whether the marker is there. It is Korvel's own file: a link or anything
// else at its name is refused, never taken for a swap to put back.
bool MarkerExists(const AbbrevFiles& files) {
  return platform::OwnFileExists(files.marker, kMarkerKept);
}

// Replaces "ABBREV.DB" by `source` (a copy of the host's own file) in one
// step, and then removes the held marker. False, the marker kept, when the
// copy failed.
bool RestoreHostFile(const AbbrevFiles& files, const std::string& source,
                     platform::Marker& marker) {
  if (!platform::CopyFileReplacing(source, files.host, kHostFile)) return false;
  marker.Remove();
  return true;
}

// Opens the database again after the swap closed it. Another program may
// hold it at that moment (a run that no longer meets the swap lock, stopped
// by a busy machine), and the host then does not open it: that is waited
// out as a busy lock is, for up to `wait`, and then an error says what
// happened. `when` tells the step ("after putting the host's abbreviation
// file back").
void ReopenDatabase(TAPIDatabaseMgrC& mgr, const std::string& path,
                    std::chrono::milliseconds wait, const std::string& when) {
  using namespace std::chrono;
  const auto deadline = steady_clock::now() + wait;
  auto pause = milliseconds(2);
  while (!mgr.OpenDatabase(path)) {
    const auto now = steady_clock::now();
    if (now >= deadline) {
      throw Error("cannot open the database " + path + " again " + when +
                  ": the host did not open it within " +
                  std::to_string(duration_cast<seconds>(wait).count()) +
                  " s (KORVEL_LOCK_WAIT); another program may hold it");
    }
    std::this_thread::sleep_for(std::min<steady_clock::duration>(pause, deadline - now));
    pause = std::min(pause * 2, milliseconds(100));
  }
}

[[noreturn]] void ThrowNotPutBack(const AbbrevFiles& files, const std::string& source) {
  throw Error("cannot put the host's abbreviation file back: copying " + source + " to " +
              files.host + " failed; the next run on this database tries again");
}

// With the database closed, puts the host's file back from `source` and
// removes the marker, then opens the database again. Both happen whatever
// fails on the way; then the first error is thrown: the file that could
// not be put back, else `pending`, else an error of closing or opening the
// database.
void PutBackHostFile(TAPIDatabaseMgrC& mgr, const AbbrevFiles& files, const std::string& source,
                     platform::Marker& marker, std::chrono::milliseconds wait,
                     std::exception_ptr pending) {
  const std::string database_path = mgr.DatabasePath;
  std::exception_ptr host_error;
  try {
    mgr.CloseDatabase();
  } catch (...) {
    host_error = std::current_exception();
  }
  // In one step: there is never a moment without a host file in place.
  const bool restored = RestoreHostFile(files, source, marker);
  try {
    ReopenDatabase(mgr, database_path, wait,
                   restored ? "after putting the host's abbreviation file back"
                            : "after the second abbreviation file was read");
  } catch (...) {
    if (!host_error) host_error = std::current_exception();
  }
  if (!restored) ThrowNotPutBack(files, source);
  if (pending) std::rethrow_exception(pending);
  if (host_error) std::rethrow_exception(host_error);
}

// Undoes the swap of a run that died, whose marker `left` is held, with the
// database closed. An empty marker was left before the second file went in
// (a swapper makes its copies with its marker empty): it is only removed.
// Otherwise "ABBREV.DB" is replaced by "ABBREV.TMP" (or, when that is gone,
// "ABBREV.BKU") and the marker removed. When neither copy can be put back it
// throws korvel::Error, and the marker stays for the next run.
void UndoLeftSwap(const AbbrevFiles& files, platform::Marker& left) {
  if (left.Text().empty()) {
    left.Remove();
    return;
  }
  std::string source = files.temp;
  if (!platform::FileExists(source)) source = files.backup;
  if (!platform::FileExists(source)) {
    throw Error(files.marker + " says that ABBREV.DB is a second abbreviation file, and " +
                "neither ABBREV.TMP nor ABBREV.BKU is there to put the host's own file back");
  }
  // A signal waits until the host's file is back in place.
  platform::SignalDeferral deferral;
  if (!RestoreHostFile(files, source, left)) ThrowNotPutBack(files, source);
}

// Waits while a live run's swap is in place, and undoes one that a run that
// died left (with the database closed). A live swap is met only where
// someone removed the lock file under the swapping run; the marker's own
// lock keeps this run from reading or touching it.
void SettleSwap(const AbbrevFiles& files, std::chrono::milliseconds wait) {
  platform::Marker left =
      platform::Marker::AwaitLeft(files.marker, wait, kMarkerPurpose, kMarkerKept);
  if (left.held()) UndoLeftSwap(files, left);
}

// Makes this run's marker, empty and held, once no other run's is there:
// waits for a live swap to end, undoes a dead run's first (the database
// closed for it and opened again). From the moment the marker is made,
// `deferral` holds the ending signals. Answers one not held, with the
// reason in `why_not`, when it cannot be made (a full or read-only folder).
platform::Marker MakeSwapMarker(TAPIDatabaseMgrC& mgr, const AbbrevFiles& files,
                                std::chrono::milliseconds wait,
                                std::optional<platform::SignalDeferral>& deferral,
                                std::string* why_not) {
  for (int attempt = 1;; ++attempt) {
    deferral.emplace();
    platform::Marker mine;
    try {
      mine = platform::Marker::Make(files.marker);
    } catch (const EInOutError& e) {
      *why_not = e.what();
      return mine;  // none held: no room for it, as with no room for the copies
    }
    if (mine.held()) return mine;
    deferral.reset();
    platform::Marker left =
        platform::Marker::AwaitLeft(files.marker, wait, kMarkerPurpose, kMarkerKept);
    if (left.held()) {
      const std::string database_path = mgr.DatabasePath;
      mgr.CloseDatabase();
      std::exception_ptr error;
      try {
        UndoLeftSwap(files, left);
      } catch (...) {
        error = std::current_exception();
      }
      try {
        ReopenDatabase(mgr, database_path, wait,
                       "after putting back the abbreviation swap of a run that died");
      } catch (...) {
        if (!error) error = std::current_exception();
      }
      if (error) std::rethrow_exception(error);
    }
    if (attempt == kOpenAttempts) {
      throw platform::ELockBusy("other Korvel runs kept swapping abbreviation files in " +
                                files.host + "; gave up after " + std::to_string(attempt) +
                                " tries; nothing was changed");
    }
  }
}

}  // namespace

bool OpenDatabaseLocked(TAPIDatabaseMgrC& mgr, const std::string& path, AbbrevAccess access,
                        std::chrono::milliseconds wait, platform::FileLock& lock) {
  using Mode = platform::FileLock::Mode;
  const AbbrevFiles files(path);
  lock.Release();
  // Only a regular file can hold a host database; anything else fails to
  // open by itself, and its folder (/dev for a device) gets no lock file.
  if (!platform::IsRegularFile(path)) return mgr.OpenDatabase(path);
  for (int attempt = 1;; ++attempt) {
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
    if (lock.mode() == Mode::kExclusive) SettleSwap(files, wait);
    // The host reads ABBREV.DB as it opens the database. Read while a swap
    // began or ended, it may have been the second file: then the marker is
    // there afterwards, or ABBREV.DB is another file than before (it is held
    // open meanwhile, so no new file can take its place under its number).
    const platform::FileIdentity abbrev(files.host);
    if (!mgr.OpenDatabase(path)) return false;
    if (!MarkerExists(files) && abbrev.Unchanged()) return true;
    mgr.CloseDatabase();
    lock.Release();  // the next attempt may need it exclusively
    if (attempt == kOpenAttempts) {
      throw platform::ELockBusy("other Korvel runs kept swapping abbreviation files in " +
                                files.host + " while this run opened the database; gave up after " +
                                std::to_string(attempt) + " tries; nothing was changed");
    }
  }
}

std::string SwapInAbbrevFile(TAPIDatabaseMgrC& mgr, const std::string& extra_file,
                             std::chrono::milliseconds wait, const std::function<void()>& read) {
  const std::string database_path = mgr.DatabasePath;
  const AbbrevFiles files(database_path);
  std::string left_out;

  // From the marker made to the host's file put back, a terminating signal
  // waits: ended in between, the run would leave the second file in the
  // host's place for every other program until the next Korvel run. The
  // marker is held from its making to its removal, so that no other run
  // takes this live swap for a dead one, even one that does not meet this
  // run's swap lock (its file removed by someone).
  std::optional<platform::SignalDeferral> deferral;
  std::string no_marker;
  platform::Marker marker = MakeSwapMarker(mgr, files, wait, deferral, &no_marker);
  if (!marker.held()) return "no room for the swap's marker " + files.marker + ": " + no_marker;
  // The copies are made with the marker empty: a run that dies now has
  // changed nothing that the next run must undo.
  platform::DeleteFile(files.backup);
  platform::DeleteFile(files.temp);
  if (!platform::IsRegularFile(files.host)) {
    marker.Remove();
    return "there is no " + files.host + " to swap it with";
  }
  for (const std::string& copy : {files.backup, files.temp}) {
    if (!platform::CopyFileNoReplace(files.host, copy, kHostFile)) {
      marker.Remove();
      return "no room for the copy " + copy + " of the host's abbreviation file";
    }
  }
  try {
    marker.Write(kMarkerText);
  } catch (const EInOutError& e) {
    marker.Remove();
    // No room for the marker's text: as with no room for the copies.
    return std::string("no room for the swap's marker: ") + e.what();
  }

  std::exception_ptr pending;
  try {
    mgr.CloseDatabase();
    const bool copied = platform::CopyFileReplacing(extra_file, files.host, kHostFile);
    ReopenDatabase(mgr, database_path, wait,
                   copied ? "with the second abbreviation file in place"
                          : "after the second abbreviation file could not be copied");
    if (copied) {
      read();
    } else {
      left_out = "the second abbreviation file " + extra_file + " could not be copied to " +
                 files.host;
    }
  } catch (...) {
    pending = std::current_exception();
  }
  PutBackHostFile(mgr, files, files.temp, marker, wait, pending);
  return left_out;
}

SwapMarkerState LookAtSwapMarker(const std::string& database_path) {
  const AbbrevFiles files(database_path);
  try {
    platform::Marker left = platform::Marker::AwaitLeft(
        files.marker, std::chrono::milliseconds(0), kMarkerPurpose, kMarkerKept);
    if (!left.held()) return SwapMarkerState::kNone;
    return left.Text().empty() ? SwapMarkerState::kLeftEmpty : SwapMarkerState::kLeftSwapped;
  } catch (const platform::ELockBusy&) {
    return SwapMarkerState::kLive;
  }
}

}  // namespace korvel::sync
