// The local date and time, to the millisecond; the wall clock; the boot's
// own clock and the moment the process started on it, in microseconds; the
// boot id of the system.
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

// Microseconds since 1970-01-01 UTC, by the system's wall clock. A person or
// a time service may set it back or forward at any moment: never use it to
// order two events.
int64_t WallClockMicros() noexcept;

// Microseconds on the boot's own clock: counted from (about) the start of
// the machine, going on through a suspend, and moved by no setting of the
// wall clock. Never decreases within one boot. Two readings compare only
// when they were taken in the same boot (BootId). Linux: CLOCK_BOOTTIME.
// Windows: the interrupt time, suspend included (QueryInterruptTime), in
// microseconds.
int64_t BootClockMicros() noexcept;

// When this process started, on the scale of BootClockMicros: the
// earliest moment known to be no earlier than the making of the process.
// So a reading of BootClockMicros that a process took before this one was
// made (a report of a run that ended before this run was started) is
// always smaller. Linux: the end of the clock tick (10 ms) in which the
// kernel's record puts the making, or the moment the program was loaded
// (taken before main) when that is earlier. Windows: the end of the clock
// tick of the process's creation time (GetProcessTimes) taken to the boot
// clock, or the loading when that is earlier.
int64_t ProcessStartMicros() noexcept;

// The boot id of the running system: a word of hexadecimal digits and '-'
// (no blank, no line end), a new one at every start of the machine, or "-"
// when it cannot be read. Tells whether two readings of BootClockMicros can
// be compared, and whether a file's unsynced appends may have been lost to
// a power failure since they were written. Linux: the kernel's
// random/boot_id. Windows: the kernel's boot time (set once at the start,
// moved only by a setting of the clock, which then reads as a new boot);
// under Wine, the Linux host's boot id, since the host is what boots.
std::string BootId();

}  // namespace korvel::platform

#endif  // KORVEL_PLATFORM_CLOCK_H_
