// Shared libraries on POSIX: dlopen, dlsym, dlclose.
#include <dlfcn.h>

#include "platform/error.h"
#include "platform/library.h"

namespace korvel::platform {

SharedLibrary SharedLibrary::Open(const std::string& path) {
  // Bind everything now, so that a library with unresolved symbols fails
  // here with the loader's reason rather than at some later call; keep its
  // symbols local so that two stand-ins can be loaded side by side.
  void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    // The loader's text usually starts with the path itself; it is said once.
    const char* error = ::dlerror();
    std::string reason = error != nullptr ? error : "unknown error";
    if (reason.rfind(path + ": ", 0) == 0) reason.erase(0, path.size() + 2);
    throw Error("cannot load " + path + ": " + reason);
  }
  SharedLibrary library;
  library.handle_ = handle;
  library.path_ = path;
  return library;
}

void* SharedLibrary::Symbol(const char* name) const {
  if (handle_ == nullptr) return nullptr;
  return ::dlsym(handle_, name);
}

void SharedLibrary::Close() noexcept {
  if (handle_ != nullptr) {
    ::dlclose(handle_);
    handle_ = nullptr;
  }
}

}  // namespace korvel::platform
