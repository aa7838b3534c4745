// The regional formats of the user's default locale on Windows.
#include <windows.h>

#include <string>

#include "platform/regional.h"
#include "platform/regional_internal.h"
#include "platform/wide_text.h"

namespace korvel::platform::regional_internal {

namespace {

// One item of the user's default locale; empty when it cannot be read.
std::string LocaleItem(LCTYPE item) {
  wchar_t text[128];
  const int n = GetLocaleInfoEx(LOCALE_NAME_USER_DEFAULT, item, text, 128);
  if (n <= 1) return "";
  return Narrow(std::wstring_view(text, static_cast<size_t>(n - 1)));
}

}  // namespace

void ApplySystemLocale(RegionalFormats& f) {
  ApplyWindowsFormats(f, LocaleItem(LOCALE_SSHORTDATE), LocaleItem(LOCALE_STIMEFORMAT));
  TakeWord(f.time_am, LocaleItem(LOCALE_S1159));
  TakeWord(f.time_pm, LocaleItem(LOCALE_S2359));
  for (int i = 0; i < 12; ++i) {
    const auto month = static_cast<size_t>(i);
    TakeWord(f.short_month_names[month],
             LocaleItem(static_cast<LCTYPE>(LOCALE_SABBREVMONTHNAME1 + i)));
    TakeWord(f.long_month_names[month], LocaleItem(static_cast<LCTYPE>(LOCALE_SMONTHNAME1 + i)));
  }
  // The locale counts the days from Monday (DAYNAME1) to Sunday (DAYNAME7);
  // the formats from Sunday.
  for (int i = 0; i < 7; ++i) {
    const int from_monday = (i + 6) % 7;
    const auto day = static_cast<size_t>(i);
    TakeWord(f.short_day_names[day],
             LocaleItem(static_cast<LCTYPE>(LOCALE_SABBREVDAYNAME1 + from_monday)));
    TakeWord(f.long_day_names[day], LocaleItem(static_cast<LCTYPE>(LOCALE_SDAYNAME1 + from_monday)));
  }
  const std::string decimal = LocaleItem(LOCALE_SDECIMAL);
  if (decimal.size() == 1 && PlainAscii(decimal)) f.decimal_separator = decimal[0];
}

}  // namespace korvel::platform::regional_internal
