// Regional formats: the short date and long time formats and the decimal and
// time separators that field texts and number texts follow. They come from
// the settings KORVEL_SHORT_DATE, KORVEL_LONG_TIME, KORVEL_DECIMAL_SEPARATOR
// and KORVEL_TIME_SEPARATOR, each falling back to the POSIX locale, and under
// the C locale to M/d/yyyy, h:mm:ss AMPM, '.' and ':'.
#ifndef KORVEL_PLATFORM_REGIONAL_H_
#define KORVEL_PLATFORM_REGIONAL_H_

#include <cstdint>
#include <string>

#include "platform/settings.h"

namespace korvel::platform {

struct RegionalFormats {
  std::string short_date = "M/d/yyyy";
  std::string long_time = "h:mm:ss AMPM";
  char decimal_separator = '.';
  char time_separator = ':';

  // The formats of the settings over those of the POSIX locale.
  static RegionalFormats FromSettings(const Settings& settings);
};

}  // namespace korvel::platform

#endif  // KORVEL_PLATFORM_REGIONAL_H_
