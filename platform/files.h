// Files as Korvel uses them: existence tests, deletion, whole-file copies that
// never replace an existing target, the first line of a document, and
// documents written whole or not at all. One header for all of them; each
// part has its own:
//  - platform/file_targets.h: what a writer refuses, links, existence;
//  - platform/atomic_file.h: AtomicFileWriter, WriteFileWhole, CommitTogether;
//  - platform/first_line.h: ReadFirstLine, ReleasableText and FirstLineStream;
//  - platform/file_copies.h: CopyFileNoReplace, CopyFileReplacing;
//  - platform/executable_folder.h: ExecutableFolder.
#ifndef KORVEL_PLATFORM_FILES_H_
#define KORVEL_PLATFORM_FILES_H_

#include "platform/atomic_file.h"
#include "platform/executable_folder.h"
#include "platform/file_copies.h"
#include "platform/file_targets.h"
#include "platform/first_line.h"

#endif  // KORVEL_PLATFORM_FILES_H_
