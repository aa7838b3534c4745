// Temporary files: their names, their creation under a lock, and the
// removal of those that runs which died left behind.
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "platform/file_basics.h"
#include "platform/signals.h"
#include "platform/syscalls.h"

namespace korvel::platform::file_basics {

namespace {

constexpr char kTempPrefix[] = ".korvel-";
constexpr size_t kTempSuffixLength = 6;

bool IsTemporaryName(const char* name) {
  const size_t prefix = sizeof kTempPrefix - 1;
  if (std::strncmp(name, kTempPrefix, prefix) != 0) return false;
  if (std::strlen(name) != prefix + kTempSuffixLength) return false;
  for (const char* c = name + prefix; *c != '\0'; ++c) {
    if (!std::isalnum(static_cast<unsigned char>(*c))) return false;
  }
  return true;
}

std::string RandomSuffix() {
  static std::mt19937_64 random(std::random_device{}() ^
                                static_cast<uint64_t>(::getpid()) ^
                                static_cast<uint64_t>(std::chrono::steady_clock::now()
                                                          .time_since_epoch()
                                                          .count()));
  static constexpr char kChars[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::string suffix(kTempSuffixLength, ' ');
  for (char& c : suffix) c = kChars[random() % (sizeof kChars - 1)];
  return suffix;
}

}  // namespace

void CleanStaleTemporaryFiles(const std::string& folder) {
  static std::set<std::string> cleaned;
  if (!cleaned.insert(folder).second) return;
  DIR* dir = sys::Opendir(FolderArgument(folder));
  if (dir == nullptr) return;
  std::vector<std::string> names;
  while (struct dirent* entry = sys::Readdir(dir)) {
    if (IsTemporaryName(entry->d_name)) names.push_back(entry->d_name);
  }
  sys::Closedir(dir);
  for (const std::string& name : names) {
    const std::string path = folder + name;
    int fd = sys::Open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    FdCloser closer(fd);
    // The lock is free only when its writer is gone; the name must still be
    // the locked file, or it is some newer writer's.
    struct stat held, there;
    if (sys::Fstat(fd, &held) == 0 && S_ISREG(held.st_mode) &&
        sys::Flock(fd, LOCK_EX | LOCK_NB) == 0 && sys::Stat(path.c_str(), &there) == 0 &&
        SameFile(held, there)) {
      sys::Unlink(path.c_str());
    }
  }
}

int CreateTemporaryFile(const std::string& folder, std::string* temp_path, int* slot) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = folder + kTempPrefix + RandomSuffix();
    int fd = sys::Open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return -1;
    }
    *slot = RegisterTemporaryFile(name.c_str());
    // The lock tells other runs that this file is alive. Where locks are not
    // available the file is written unlocked. A cleaner may have taken it
    // between the create and the lock and removed it; then start again.
    if (sys::Flock(fd, LOCK_EX) == 0) {
      struct stat mine, there;
      int err = 0;
      if (sys::Fstat(fd, &mine) != 0) err = errno;
      if (err == 0 && sys::Stat(name.c_str(), &there) != 0) err = errno;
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
