/*
 * Finds the running program's folder from the /proc/self/exe link, giving "./" when the link
 * cannot be read or holds no slash.
 */
#include "platform/executable_folder.h"

#include <string>

#include "platform/syscalls.h"

namespace korvel::platform {

std::string ExecutableFolder() {
  std::string buf(4096, '\0');
  ssize_t n = sys::Readlink("/proc/self/exe", buf.data(), buf.size());
  if (n <= 0) return "./";
  buf.resize(static_cast<size_t>(n));
  std::string folder = buf.substr(0, buf.rfind('/') + 1);
  return folder.empty() ? "./" : folder;
}

}  // namespace korvel::platform
