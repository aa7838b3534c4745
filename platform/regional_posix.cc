// The regional formats of the POSIX locale that the environment selects.
#include <langinfo.h>
#include <locale.h>

#include <optional>
#include <string>

#include "platform/environment.h"
#include "platform/regional.h"
#include "platform/regional_internal.h"

namespace korvel::platform::regional_internal {

namespace {

// The locale the environment selects for a category, as setlocale(cat, "")
// would choose it, without touching the process's own locale.
std::string EnvironmentLocale(const char* category_variable) {
  // Variables are tried in order, and the first one that is set and not empty wins: with LC_ALL
  // unset and LC_TIME="de_DE.UTF-8", the result is de_DE.UTF-8 even if LANG is also set. "C" is
  // returned when none is set.
  for (const char* variable : {"LC_ALL", category_variable, "LANG"}) {
    std::optional<std::string> value = EnvironmentVariable(variable);
    if (value && !value->empty()) return *value;
  }
  return "C";
}

// "C", "POSIX" and names such as "C.UTF-8" count as the C locale, so callers keep the C defaults
// already in f without building a locale.
bool IsCLocale(const std::string& name) {
  return name == "C" || name == "POSIX" || name.rfind("C.", 0) == 0;
}

class Locale {
 public:
  // A failed newlocale leaves loc_ zero, which ok() reports; copying is deleted so that each
  // locale is freed exactly once.
  Locale(int mask, const std::string& name) : loc_(::newlocale(mask, name.c_str(), locale_t{})) {}
  ~Locale() {
    if (loc_ != locale_t{}) ::freelocale(loc_);
  }
  Locale(const Locale&) = delete;
  Locale& operator=(const Locale&) = delete;
  bool ok() const { return loc_ != locale_t{}; }
  // A null answer becomes "", which TakeWord refuses because PlainAscii needs a non-empty string,
  // so the default stays.
  std::string Info(nl_item item) const {
    const char* s = ::nl_langinfo_l(item, loc_);
    return s != nullptr ? s : "";
  }

 private:
  locale_t loc_;
};

void FromLocaleTime(RegionalFormats& f) {
  std::string name = EnvironmentLocale("LC_TIME");
  if (IsCLocale(name)) return;
  Locale locale(LC_TIME_MASK, name);
  if (!locale.ok()) return;

  ApplyPosixFormats(f, locale.Info(D_FMT), locale.Info(T_FMT), locale.Info(T_FMT_AMPM));
  TakeWord(f.time_am, locale.Info(AM_STR));
  TakeWord(f.time_pm, locale.Info(PM_STR));
  for (int i = 0; i < 12; ++i) {
    TakeWord(f.short_month_names[static_cast<size_t>(i)], locale.Info(ABMON_1 + i));
    TakeWord(f.long_month_names[static_cast<size_t>(i)], locale.Info(MON_1 + i));
  }
  for (int i = 0; i < 7; ++i) {
    TakeWord(f.short_day_names[static_cast<size_t>(i)], locale.Info(ABDAY_1 + i));
    TakeWord(f.long_day_names[static_cast<size_t>(i)], locale.Info(DAY_1 + i));
  }
}

void FromLocaleNumeric(RegionalFormats& f) {
  std::string name = EnvironmentLocale("LC_NUMERIC");
  if (IsCLocale(name)) return;
  Locale locale(LC_NUMERIC_MASK, name);
  if (!locale.ok()) return;
  std::string radix = locale.Info(RADIXCHAR);
  // Only a one-byte ASCII radix is taken; a multibyte radix leaves the default separator.
  if (radix.size() == 1 && PlainAscii(radix)) f.decimal_separator = radix[0];
}

}  // namespace

// Each category is looked up separately, so a valid LC_NUMERIC still applies when the LC_TIME
// locale cannot be made.
void ApplySystemLocale(RegionalFormats& f) {
  FromLocaleTime(f);
  FromLocaleNumeric(f);
}

}  // namespace korvel::platform::regional_internal
