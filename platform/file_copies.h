// Whole-file copies, which refuse their targets as every writer does
// (platform/file_targets.h).
#ifndef KORVEL_PLATFORM_FILE_COPIES_H_
#define KORVEL_PLATFORM_FILE_COPIES_H_

#include <string>

#include "platform/file_targets.h"

namespace korvel::platform {

// Copies the whole file `from` to `to`. An existing file at `to` is never
// replaced: the copy then fails. The target appears whole or not at all, on
// disk before the call returns, with the permission bits of `from` (and, when
// the process runs as root, its owner). Where the file system has no hard
// links, the copy goes into a target created exclusively, which is removed
// again when the copy fails. Returns false when the source is not a readable
// regular file, or the target exists or cannot be written. Throws
// EInOutError when the target is refused (above); nothing is then created.
bool CopyFileNoReplace(const std::string& from, const std::string& to,
                       WriteTarget target = WriteTarget::kDocument);

// Replaces the file at `to` by a whole copy of `from` in one step: the copy
// is written beside `to`, synced and renamed over it, so that there is never
// a moment without a file at `to`. The copy gets the permission bits of
// `from` (and, as root, its owner), also over a replaced file. Returns false
// when the source is not a readable regular file or the copy cannot be
// written; `to` is then unchanged. Throws EInOutError when the target is
// refused (above).
bool CopyFileReplacing(const std::string& from, const std::string& to,
                       WriteTarget target = WriteTarget::kDocument);

}  // namespace korvel::platform

#endif  // KORVEL_PLATFORM_FILE_COPIES_H_
