// Where the running program lies.
#ifndef KORVEL_PLATFORM_EXECUTABLE_FOLDER_H_
#define KORVEL_PLATFORM_EXECUTABLE_FOLDER_H_

#include <string>

namespace korvel::platform {

// The folder of the running executable, ending with '/'.
std::string ExecutableFolder();

}  // namespace korvel::platform

#endif  // KORVEL_PLATFORM_EXECUTABLE_FOLDER_H_
