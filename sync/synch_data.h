// tSynchDataC: the run's synchronisation object. It owns the run's database
// manager (none in the demo job), carries the counts and the device's GZIP
// flag from the import to the report, and performs the jobs: export, import,
// the demo jobs, and the message files with which a job reports success.
//
// The jobs are split over the files of sync/:
//   synch_data.cc        the object, opening the database, the message files
//   export_data.cc, export_clients.cc, export_activities.cc, export_abbrev.cc
//                        the export, section by section, sharing
//                        export_internal.h
//   abbrev_swap.*        the abbreviation swap and the lock around it
//   import.cc            the import, and the ledger's part of the success step
//                        (the ledger's rules are import_ledger.*)
//   import_document.*    the device document read in one pass for the import
//   import_entry.*       one device entry read whole and converted
//   import_ledger.*      the entries stored but not yet reported to the device
//   device_document.*    the device document's values, for import and demo
//   demo.cc              the demo jobs
//   job_files.*          what a job settles about its files first
//   exchange_files.*     the names of the files in the exchange folder
//   history.*            the run history, one line a run
#ifndef KORVEL_SYNC_SYNCH_DATA_H_
#define KORVEL_SYNC_SYNCH_DATA_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/files.h"
#include "platform/lock.h"
#include "platform/regional.h"
#include "platform/settings.h"
#include "platform/ui.h"
#include "sync/exchange_files.h"
#include "sync/history.h"
#include "sync/import_ledger.h"

namespace korvel::hostdb {
class TAPIDatabaseMgrC;
}

namespace korvel::sync {

class ImportDocument;

// The exit codes of the process, all of them.
enum ExitCode : int {
  kExitOk = 0,
  kExitJobError = 1,            // an error ended the job; its message was shown
  kExitCannotOpen = 9,          // the database of parameter 1 cannot be opened
  kExitOtherDatabase = 10,      // the device document of another database, with entries
  kExitDeviceNotUpdated = 11,   // the user would not update the device from this database
  kExitNoRightToAddSlips = 12,  // the current user may not add slips
  kExitListWritten = 14,        // the network database list file was written
};

// What the jobs take from the world outside them. The pointers are borrowed
// and outlive the synchronisation object.
struct SyncEnvironment {
  platform::MainFormUi* ui = nullptr;             // questions, bringing to front
  const platform::Settings* settings = nullptr;   // host library, access key
  platform::RegionalFormats regional;             // field and number texts
  std::string executable_folder;                  // demodata.json, error.txt; ends with '/'
  RunRecord* record = nullptr;                    // what the run did, for the history
};

// The paths a job is given, kept as ExchangeFolder and ExtraAbbrevFile.
struct JobPaths {
  ExchangeFiles exchange{""};     // parameter 5; the list job has none
  std::string extra_abbrev_file;  // parameter 7; the database job only
};

class tSynchDataC {
 public:
  // The object of the database and list jobs: loads the host library named
  // by the settings and creates DatabaseMgr, which initialises the host API.
  // Errors (library, access key, host API) propagate; no object remains.
  static std::unique_ptr<tSynchDataC> Create(const SyncEnvironment& env,
                                             const JobPaths& paths = JobPaths());

  // The object of the demo job: no DatabaseMgr.
  static std::unique_ptr<tSynchDataC> CreateDemo(const SyncEnvironment& env,
                                                 const JobPaths& paths);

  // Frees DatabaseMgr, which closes the database and disposes of the API.
  ~tSynchDataC();

  tSynchDataC(const tSynchDataC&) = delete;
  tSynchDataC& operator=(const tSynchDataC&) = delete;

  // Writes the message document ExchangeFolder + "msgstovantro.json" and the
  // count file ExchangeFolder + "createmsg.txt" together, whole or not at
  // all; for "Success" after an import, the ledger's new state (the
  // database's part dropped, the report remembered) or its removal is
  // committed with them. Throws EInOutError; nothing is then written. Once they stand, the
  // run's outcome is committed: a terminating signal from then on no longer
  // ends the run, which ends with the job's own exit code
  // (platform::HoldEndingSignalsToTheEnd).
  void WriteMessageFiles(const std::string& Msg, int32_t NumSlips, int32_t NumTimers);

  // WriteMessageFiles("Success", SlipCount, TimerCount).
  void ReportSuccess();

  // Exports the open database to FileName, the clients beyond the client
  // limit to numbered overflow files in ExchangeFolder, then reports success.
  // ExportOnly: the run did not import first (lifts the client limit).
  void ExportData(const std::string& FileName, bool ExportOnly);

  // Imports the device document at path into the open database. Returns the
  // exit code that ends the run (10, 11 or 12) when the document or the user
  // is refused; otherwise nothing, and the counts are set: the document's
  // slips and timers that are in the host now, whether this run saved them
  // or an earlier run that did not report success did (the import ledger).
  // When `export_document` is not empty, the export that follows will write
  // it, and a temporary file is made and removed beside it before the first
  // record is saved, so that a document that cannot be written stops the
  // run before anything is stored.
  std::optional<int> ImportSlips(const std::string& path,
                                 const std::string& export_document = std::string());

  // Opens the database at path for this run, holding the abbreviation swap
  // lock until the object is freed: exclusively when the run will swap in a
  // second abbreviation file (`swaps_abbreviations`), shared otherwise; a
  // host abbreviation file left swapped out by a run that died is put back
  // first (see abbrev_swap.h). Returns false when the database cannot be
  // opened. Throws when the lock is not granted within KORVEL_LOCK_WAIT or
  // the host's file cannot be put back.
  bool OpenDatabase(const std::string& path, bool swaps_abbreviations);

  // Counts the slips and timers of a device document without storing them.
  void ImportDemoSlips(const std::string& path);

  // Copies demodata.json from the executable's folder to FileName (never
  // over an existing file; a failed copy is not reported), then reports.
  void ExportDemoData(const std::string& FileName);

  // The files of ExchangeFolder.
  ExchangeFiles Exchange() const { return ExchangeFiles(ExchangeFolder); }

  // The import's ledger, its lock held, handed on for the run's very last
  // step (ImportLedger::MarkEnded); empty when the run imported nothing.
  std::optional<ImportLedger> TakeLedger() noexcept;

  std::unique_ptr<hostdb::TAPIDatabaseMgrC> DatabaseMgr;
  int32_t SlipCount = 0;
  int32_t TimerCount = 0;
  const std::string ExtraAbbrevFile;  // the job's inputs, fixed when the object is made
  const std::string ExchangeFolder;  // a plain prefix of file names
  bool DeviceUsesGZip = false;

 private:
  tSynchDataC(const SyncEnvironment& env, const JobPaths& paths);

  // For "Success" with these counts, after an import: the import ledger
  // without the database's part (the report remembered), as a writer to
  // commit with the message files, or the ledger's path to remove when
  // nothing is left in it; neither when the run did not import.
  void PrepareLedgerForSuccess(int32_t slips, int32_t timers,
                               std::optional<platform::AtomicFileWriter>& writer,
                               std::string& remove);

  // The steps of ImportSlips before the tables are opened (import.cc).
  std::string ReadDeviceIdentity(const ImportDocument& doc);
  std::optional<int> RefuseImport(const ImportDocument& doc, const std::string& device_database,
                                  const std::string& database_id);

  SyncEnvironment env_;
  platform::FileLock abbrev_lock_;  // held from OpenDatabase to the end of the run
  std::optional<ImportLedger> ledger_;  // the import's, its lock held to the end of the run
};

}  // namespace korvel::sync

#endif  // KORVEL_SYNC_SYNCH_DATA_H_
