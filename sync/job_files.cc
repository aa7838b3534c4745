#include "sync/job_files.h"

#include "platform/error.h"
#include "platform/files.h"
#include "platform/signals.h"
#include "sync/abbrev_swap.h"

namespace korvel::sync {

namespace {

void ProtectJournals(const std::string& database) {
  platform::ProtectFile(database + "-wal", "the host database's write-ahead log");
  platform::ProtectFile(database + "-shm", "the host database's shared memory index");
  platform::ProtectFile(database + "-journal", "the host database's journal");
}

}  // namespace

void ProtectDatabaseFiles(const std::string& database_path) {
  platform::ProtectFile(database_path, "the host database");
  ProtectJournals(database_path);
  try {
    const std::string linked = platform::FollowLinks(database_path);
    if (linked != database_path) ProtectJournals(linked);
  } catch (const EInOutError&) {
    // A path whose links cannot be followed cannot be opened either; the
    // open reports it.
  }

  // The abbreviation swap's files lie beside the path as given, as the host
  // looks for its abbreviation file there.
  const AbbrevFiles abbrev(database_path);
  platform::ProtectFile(abbrev.host, "the host's abbreviation file");
  platform::ProtectFile(abbrev.backup, "a copy of the host's abbreviation file");
  platform::ProtectFile(abbrev.temp, "a copy of the host's abbreviation file");
  platform::ProtectFile(abbrev.marker, "the marker of an abbreviation swap");
  platform::ProtectFile(abbrev.lock, "the lock of the abbreviation swap");
}

void ProtectExchangeFiles(const ExchangeFiles& exchange) {
  platform::ProtectFile(exchange.Ledger(), "the import ledger");
  platform::ProtectFile(exchange.LedgerLock(), "the lock of the import ledger");
}

void CheckDatabaseJobFiles(const DatabaseJobFiles& files, const ExchangeFiles& exchange) {
  if (files.import_requested) platform::RegularFileExists(files.device_document);
  if (files.export_requested) {
    if (!files.extra_abbrev_file.empty()) platform::RegularFileExists(files.extra_abbrev_file);
    platform::CheckTarget(files.export_document);
    exchange.RefuseAsDocument(files.export_document);
  }
}

void RefuseHostDatabaseAsList(hostdb::TAPIDatabaseMgrC& manager, const std::string& path) {
  // A path that the host would not even be given (too long, a zero byte)
  // is no database it holds.
  if (path.size() > hostdb::kMaxDatabasePath || path.find('\0') != std::string::npos ||
      !platform::IsRegularFile(path)) {
    return;
  }
  const bool opened = manager.OpenDatabase(path, /*for_reading=*/true);
  manager.CloseDatabase();
  if (opened) {
    throw EInOutError("cannot write the network database list to " + path +
                      ": it is a host database, which Korvel does not write over");
  }
}

void StartOutcome(const ExchangeFiles& exchange) {
  // A target that is refused (a folder, a protected file such as the
  // database) is never removed: the run ends here instead.
  platform::CheckTarget(exchange.Messages());
  platform::CheckTarget(exchange.Counts());
  // Both go, or a signal that ends the run waits until they have.
  platform::SignalDeferral hold;
  exchange.RemovePreviousOutcome();
}

}  // namespace korvel::sync
