// Where a run leaves what it reports after the fact (error.txt): the
// program's own folder, the system's log folder for an installed program run
// by root, or the user's state folder for one run by a user.
#ifndef KORVEL_PLATFORM_STATE_FOLDER_H_
#define KORVEL_PLATFORM_STATE_FOLDER_H_

#include <string>

namespace korvel::platform {

// The folder of a run's reports, and whether it is the program's own.
struct ReportFolder {
  std::string path;  // ends with '/'
  // Not the program's folder: it may be missing and is made (with its
  // parents) when the first report is written, and messages name the file.
  bool elsewhere = false;
};

// What the choice of ReportFolderOf depends on.
struct ReportFolderFacts {
  std::string program_folder;  // ends with '/'
  bool root = false;           // the effective user is root
  bool program_folder_writable = false;
  std::string system_log_folder;   // for root in a system folder; ends with '/'
  std::string user_state_folder;   // UserStateFolder(); may be empty
};

// A system folder is one of the read-only trees of an installed program:
// under /usr/ or /opt/. In one, a root run reports to system_log_folder (the
// package makes it); otherwise the program's folder takes the reports when
// it can be written, else the user's state folder (when one is known; else
// the program's folder, whose write then fails with a clear error).
ReportFolder ReportFolderOf(const ReportFolderFacts& facts);

// ReportFolderOf for this process: ExecutableFolder(), the effective user,
// the log folder built in (/var/log/korvel/ for the prefix /usr) and
// UserStateFolder(). Only looks: creates nothing.
ReportFolder RunReportFolder();

// $XDG_STATE_HOME/korvel/ when XDG_STATE_HOME holds an absolute path, else
// $HOME/.local/state/korvel/ (the home folder of the password database when
// HOME is unset or empty). Ends with '/'. Empty when no home folder is
// known. Only looks: creates nothing.
std::string UserStateFolder();

// True when this process may create files in folder (ends with '/' or not):
// it exists, is a folder, and is neither read-only nor closed to us.
bool FolderWritable(const std::string& folder);

// Creates folder and each missing parent, new ones for the user alone
// (mode 0700). An existing folder is fine. Throws EInOutError naming the
// folder that could not be made.
void MakeFolders(const std::string& folder);

}  // namespace korvel::platform

#endif  // KORVEL_PLATFORM_STATE_FOLDER_H_
