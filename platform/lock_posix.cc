// The POSIX side of the locks: who holds one, from /proc/locks.
#include <pwd.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdio>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/lock.h"
#include "platform/small_files.h"
#include "platform/syscalls.h"

namespace korvel::platform {

namespace {

// The name of user `uid`, or "uid <n>" when it has none.
std::string UserName(uint32_t uid) {
  std::vector<char> buf(16384);
  struct passwd pw;
  struct passwd* found = nullptr;
  if (::getpwuid_r(uid, &pw, buf.data(), buf.size(), &found) == 0 && found != nullptr) {
    return pw.pw_name;
  }
  return "uid " + std::to_string(uid);
}

}  // namespace

// /proc/locks lists every lock with its process and the file's device (in
// hexadecimal) and inode; /proc/<pid> tells the process's name and user.
std::optional<std::string> LockHolder(const FileInfo& held) {
  try {
    const std::optional<std::string> locks = ReadWholeFileIfExists("/proc/locks");
    if (!locks) return std::nullopt;
    std::istringstream lines(*locks);
    std::string line;
    while (std::getline(lines, line)) {
      // "1: FLOCK  ADVISORY  WRITE 4242 08:01:131 0 EOF"; a waiter's line
      // has "->" after the number and holds nothing.
      std::istringstream fields(line);
      std::string number, kind, advisory, access, file;
      long pid = 0;
      if (!(fields >> number >> kind) || kind == "->") continue;
      if (!(fields >> advisory >> access >> pid >> file) || pid <= 0 || pid == ::getpid()) {
        continue;
      }
      unsigned dev_major = 0, dev_minor = 0;
      unsigned long long inode = 0;
      if (std::sscanf(file.c_str(), "%x:%x:%llu", &dev_major, &dev_minor, &inode) != 3) continue;
      if (dev_major != major(held.device) || dev_minor != minor(held.device) ||
          inode != held.index) {
        continue;
      }
      const std::string proc = "/proc/" + std::to_string(pid);
      FileInfo owner;
      std::optional<std::string> name = ReadWholeFileIfExists(proc + "/comm");
      if (!name || sys::Stat(proc.c_str(), &owner) != 0) return std::nullopt;  // gone
      while (!name->empty() && name->back() == '\n') name->pop_back();
      const std::string who = "process " + std::to_string(pid);
      const std::string user = UserName(owner.owner);
      if (*name == "korvel") return "another Korvel run (" + who + " of user " + user + ")";
      return who + " (" + *name + ") of user " + user;
    }
  } catch (const Error&) {
    // Unreadable: the caller says "another process".
  }
  return std::nullopt;
}

}  // namespace korvel::platform
