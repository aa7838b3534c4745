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

// The permission bits a file Korvel writes may carry: never setuid, setgid
// or sticky, whatever the file it replaces or copies had.
inline uint32_t WritableModeBits(uint32_t mode) { return mode & 0777; }

// As root, gives the file open at fd, which this run created, to `owner`
// and `group`; nothing for any other user (and never on Windows). A file
// with more than one link is left as it is: another name of it was not
// made by this run. Best effort: a file that stays root's errs on the side
// of privacy.
void GiveNewFileTo(int fd, uint32_t owner, uint32_t group);

// As root, gives the file open at fd, which this run created in `folder`,
// to the folder's owner and group when the folder is not root's (a service
// user's exchange folder): as if their own run had made it, so that their
// next run can read or replace it. GiveNewFileTo's rules apply.
void GiveNewFileToFolderOwner(int fd, const std::string& folder);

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

// Throws EInOutError with `context` when a folder on the way to `folder`
// (every name of it, and of the links met, followed as the system follows
// them) is a symbolic link of a user other than the run's own or root, or
// when a name on the way cannot be looked at (a loop of links). A name that
// is not there ends the look: nothing further can be written through it.
void RefuseForeignLinksOnTheWay(const std::string& folder, const std::string& context);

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
