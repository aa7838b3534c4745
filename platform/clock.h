// The local date and time, to the millisecond.
#ifndef KORVEL_PLATFORM_CLOCK_H_
#define KORVEL_PLATFORM_CLOCK_H_

#include "platform/regional.h"

namespace korvel::platform {

// Now, in the local time zone (TZ, or the system's zone), broken into its
// parts; the millisecond is truncated, not rounded. Never throws: should the
// system refuse the time zone conversion, the parts are those of UTC.
DateTimeParts LocalNow() noexcept;

}  // namespace korvel::platform

#endif  // KORVEL_PLATFORM_CLOCK_H_
