// What a database job settles about its files before it reads or writes
// anything: which files no document of the run may replace, and whether the
// paths it was given can be read and written at all. A job refused here has
// done nothing, rather than half of its work.
#ifndef KORVEL_SYNC_JOB_FILES_H_
#define KORVEL_SYNC_JOB_FILES_H_

#include <string>

#include "hostdb/api_manager.h"
#include "sync/exchange_files.h"

namespace korvel::sync {

// Marks the files of the database at database_path (parameter 1, as given)
// as protected (platform::ProtectFile), so that no document of the run is
// written over them: the database; its "-wal", "-shm" and "-journal" files,
// beside the path and beside the file that its symbolic links lead to (where
// the host keeps them); and "ABBREV.DB", "ABBREV.BKU", "ABBREV.TMP",
// "ABBREV.SWP" and "ABBREV.LCK" in its folder. A path whose links cannot be
// followed (a loop, a name too long) is protected as given; opening it fails
// later.
void ProtectDatabaseFiles(const std::string& database_path);

// Marks the import ledger and its lock file in the exchange folder as
// protected (platform::ProtectFile), so that no writer of documents writes
// them: only the ledger's own writers (the import, and the report of success
// that drops a database's part) do. The message files and overflow files
// are not marked, as their own writers write them; the export document is
// kept off them by CheckDatabaseJobFiles.
void ProtectExchangeFiles(const ExchangeFiles& exchange);

// The files a database or demo job reads and writes.
struct DatabaseJobFiles {
  bool import_requested = false;
  bool export_requested = false;
  std::string device_document;    // read when importing
  std::string export_document;    // written when exporting
  std::string extra_abbrev_file;  // read when exporting, unless empty
};

// Refuses the job when a file it would write is refused by the writers'
// rules (platform::CheckTarget: the export document, the two message files),
// when the export document is one of the files of `exchange`
// (ExchangeFiles::RefuseAsDocument), or when a file it would read is there
// but is not a regular file or cannot be looked at (the device document,
// the second abbreviation file; missing ones are allowed, as the job allows
// them). Throws EInOutError naming the path; nothing has been read or
// written.
void CheckDatabaseJobFiles(const DatabaseJobFiles& files, const ExchangeFiles& exchange);

// Refuses `path` as the list job's file when the host opens it as a
// database (for reading alone, and closed again): the list would be written
// over it. Throws EInOutError naming the path; nothing is written. A path
// that the host does not open (none there, a list file) passes.
void RefuseHostDatabaseAsList(hostdb::TAPIDatabaseMgrC& manager, const std::string& path);

// What a job that reports through the message files does first, before it
// reads or writes anything else: checks the message files' targets and
// removes the previous run's pair (ExchangeFiles::RemovePreviousOutcome), so
// that only this run's own outcome is ever found in the exchange folder.
void StartOutcome(const ExchangeFiles& exchange);

}  // namespace korvel::sync

#endif  // KORVEL_SYNC_JOB_FILES_H_
