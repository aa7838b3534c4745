// The few things the host library and its tool ask of the operating system's
// files, on POSIX and on Windows. Paths are UTF-8 texts; on Windows they go
// to the wide API.
#ifndef KORVEL_HOSTLIB_HOST_FILES_H_
#define KORVEL_HOSTLIB_HOST_FILES_H_

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>

#include "hostlib/host_error.h"

namespace korvel::hostlib {

// A storage error for a failed system call: `context`, then the system's own
// text for `code` (errno on POSIX, GetLastError() on Windows), which is also
// the error's system id.
HostError SystemError(const std::string& context, int code);

// The folder part of path, with its final separator ("" for a bare name).
std::string FolderOf(const std::string& path);

// True when path names a regular file (links followed).
bool IsRegularFile(const std::string& path);
// True when nothing at all is at path (a dangling link is something); false
// also when it cannot be told.
bool IsMissing(const std::string& path);
// True when something is at path, a dangling link included.
bool Exists(const std::string& path);

// Creates a new empty file of a unique name beside path ("path.XXXXXX"),
// with the usual permissions of a new file, and answers its name.
std::string CreateFileBeside(const std::string& path);
// Writes the file's data through to the disk; a failure names the file
// `shown_as`.
void SyncFile(const std::string& path, const std::string& shown_as);
// Gives the complete file `temp` the name `path`, never replacing a file
// that is there (a HostError "... already exists" then), and makes the new
// name durable. `temp` may or may not remain: RemoveFile it afterwards.
void PublishFile(const std::string& temp, const std::string& path);
void RemoveFile(const std::string& path) noexcept;

// fopen of a UTF-8 path; errno tells why on failure.
std::FILE* OpenFile(const std::string& path, const char* mode);
// Creates path for writing, refusing an existing file; errno tells why on
// failure.
std::FILE* CreateNewFile(const std::string& path);

// The path to give the C++ file streams.
std::filesystem::path StreamPath(const std::string& path);

// The value of an environment variable, as UTF-8.
std::optional<std::string> Environment(const char* name);

}  // namespace korvel::hostlib

#endif  // KORVEL_HOSTLIB_HOST_FILES_H_
