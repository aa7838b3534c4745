/*
 * Forms the names of the files a run keeps in the exchange folder by appending fixed names to the
 * folder prefix. RefuseAsDocument gathers all of these names: the message and count files, the
 * ledger and its lock, each overflow file found by counting up from 1, and the overflow name the
 * given path itself would have. It then hands that list to RefuseAmong.
 */
#include "sync/exchange_files.h"

#include <vector>

#include "platform/files.h"

namespace korvel::sync {

namespace {

constexpr char kMessagesName[] = "msgstovantro.json";
constexpr char kCountsName[] = "createmsg.txt";
constexpr char kLedgerName[] = "importledger.txt";
constexpr char kLedgerLockName[] = "importledger.lck";
constexpr char kOverflowStem[] = "clientstovantro";
constexpr char kOverflowExtension[] = ".json";

// Whether `name` is an overflow file's name after the folder's own name
// part `lead`: lead, the stem, a number from 1 without leading zeros, the
// extension.
bool IsOverflowName(const std::string& name, const std::string& lead) {
  const std::string head = lead + kOverflowStem;
  const std::string tail = kOverflowExtension;
  // Requiring at least one character between head and tail keeps digits non-empty, so front()
  // below is valid.
  if (name.size() <= head.size() + tail.size()) return false;
  if (name.compare(0, head.size(), head) != 0) return false;
  if (name.compare(name.size() - tail.size(), tail.size(), tail) != 0) return false;
  const std::string digits = name.substr(head.size(), name.size() - head.size() - tail.size());
  // With lead "x", the name "xclientstovantro12.json" passes, while "xclientstovantro012.json" and
  // "xclientstovantro.json" fail.
  if (digits.front() == '0') return false;
  for (char c : digits) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

}  // namespace

std::string ExchangeFiles::OverflowClients(int64_t number) const {
  return folder_ + kOverflowStem + std::to_string(number) + kOverflowExtension;
}

std::string ExchangeFiles::Messages() const { return folder_ + kMessagesName; }
std::string ExchangeFiles::Counts() const { return folder_ + kCountsName; }
std::string ExchangeFiles::Ledger() const { return folder_ + kLedgerName; }
std::string ExchangeFiles::LedgerLock() const { return folder_ + kLedgerLockName; }

void ExchangeFiles::RemovePreviousOutcome() const {
  // The message document and the count file are removed together in one call.
  platform::RemoveFilesSynced({Messages(), Counts()});
}

void ExchangeFiles::RefuseAsDocument(const std::string& path) const {
  std::vector<std::pair<std::string, std::string>> own = {
      {Messages(), "the message document of the run"},
      {Counts(), "the count file of the run"},
      {Ledger(), "the import ledger"},
      {LedgerLock(), "the lock of the import ledger"},
  };
  // Counting stops at the first number with no file, so an overflow file beyond a gap is caught
  // only by the name test below.
  for (int64_t n = 1; platform::FileExists(OverflowClients(n)); ++n) {
    own.push_back({OverflowClients(n), "an overflow file of clients"});
  }
  // One that is not there yet, by the name the path ends at.
  const std::string name = platform::PathName(platform::FollowLinks(path));
  const std::string lead = platform::PathName(folder_);
  if (IsOverflowName(name, lead)) {
    // The prefix's own last name part is stripped and the rest is rebuilt under folder_, giving
    // the full path the run would write for that number.
    own.push_back({folder_ + name.substr(lead.size()), "an overflow file of clients"});
  }
  platform::RefuseAmong(path, own);
}

}  // namespace korvel::sync
