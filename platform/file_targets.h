// Targets of a write: which ones a writer refuses, how links are followed,
// and the plain questions about files (existence, kind, deletion).
//
// What a writer refuses. Every function here that writes a file
// (AtomicFileWriter, WriteFileWhole, CopyFileNoReplace) first looks at its
// target and refuses it, with EInOutError naming the path and the reason and
// before it creates anything:
//  - an existing target that is not a regular file: a folder, a device such
//    as /dev/null, a FIFO, a socket (a rename would replace it);
//  - a protected file (ProtectFile): the same file, by device and inode, as
//    a protected path that exists; or, when the target does not exist, the
//    same name in the same folder (by device and inode) as a protected path.
// The writer looks again just before the new file takes the target's place,
// since protected files may appear while it writes.
//
// A symbolic link as target: the file that the chain of links ends at is
// written (atomically, through a temporary file beside that file), and the
// link stays as it is. A dangling link creates the file it names; a loop of
// links is refused. Only links of the run's own user or of root are
// followed: a link of another user, anywhere in the chain, is refused (in a
// folder that others may write, their link would choose what this run
// writes over). The same holds for the folders on the way to the target
// and to the file its links end at: a folder that is another user's link
// refuses the write.
//
// Every system call made here goes through the table of platform/syscalls.h.
#ifndef KORVEL_PLATFORM_FILE_TARGETS_H_
#define KORVEL_PLATFORM_FILE_TARGETS_H_

#include <string>
#include <utility>
#include <vector>

namespace korvel::platform {

// Which targets a writer may take.
//  kDocument: every refusal above applies.
//  kHostFile: a protected file is allowed (the refusal of non-regular
//             targets stays); only for the code whose job it is to write the
//             host's files, such as the abbreviation swap.
//  kOwnFile:  a bookkeeping file of Korvel's own (the import ledger, the swap
//             marker): as kHostFile, and a symbolic link at its name is
//             refused, never followed.
enum class WriteTarget { kDocument, kHostFile, kOwnFile };

// Marks path as protected, with `what` saying what it is ("the host
// database"), shown in the refusal. Protection lasts for the process; the
// path need not exist yet. Paths are kept as given (a relative path stays
// relative to the working folder).
void ProtectFile(const std::string& path, const std::string& what);

// The refusal of a protected file (above), for `path` against `files`
// alone ({path, what it is} each, kept as given) instead of the files
// marked with ProtectFile: throws EInOutError when writing path would write
// one of them, by device and inode, or by name in the same folder when path
// does not exist. For files that only their own writers may write.
void RefuseAmong(const std::string& path,
                 const std::vector<std::pair<std::string, std::string>>& files);

// Forgets every protected path (tests).
void UnprotectAllFiles();

// The checks a writer makes of `path` (see above), without writing
// anything. Throws EInOutError when a writer would refuse the target, or
// when the target cannot be looked at (a loop of links, a folder on the way
// that cannot be searched). A target that does not exist, in a folder that
// does not exist either, passes: writing it then fails on its own.
void CheckTarget(const std::string& path, WriteTarget target = WriteTarget::kDocument);

// path, or, when it is a symbolic link, the path that its chain of links
// ends at (which need not exist). Throws EInOutError for a loop of links or a
// path that cannot be looked at.
std::string FollowLinks(const std::string& path);

// The folder part of path, ending with its separator ('/', and on Windows
// also '\\'), or "" for a bare name; and the name after it (the whole path
// for a bare name). Pure text: nothing is looked at.
std::string PathFolder(const std::string& path);
std::string PathName(const std::string& path);

// True when something other than a folder exists at path (a regular file, or
// whatever a symbolic link there points at).
bool FileExists(const std::string& path);

// FileExists for a path that must be told apart from a mistyped one: false
// only when nothing is there ("no such file", or a name on the way that is
// not a folder) or when a folder is; throws EInOutError naming the path and
// the reason when the path cannot be looked at (no right to search a
// folder, a loop of links, an input/output error, a name too long).
bool FileFound(const std::string& path);

// True when path names a regular file (after following links); false when
// nothing is there ("no such file", a dangling link included). Throws
// EInOutError for anything else: something that is not a regular file (a
// folder, a device, a FIFO, a socket) or a path that cannot be looked at (a
// loop of links, a name too long, no right to search a folder). Never
// opens the file, so it never blocks.
bool RegularFileExists(const std::string& path);

// True when path names a regular file (after following links); false for
// anything else, and when the path cannot be looked at. Never throws.
bool IsRegularFile(const std::string& path);

// What the file system tells of a file that a program could not open for
// reading and writing, for a person: "nothing is there", "it is a folder",
// "cannot open PATH: Permission denied", ...; empty when it is a regular
// file that opens for reading and writing. Opens it without blocking and
// closes it again; never throws.
std::string OpenProblem(const std::string& path);

// Removes the file at path. Returns false, and changes nothing, when there is
// no such file or it cannot be removed; the caller decides whether that
// matters.
bool DeleteFile(const std::string& path);

// Removes the files at `paths` (a symbolic link itself, not what it leads
// to) and syncs their folders, so that they stay removed after a power
// loss. A path with nothing there is passed over. Throws EInOutError naming
// the path when one cannot be removed or its folder cannot be synced; the
// paths before it are then removed.
void RemoveFilesSynced(const std::vector<std::string>& paths);

}  // namespace korvel::platform

#endif  // KORVEL_PLATFORM_FILE_TARGETS_H_
