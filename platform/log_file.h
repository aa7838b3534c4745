// A log file that runs append to, one line a run: appended in one write
// under a short lock on the file, and rotated when it grows past a size, one
// older generation kept beside it (the path with ".1" added).
#ifndef KORVEL_PLATFORM_LOG_FILE_H_
#define KORVEL_PLATFORM_LOG_FILE_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace korvel::platform {

// The older generation of the log at path.
std::string RotatedLogPath(const std::string& path);

// Appends `line` (which must not hold a line feed; one is added) to the log
// at path, creating it (mode 0640) when it is not there. Its symbolic links
// and folders are taken as every writer takes them (file_targets.h): a link
// of another user on the way is refused, the others are followed, and the
// file they end at is appended to (a dangling link creates it) and rotated.
// When the file holds something and the line would take it past `rotate_at`
// bytes, it is first renamed to RotatedLogPath (of the file links end at),
// replacing the generation before it. The lock (on the file itself) is
// waited for at most a few seconds; a write that is cut short is taken back,
// so the file never keeps half a line. Throws EInOutError naming the file
// when it cannot be written or is not a regular file.
void AppendLogLine(const std::string& path, std::string_view line, uint64_t rotate_at);

// The last `count` lines of the log at path (links followed as
// AppendLogLine follows them), read from its end: at most `byte_limit`
// bytes of it, so that a huge file costs no more than that; a line that
// begins before them is left out, as are empty lines. Empty when there is
// no file. Throws EInOutError naming the file when it is there but cannot
// be read.
std::vector<std::string> ReadLastLogLines(const std::string& path, size_t count,
                                          uint64_t byte_limit);

}  // namespace korvel::platform

#endif  // KORVEL_PLATFORM_LOG_FILE_H_
