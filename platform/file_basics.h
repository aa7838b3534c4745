// What the units of the file layer share (file_targets, temporary_files,
// atomic_file, file_copies, first_line): small helpers over paths, stats and
// descriptors, and the steps that more than one writer takes. Not for use
// outside platform/.
#ifndef KORVEL_PLATFORM_FILE_BASICS_H_
#define KORVEL_PLATFORM_FILE_BASICS_H_

#include <cstddef>
#include <optional>
#include <string>

#include "platform/descriptor.h"
#include "platform/file_info.h"
#include "platform/file_targets.h"

namespace korvel::platform::file_basics {

// Writes all of data to fd, retrying short writes and interruptions.
bool WriteAll(int fd, const char* data, size_t size);

// Copies the whole content of `in` (read from its start) to `out`: 0, or
// the errno of the read or write that failed.
int CopyContents(int in, int out);

// The folder part of path, ending with its separator, or "" for a bare
// name; and the name after it. On Windows both '/' and '\\' separate.
std::string FolderOf(const std::string& path);
std::string NameOf(const std::string& path);

// Whether path starts at a root ("/x"; on Windows also "C:\\x", "\\\\server\\x").
bool IsAbsolutePath(const std::string& path);

// A folder as the file system calls take it: "" is the working folder.
const char* FolderArgument(const std::string& folder);

// "a folder", "a FIFO", ...: what a file of this kind is, for a message.
std::string KindOf(FileKind kind);

// The refusal of an input that is not a regular file.
[[noreturn]] void RefuseNotRegular(const std::string& path, FileKind kind);

// Syncs a folder after a rename into it (nothing on Windows, whose folders
// cannot be synced: the rename is written through instead). Best effort: the new name is in
// place whatever happens here, so a failure cannot be undone, and reporting
// it would tell the caller that the old file still stands. The data itself
// was synced before the rename.
void SyncFolder(const std::string& folder);

// The file that writing `path` (as a target of kind `*writing`) replaces, or
// that path names (no `writing`): path itself, or the file its chain of
// symbolic links ends at, which need not exist. A writer follows only links
// of the run's own user or of root, every link of the chain, and never a
// link at a kOwnFile target; the others are refused. Errors are thrown with
// `context`.
std::string ResolveTarget(const std::string& path, const std::string& context,
                          std::optional<WriteTarget> writing);

// The refusals, for `target` (path with its links followed). Answers the
// file that stands there, or nothing.
std::optional<FileInfo> CheckResolvedTarget(const std::string& path, const std::string& target,
                                            WriteTarget kind);

// Removes the temporary files in folder that no live writer holds, once per
// folder in a run. Best effort: whatever fails leaves a file for a later run.
void CleanStaleTemporaryFiles(const std::string& folder);

// Creates, registers and locks a new temporary file in folder. Answers its
// descriptor, or -1 with errno set.
int CreateTemporaryFile(const std::string& folder, std::string* temp_path, int* slot);

}  // namespace korvel::platform::file_basics

#endif  // KORVEL_PLATFORM_FILE_BASICS_H_
