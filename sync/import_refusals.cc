/*
 * Functions the import and the dry run both call to decide, before storing anything, whether the
 * job ends: path presence, own-file checks, document identity, database id and slip rights.
 */
#include "sync/import_refusals.h"

#include "hostdb/host_ids.h"
#include "platform/files.h"
#include "platform/small_files.h"
#include "sync/abbrev_swap.h"

namespace korvel::sync {

bool DatabasePathFound(const std::string& mode, const std::string& path) {
  // In "PREMIUM" mode the job goes on whatever is at the path.
  return mode == "PREMIUM" || platform::FileFound(path);
}

void CheckRunFiles(const std::string& database_path, const ExchangeFiles* exchange,
                   bool importing) {
  // Without an exchange folder, neither the message files nor the ledger are checked.
  if (exchange != nullptr) {
    platform::CheckTarget(exchange->Messages());
    platform::CheckTarget(exchange->Counts());
  }
  if (platform::IsRegularFile(database_path)) {
    const AbbrevFiles abbrev(database_path);
    platform::OwnFileExists(abbrev.lock, "its lock files as plain files");
    platform::OwnFileExists(abbrev.marker, "its swap marker as a plain file");
  }
  if (importing && exchange != nullptr) {
    platform::OwnFileExists(exchange->Ledger(), "its ledger as a plain file");
    platform::OwnFileExists(exchange->LedgerLock(), "its lock files as plain files");
  }
}

IdentityVerdict JudgeIdentity(const std::string& device_database, const std::string& database_id,
                              bool has_entries) {
  if (device_database.empty() || device_database == database_id) return IdentityVerdict::kSame;
  // A document naming another database is refused when it carries entries; otherwise the user is
  // asked.
  return has_entries ? IdentityVerdict::kRefused : IdentityVerdict::kAsk;
}

std::string DatabaseIdOf(hostdb::TAPIDatabaseMgrC& manager) {
  // The id is compared and recorded as its decimal text.
  return std::to_string(manager.CheckedDatabaseUniqueID());
}

bool MayAddSlips(hostdb::TAPIDatabaseMgrC& manager) {
  return manager.TestSecurity(hostdb::kSecurityAddSlipFirst, hostdb::kSecurityAddSlipSecond);
}

}  // namespace korvel::sync
