// Regional formats: the short date and long time formats and the decimal and
// time separators that field texts and number texts follow. They come from
// the settings KORVEL_SHORT_DATE, KORVEL_LONG_TIME, KORVEL_DECIMAL_SEPARATOR
// and KORVEL_TIME_SEPARATOR, each falling back to the POSIX locale, and under
// the C locale to M/d/yyyy, h:mm:ss AMPM, '.' and ':'.
//
// Date and time format strings (FormatDateTime). Letters are not case
// sensitive; a run of the same letter is one token:
//   d     day without a leading zero      dd    day with a leading zero
//   ddd   short day name (Sun)            dddd  long day name (Sunday)
//   m     month without a leading zero    mm    month with a leading zero
//   mmm   short month name (Jan)          mmmm  long month name (January)
//         (m and mm right after an h or hh token mean minutes instead)
//   y, yy two-digit year                  yyy, yyyy  the whole year
//   h     hour without a leading zero     hh    hour with a leading zero
//   n     minute without a leading zero   nn    minute with a leading zero
//   s     second without a leading zero   ss    second with a leading zero
//   z     millisecond, no leading zeros   zzz   millisecond, three digits
//   AMPM  time_am or time_pm              am/pm, a/p  in the case written
//   :     the time separator              '...' or "..."  literal text
// The hour is on the 12-hour clock (12 for 0) when the format holds an
// AMPM, am/pm or a/p token, else on the 24-hour clock. '/' and every other
// character stand for themselves.
#ifndef KORVEL_PLATFORM_REGIONAL_H_
#define KORVEL_PLATFORM_REGIONAL_H_

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/error.h"
#include "platform/settings.h"

namespace korvel::platform {

// A date or time that cannot be encoded or converted.
class EConvertError : public Error {
 public:
  using Error::Error;
};

struct RegionalFormats {
  std::string short_date = "M/d/yyyy";
  std::string long_time = "h:mm:ss AMPM";
  char decimal_separator = '.';
  char time_separator = ':';
  // Words of the date and time formats; English unless the locale gives
  // names in plain ASCII (host texts are 8-bit, so other names are not used).
  std::string time_am = "AM";
  std::string time_pm = "PM";
  std::array<std::string, 12> short_month_names = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::array<std::string, 12> long_month_names = {
      "January", "February", "March",     "April",   "May",      "June",
      "July",    "August",   "September", "October", "November", "December"};
  std::array<std::string, 7> short_day_names = {"Sun", "Mon", "Tue", "Wed",
                                                "Thu", "Fri", "Sat"};
  std::array<std::string, 7> long_day_names = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                               "Thursday", "Friday", "Saturday"};

  // The formats of the settings over those of the POSIX locale (the
  // environment's LC_ALL, LC_TIME / LC_NUMERIC and LANG, read without
  // changing the process's locale). A setting that is empty counts as unset.
  // Throws korvel::Error naming the setting when a separator setting is not
  // exactly one character.
  static RegionalFormats FromSettings(const Settings& settings);
};

// Takes the formats of strftime formats as a POSIX locale gives them
// (D_FMT, T_FMT, T_FMT_AMPM): "%d.%m.%Y" becomes the short date "dd.MM.yyyy",
// "%H.%M.%S" the long time "hh:nn:ss" with '.' as the time separator. A
// format with a directive that has no equivalent leaves its field as it was.
void ApplyPosixFormats(RegionalFormats& formats, std::string_view d_fmt, std::string_view t_fmt,
                       std::string_view t_fmt_ampm);

// Takes the formats of Windows format pictures as the user's locale gives
// them (LOCALE_SSHORTDATE, LOCALE_STIMEFORMAT): "dd.MM.yyyy" becomes the
// short date "dd.mm.yyyy", "HH.mm.ss" the long time "hh:nn:ss" with '.' as
// the time separator, "h:mm:ss tt" the long time "h:nn:ss AMPM". A picture
// with an element that has no equivalent (the era, g) leaves its field as it
// was.
void ApplyWindowsFormats(RegionalFormats& formats, std::string_view short_date,
                         std::string_view time_format);

// A moment broken into its parts. day_of_week: 0 is Sunday.
struct DateTimeParts {
  int64_t year = 1899;
  int month = 12;  // 1 to 12
  int day = 30;    // 1 to 31
  int day_of_week = 6;
  int hour = 0;    // 0 to 23
  int minute = 0;  // 0 to 59
  int second = 0;  // 0 to 59
  int millisecond = 0;
};

// The date of a day number, day 0 being 30 December 1899 (day 1 the 31st,
// day -1 the 29th), in the proleptic Gregorian calendar; the time is 0:00.
DateTimeParts DecodeDayNumber(int32_t day_number);

// Checks a time of day: hour 0 to 23, minute and second 0 to 59. Throws
// EConvertError "Invalid argument to time encode" otherwise.
void CheckTimeOfDay(int hour, int minute, int second);

// `when` written in format (see the table above) with the words and the time
// separator of formats. Years with more than four digits are written whole;
// a year before 1 carries a minus sign.
std::string FormatDateTime(std::string_view format, const DateTimeParts& when,
                           const RegionalFormats& formats);

// FormatDateTime of the day number's date in the short date format.
std::string FormatShortDate(int32_t day_number, const RegionalFormats& formats);

// FormatDateTime of the time of day in the long time format. Throws
// EConvertError as CheckTimeOfDay does.
std::string FormatLongTime(int hour, int minute, int second, const RegionalFormats& formats);

}  // namespace korvel::platform

#endif  // KORVEL_PLATFORM_REGIONAL_H_
