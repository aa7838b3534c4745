// A shared library loaded at run time: move-only, unloaded when the object
// that holds it is destroyed.
#ifndef KORVEL_PLATFORM_LIBRARY_H_
#define KORVEL_PLATFORM_LIBRARY_H_

#include <string>

// The file name of the host database library on this system, looked for
// beside the executable unless a setting names another.
#ifdef _WIN32
#define KORVEL_HOST_LIBRARY_NAME "HOSTDB32.DLL"
#else
#define KORVEL_HOST_LIBRARY_NAME "libhostdb32.so"
#endif

namespace korvel::platform {

class SharedLibrary {
 public:
  // A closed library: Symbol answers null.
  SharedLibrary() = default;

  // Loads the library at path with every symbol bound at once and kept
  // local to it. A path without '/' is searched by the dynamic linker's
  // rules. Throws korvel::Error "cannot load <path>: <loader's reason>".
  // On Windows a relative path is taken from the current folder and made
  // whole, the libraries it needs are looked for beside it first, and a
  // bare name is looked for beside the executable and in the system's
  // folders, never in the current folder; the reason is the system's text
  // for the error.
  static SharedLibrary Open(const std::string& path);

  ~SharedLibrary();
  SharedLibrary(SharedLibrary&& other) noexcept;
  SharedLibrary& operator=(SharedLibrary&& other) noexcept;
  SharedLibrary(const SharedLibrary&) = delete;
  SharedLibrary& operator=(const SharedLibrary&) = delete;

  // The address of the exported symbol name, or null when the library has
  // no such export or is closed. The address is valid while this object
  // (or the one it was moved to) lives.
  void* Symbol(const char* name) const;

  bool is_open() const { return handle_ != nullptr; }
  const std::string& path() const { return path_; }

 private:
  void Close() noexcept;

  void* handle_ = nullptr;
  std::string path_;
};

}  // namespace korvel::platform

#endif  // KORVEL_PLATFORM_LIBRARY_H_
