// Standard output and standard error as a person at the system's console
// reads them. Korvel's texts are UTF-8; a file or a pipe gets those bytes
// unchanged on every system. On Windows a console shows text in its own
// code page, so there the two streams of iostreams are written to the
// console as UTF-16 (every character shows, whatever the code page), and
// a file or pipe gets the UTF-8 bytes with "\n" line ends, as on Linux,
// not the C library's "\r\n".
#ifndef KORVEL_PLATFORM_CONSOLE_H_
#define KORVEL_PLATFORM_CONSOLE_H_

namespace korvel::platform {

// Called first thing in main; nothing on POSIX. Calling it again changes
// nothing.
void PrepareStandardStreams();

}  // namespace korvel::platform

#endif  // KORVEL_PLATFORM_CONSOLE_H_
