// The local date and time, to the millisecond; the wall clock and the moment
// the process started, in microseconds; the boot id of the system.
#ifndef KORVEL_PLATFORM_CLOCK_H_
#define KORVEL_PLATFORM_CLOCK_H_

#include <cstdint>
#include <string>

#include "platform/regional.h"

namespace korvel::platform {

// Now, in the local time zone (TZ, or the system's zone), broken into its
// parts; the millisecond is truncated, not rounded. Never throws: should the
// system refuse the time zone conversion, the parts are those of UTC.
DateTimeParts LocalNow() noexcept;

// Microseconds since 1970-01-01 UTC, by the system's wall clock.
int64_t WallClockMicros() noexcept;

// The moment the process was started (made by its parent), on the scale of
// WallClockMicros: the kernel's start time, which is kept in clock ticks
// (10 ms) and so may read up to a tick early; when that cannot be read, the
// moment the program was loaded, before main.
int64_t ProcessStartMicros() noexcept;

// The boot id of the running system (a new one at every start of the
// machine), or "-" when it cannot be read. Tells whether a file's unsynced
// appends may have been lost to a power failure since they were written.
std::string BootId();

}  // namespace korvel::platform

#endif  // KORVEL_PLATFORM_CLOCK_H_
