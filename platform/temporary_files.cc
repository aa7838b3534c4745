// Temporary files: their names, their creation under a lock, and the
// removal of those that runs which died left behind.
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_basics.h"
#include "platform/signals.h"
#include "platform/syscalls.h"

namespace korvel::platform::file_basics {

namespace {

// ".korvel-", sixteen letters and digits, ".tmp": a form that no person
// gives a file of their own (".korvel-backup" is not of it), so that the
// clean-up below never takes one.
constexpr char kTempPrefix[] = ".korvel-";
constexpr size_t kTempRandomLength = 16;
constexpr char kTempSuffix[] = ".tmp";

bool IsTemporaryName(std::string_view name) {
  const std::string_view prefix = kTempPrefix;
  const std::string_view suffix = kTempSuffix;
  if (name.size() != prefix.size() + kTempRandomLength + suffix.size() ||
      name.substr(0, prefix.size()) != prefix || name.substr(name.size() - suffix.size()) != suffix) {
    return false;
  }
  const std::string_view random = name.substr(prefix.size(), kTempRandomLength);
  return std::all_of(random.begin(), random.end(),
                     [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; });
}

std::string RandomName() {
  static std::mt19937_64 random(sys::RandomSeed());
  static constexpr char kChars[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::string name(kTempRandomLength, ' ');
  for (char& c : name) c = kChars[random() % (sizeof kChars - 1)];
  return kTempPrefix + name + kTempSuffix;
}

}  // namespace

void CleanStaleTemporaryFiles(const std::string& folder) {
  static std::set<std::string> cleaned;
  if (!cleaned.insert(folder).second) return;
  FolderListing* dir = sys::Opendir(FolderArgument(folder));
  if (dir == nullptr) return;
  std::vector<std::string> names;
  while (const char* name = sys::Readdir(dir)) {
    if (IsTemporaryName(name)) names.push_back(name);
  }
  sys::Closedir(dir);
  const uint32_t me = sys::RunUser();
  for (const std::string& name : names) {
    const std::string path = folder + name;
    int fd = sys::Open(path.c_str(), kOpenRead | kOpenNoFollow | kOpenNonBlock);
    if (fd < 0) continue;
    Descriptor closer(fd);
    // Only a regular file of this run's user, whose lock is free (its writer
    // is gone) and whose name still is the locked file (else it is some
    // newer writer's). Another user's file of the same form is theirs to
    // clean.
    FileInfo held, there;
    if (sys::Fstat(fd, &held) == 0 && held.regular() && held.owner == me &&
        sys::Flock(fd, kLockExclusive | kLockNoWait) == 0 && sys::Lstat(path.c_str(), &there) == 0 &&
        SameFile(held, there)) {
      sys::Unlink(path.c_str());
    }
  }
}

int CreateTemporaryFile(const std::string& folder, std::string* temp_path, int* slot) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = folder + RandomName();
    int fd = sys::Open(name.c_str(), kOpenReadWrite | kOpenCreate | kOpenExclusive | kOpenNoFollow,
                       0600);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return -1;
    }
    *slot = RegisterTemporaryFile(name.c_str());
    // The lock tells other runs that this file is alive. Where locks are not
    // available the file is written unlocked. A cleaner may have taken it
    // between the create and the lock and removed it; then start again.
    if (sys::Flock(fd, kLockExclusive) == 0) {
      FileInfo mine, there;
      int err = 0;
      if (sys::Fstat(fd, &mine) != 0) err = errno;
      if (err == 0 && sys::Lstat(name.c_str(), &there) != 0) err = errno;
      if (err != 0 || !SameFile(mine, there)) {
        UnregisterTemporaryFile(*slot);
        *slot = -1;
        sys::Close(fd);
        if (err == 0 || err == ENOENT) continue;  // taken away: not ours any more
        sys::Unlink(name.c_str());
        errno = err;
        return -1;
      }
    }
    *temp_path = std::move(name);
    return fd;
  }
  errno = EEXIST;
  return -1;
}

}  // namespace korvel::platform::file_basics
