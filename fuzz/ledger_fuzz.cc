// Feeds arbitrary bytes to the import ledger's loading, as a ledger file that
// a crash or a hand may have cut or damaged. The answer is a count of stored
// entries of a database, or an error naming the file; nothing else may come
// out (a crash, a sanitizer report, another exception).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz/input_file.h"
#include "platform/error.h"
#include "sync/import_ledger.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string& path = korvel::fuzz::WriteInputFile("ledger", data, size);
  // The seeds' databases, and one that no ledger names.
  for (const char* database : {"4711", "157765357", "1"}) {
    try {
      const int64_t stored = korvel::sync::ImportLedger::StoredEntries(path, database);
      if (stored < 0 || stored > korvel::sync::kLedgerMaxEntries) std::abort();
    } catch (const korvel::Error& e) {
      // Every refusal names the ledger, or says that it cannot be read.
      const std::string message = e.what();
      if (message.find(path) == std::string::npos &&
          message.find("the import ledger cannot be read") == std::string::npos) {
        std::abort();
      }
      break;  // the same bytes fail the same way for every database
    }
  }
  return 0;
}
