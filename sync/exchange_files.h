// The exchange folder: where a run and the program that started it meet
// (parameter 5). It is a plain prefix of file names, so it ends with a path
// delimiter; without one the names continue the folder's last name, in its
// parent folder. ExchangeFiles owns the names of the files that runs keep
// there, for their writers and for the checks of what a run may write.
#ifndef KORVEL_SYNC_EXCHANGE_FILES_H_
#define KORVEL_SYNC_EXCHANGE_FILES_H_

#include <cstdint>
#include <string>
#include <utility>

namespace korvel::sync {

class ExchangeFiles {
 public:
  explicit ExchangeFiles(std::string folder) : folder_(std::move(folder)) {}

  const std::string& folder() const { return folder_; }

  // The outcome of a run, the message document and the count file.
  std::string Messages() const;  // "msgstovantro.json"
  std::string Counts() const;    // "createmsg.txt"

  // The clients beyond the export's client limit, file `number` from 1:
  // "clientstovantro<number>.json".
  std::string OverflowClients(int64_t number) const;

  // The import ledger and its lock (import_ledger.h): "importledger.txt"
  // and "importledger.lck".
  std::string Ledger() const;
  std::string LedgerLock() const;

  // Removes the message files of the run before (synced), so that nothing
  // but this run's own outcome is ever found here: a run that fails or is
  // killed leaves none. Throws EInOutError when one cannot be removed.
  void RemovePreviousOutcome() const;

  // Refuses `path` as a document the run writes (the export document) when
  // it is one of the files above: the message files, an overflow file
  // (those there now, and any other by its name) or the ledger's. Compared
  // by device and inode and by name, as protected files are. Throws
  // EInOutError naming the path and the file.
  void RefuseAsDocument(const std::string& path) const;

 private:
  std::string folder_;
};

}  // namespace korvel::sync

#endif  // KORVEL_SYNC_EXCHANGE_FILES_H_
