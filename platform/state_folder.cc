/*
 * Decides which folder receives a run's reports and can create that folder. RunReportFolder
 * gathers the facts of this process: the executable's folder, whether it runs as root, whether
 * that folder can be written, the built-in log folder and the user's state folder. ReportFolderOf
 * then chooses from those facts alone. UserStateFolder only reads XDG_STATE_HOME, HOME or the
 * password database. MakeFolders is the part here that creates anything, and it goes through the
 * counted sys wrappers, so injected faults reach it too.
 */
#include "platform/state_folder.h"

#ifndef _WIN32
#include <pwd.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "platform/error.h"
#include "platform/file_basics.h"
#include "platform/files.h"
#include "platform/syscalls.h"
#ifdef _WIN32
#include "platform/wide_text.h"
#endif

namespace korvel::platform {

namespace {

#ifndef _WIN32
// Falls back to the password entry of the real uid when HOME is unset or empty, and an empty
// result means no home is known. sysconf may answer -1 when there is no fixed limit, so a
// 16384-byte buffer is used then.
std::string HomeFolder() {
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') return home;
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buf(size > 0 ? static_cast<size_t>(size) : 16384);
  passwd pw{};
  passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found) != 0 || found == nullptr ||
      found->pw_dir == nullptr) {
    return "";
  }
  return found->pw_dir;
}

#endif

// Adds a trailing '/' unless one is there, so "/var/log/korvel" and "/var/log/korvel/" give the
// same folder.
std::string WithSlash(std::string folder) {
  if (folder.empty() || folder.back() != '/') folder += '/';
  return folder;
}

}  // namespace

#ifdef _WIN32
// %LOCALAPPDATA%\Korvel\, the folder of the user's own that stays on this
// machine.
std::string UserStateFolder() {
  const wchar_t* local = _wgetenv(L"LOCALAPPDATA");
  if (local == nullptr || *local == L'\0') return "";
  std::string folder = Narrow(local);
  if (folder.back() != '\\' && folder.back() != '/') folder += '\\';
  return folder + "Korvel\\";
}
#else
std::string UserStateFolder() {
  // The base directory rules ignore a relative XDG_STATE_HOME.
  if (const char* state = std::getenv("XDG_STATE_HOME"); state != nullptr && state[0] == '/') {
    // For example, XDG_STATE_HOME "/srv/state" gives "/srv/state/korvel/".
    return WithSlash(state) + "korvel/";
  }
  std::string home = HomeFolder();
  if (home.empty()) return "";
  return WithSlash(home) + ".local/state/korvel/";
}
#endif

// Example: program_folder "/usr/bin/" run by root with system_log_folder "/var/log/korvel" gives
// {"/var/log/korvel/", true}. The same folder, unwritable for a user, gives user_state_folder with
// elsewhere true, or {"/usr/bin/", false} when no user state folder is known.
ReportFolder ReportFolderOf(const ReportFolderFacts& facts) {
  const std::string& folder = facts.program_folder;
  const bool system_folder = folder.starts_with("/usr/") || folder.starts_with("/opt/");
  if (system_folder && facts.root && !facts.system_log_folder.empty()) {
    return {WithSlash(facts.system_log_folder), true};
  }
  if (facts.program_folder_writable || facts.user_state_folder.empty()) return {folder, false};
  return {facts.user_state_folder, true};
}

ReportFolder RunReportFolder() {
  ReportFolderFacts facts;
  facts.program_folder = ExecutableFolder();
  facts.root = sys::RunsAsRoot();
  facts.program_folder_writable = FolderWritable(facts.program_folder);
  // The build defines KORVEL_LOG_FOLDER for this file.
  facts.system_log_folder = KORVEL_LOG_FOLDER;
  facts.user_state_folder = UserStateFolder();
  return ReportFolderOf(facts);
}

bool FolderWritable(const std::string& folder) {
  FileInfo st;
  // An empty folder stands for the current one. Stat follows links, so a link to a folder counts
  // as a folder here.
  const std::string path = folder.empty() ? "." : folder;
  return sys::Stat(path.c_str(), &st) == 0 && st.folder() &&
         sys::Access(path.c_str(), kAccessWrite) == 0;
}

void MakeFolders(const std::string& folder) {
#ifdef _WIN32
  constexpr char kSeparators[] = "/\\";
#else
  constexpr char kSeparators[] = "/";
#endif
  // The system follows the links on the way: only those a writer follows.
  file_basics::RefuseForeignLinksOnTheWay(folder, "cannot create the folder " + folder);
  // Each prefix ending before a separator in turn, then the whole path.
  for (size_t end = folder.find_first_of(kSeparators, 1);;
       end = folder.find_first_of(kSeparators, end + 1)) {
    std::string part = folder.substr(0, end);
    if (!part.empty() && sys::Mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) {
      // A root that cannot be made ("C:", a share) but is there will do.
      const int err = errno;
      FileInfo st;
      if (sys::Stat(part.c_str(), &st) != 0 || !st.folder()) {
        ThrowPosixError("cannot create the folder " + part, err);
      }
    }
    if (end == std::string::npos || end + 1 >= folder.size()) break;
  }
  // EEXIST only says that some name exists. This final look fails with ENOTDIR when the whole path
  // turns out to be a file.
  FileInfo st;
  if (sys::Stat(folder.c_str(), &st) != 0) ThrowPosixError("cannot create the folder " + folder, errno);
  if (!st.folder()) ThrowPosixError("cannot create the folder " + folder, ENOTDIR);
}

}  // namespace korvel::platform
