#include "platform/state_folder.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "platform/error.h"
#include "platform/files.h"

namespace korvel::platform {

namespace {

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

std::string WithSlash(std::string folder) {
  if (folder.empty() || folder.back() != '/') folder += '/';
  return folder;
}

}  // namespace

std::string UserStateFolder() {
  // The base directory rules ignore a relative XDG_STATE_HOME.
  if (const char* state = std::getenv("XDG_STATE_HOME"); state != nullptr && state[0] == '/') {
    return WithSlash(state) + "korvel/";
  }
  std::string home = HomeFolder();
  if (home.empty()) return "";
  return WithSlash(home) + ".local/state/korvel/";
}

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
  facts.root = ::geteuid() == 0;
  facts.program_folder_writable = FolderWritable(facts.program_folder);
  // The build defines KORVEL_LOG_FOLDER for this file.
  facts.system_log_folder = KORVEL_LOG_FOLDER;
  facts.user_state_folder = UserStateFolder();
  return ReportFolderOf(facts);
}

bool FolderWritable(const std::string& folder) {
  struct stat st;
  const std::string path = folder.empty() ? "." : folder;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) &&
         ::faccessat(AT_FDCWD, path.c_str(), W_OK | X_OK, AT_EACCESS) == 0;
}

void MakeFolders(const std::string& folder) {
  // Each prefix ending before a '/' in turn, then the whole path.
  for (size_t end = folder.find('/', 1);; end = folder.find('/', end + 1)) {
    std::string part = folder.substr(0, end);
    if (!part.empty() && ::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) {
      ThrowPosixError("cannot create the folder " + part, errno);
    }
    if (end == std::string::npos || end + 1 >= folder.size()) break;
  }
  struct stat st;
  if (::stat(folder.c_str(), &st) != 0) ThrowPosixError("cannot create the folder " + folder, errno);
  if (!S_ISDIR(st.st_mode)) ThrowPosixError("cannot create the folder " + folder, ENOTDIR);
}

}  // namespace korvel::platform
