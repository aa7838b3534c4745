// The user's state folder, where Korvel keeps what a run leaves for the user
// when the program's own folder cannot take it (an installed program run by
// a user who may not write there).
#ifndef KORVEL_PLATFORM_STATE_FOLDER_H_
#define KORVEL_PLATFORM_STATE_FOLDER_H_

#include <string>

namespace korvel::platform {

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
