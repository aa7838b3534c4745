/*
 * Checks the regional formatting layer: day numbers and times are written through the short date
 * and long time formats of a RegionalFormats, and times outside a day are refused. It also checks
 * how POSIX strftime directives and Windows locale pictures are turned into those formats. Each
 * test fills a RegionalFormats directly or through ApplyPosixFormats, ApplyWindowsFormats or
 * FromSettings, then compares what FormatShortDate, FormatLongTime or FormatDateTime write with
 * it. A derived format is therefore judged by the text it produces.
 */
#include "platform/regional.h"

#include <gtest/gtest.h>

#include <ctime>
#include <string>

#include "tests/support/sandbox.h"

namespace korvel::platform {
namespace {

// Day 0 is 30 December 1899 and days count both ways from it. Day 2 is 1 January 1900, so day 60
// lies 58 days later, on 28 February, and -693593 reaches 1 January of year 1. M, or m with no
// hour before it, is the month. y and yy give a two-digit year, ddd and dddd the weekday names,
// and text in single or double quotes is written as it stands.
TEST(RegionalTest, FormatsDayNumbersInDateFormats) {
  RegionalFormats f;
  struct Case {
    const char* format;
    int32_t day;
    const char* expected;
  };
  const Case cases[] = {
      {"M/d/yyyy", 0, "12/30/1899"},
      {"M/d/yyyy", 1, "12/31/1899"},
      {"M/d/yyyy", 2, "1/1/1900"},
      {"M/d/yyyy", -1, "12/29/1899"},
      {"M/d/yyyy", 60, "2/28/1900"},         // 1900 is no leap year
      {"M/d/yyyy", 36585, "2/29/2000"},      // 2000 is one
      {"M/d/yyyy", 2958465, "12/31/9999"},
      {"M/d/yyyy", -693593, "1/1/0001"},
      {"MM/dd/yy", 36526, "01/01/00"},
      {"dd.MM.yyyy", 45000, "15.03.2023"},
      {"yyyy-MM-dd", 45000, "2023-03-15"},
      {"ddd d MMM yyyy", 0, "Sat 30 Dec 1899"},
      {"dddd, MMMM d", 36526, "Saturday, January 1"},
      {"'day' d \"of\" M", 0, "day 30 of 12"},
      {"d/m/y", 45000, "15/3/23"},           // m without an hour before it is the month
  };
  for (const Case& c : cases) {
    f.short_date = c.format;
    EXPECT_EQ(FormatShortDate(c.day, f), c.expected) << c.format << " " << c.day;
  }
}

// h and H write the hour unpadded and hh padded. With AMPM, AM/PM, am/pm or a/p anywhere in the
// format the hour runs 12, 1 to 11, so 0 becomes 12 AM and 13 becomes 1 PM; the marker follows the
// case of its token.
TEST(RegionalTest, FormatsTimesInTimeFormats) {
  struct Case {
    const char* format;
    int h, m, s;
    const char* expected;
  };
  const Case cases[] = {
      {"h:mm:ss AMPM", 0, 0, 0, "12:00:00 AM"},
      {"h:mm:ss AMPM", 11, 59, 59, "11:59:59 AM"},
      {"h:mm:ss AMPM", 12, 0, 0, "12:00:00 PM"},
      {"h:mm:ss AMPM", 13, 5, 9, "1:05:09 PM"},
      {"h:mm:ss AMPM", 23, 59, 59, "11:59:59 PM"},
      {"hh:nn:ss", 13, 5, 9, "13:05:09"},
      {"H:mm", 9, 5, 0, "9:05"},
      {"h:m:s", 9, 5, 7, "9:5:7"},
      {"hh:mm am/pm", 13, 5, 0, "01:05 pm"},
      {"h:mm AM/PM", 1, 5, 0, "1:05 AM"},
      {"h a/p", 15, 0, 0, "3 p"},
      {"AMPM h:mm", 0, 30, 0, "AM 12:30"},
  };
  RegionalFormats f;
  for (const Case& c : cases) {
    f.long_time = c.format;
    EXPECT_EQ(FormatLongTime(c.h, c.m, c.s, f), c.expected) << c.format;
  }
  // Each ':' in a time format is written as time_separator, so the same format gives 13.05.09 once
  // the separator is '.'.
  f.long_time = "hh:nn:ss";
  f.time_separator = '.';
  EXPECT_EQ(FormatLongTime(13, 5, 9, f), "13.05.09");
}

// An hour of 24 or more, a minute or second of 60, or a negative part is an EConvertError rather
// than a carry into the next unit.
TEST(RegionalTest, RejectsTimesThatAreNoTimeOfDay) {
  RegionalFormats f;
  const int cases[][3] = {{24, 0, 0}, {0, 60, 0}, {0, 0, 60}, {-1, 0, 0}, {65524, 0, 0}};
  for (const auto& c : cases) {
    try {
      FormatLongTime(c[0], c[1], c[2], f);
      ADD_FAILURE() << c[0] << ":" << c[1] << ":" << c[2];
    } catch (const EConvertError& e) {
      EXPECT_STREQ(e.what(), "Invalid argument to time encode");
    }
  }
}

// Single letters write their part unpadded: month 7, day 4, hour 9, minute 5, second 3 and
// millisecond 7 give 749537. zzz pads the millisecond to three digits.
TEST(RegionalTest, MillisecondsAndMonthAfterAnHour) {
  DateTimeParts when = DecodeDayNumber(45111);  // 4 July 2023
  when.hour = 9;
  when.minute = 5;
  when.second = 3;
  when.millisecond = 7;
  RegionalFormats f;
  // m before any hour is the month, after h it would be the minute.
  EXPECT_EQ(FormatDateTime("mdhnsz", when, f), "749537");
  EXPECT_EQ(FormatDateTime("hh:nn:ss.zzz", when, f), "09:05:03.007");
}

// Round trip: a format taken from a locale's strftime formats writes what
// strftime itself writes for the same moment.
TEST(RegionalTest, LocaleFormatsWriteWhatStrftimeWrites) {
  struct Case {
    const char* d_fmt;
    const char* t_fmt;
    const char* t_fmt_ampm;
    const char* short_date;
    const char* long_time;
    char time_separator;
  };
  const Case cases[] = {
      {"%m/%d/%Y", "%r", "%I:%M:%S %p", "MM/dd/yyyy", "hh:nn:ss AMPM", ':'},
      {"%d.%m.%Y", "%T", "", "dd.MM.yyyy", "hh:nn:ss", ':'},
      {"%Y-%m-%d", "%H.%M.%S", "", "yyyy-MM-dd", "hh:nn:ss", '.'},
      {"%d/%m/%y", "%Hh%M", "", "dd/MM/yy", "hh\"h\"nn", ':'},
      {"%F", "%R", "", "yyyy-MM-dd", "hh:nn", ':'},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.d_fmt);
    RegionalFormats f;
    ApplyPosixFormats(f, c.d_fmt, c.t_fmt, c.t_fmt_ampm);
    EXPECT_EQ(f.short_date, c.short_date);
    EXPECT_EQ(f.long_time, c.long_time);
    EXPECT_EQ(f.time_separator, c.time_separator);

    for (int32_t day : {0, 36585, 45000}) {
      for (int seconds : {0, 9 * 3600 + 5 * 60 + 3, 13 * 3600 + 59 * 60 + 59}) {
        DateTimeParts when = DecodeDayNumber(day);
        when.hour = seconds / 3600;
        when.minute = seconds / 60 % 60;
        when.second = seconds % 60;
        struct tm tm = {};
        tm.tm_year = static_cast<int>(when.year) - 1900;
        tm.tm_mon = when.month - 1;
        tm.tm_mday = when.day;
        tm.tm_hour = when.hour;
        tm.tm_min = when.minute;
        tm.tm_sec = when.second;
        char expected[64];
        // For %r, strftime gets the 12-hour pattern that ApplyPosixFormats was handed, so the
        // expected text does not depend on the process locale's own %r.
        std::string t_fmt = std::string(c.t_fmt) == "%r" ? c.t_fmt_ampm : c.t_fmt;
        strftime(expected, sizeof expected, c.d_fmt, &tm);
        EXPECT_EQ(FormatDateTime(f.short_date, when, f), expected);
        strftime(expected, sizeof expected, t_fmt.c_str(), &tm);
        EXPECT_EQ(FormatDateTime(f.long_time, when, f), expected);
      }
    }
  }
}

// The pictures of Windows' locales: each element and literal text, the
// time separator, and an element without an equivalent.
TEST(RegionalTest, WindowsPicturesBecomeFormats) {
  struct Case {
    const char* short_date;
    const char* time_format;
    const char* want_date;
    const char* want_time;
    char want_separator;
    const char* written;  // 2023-03-05 14:07:09
  };
  // MM becomes m, mm becomes nn, HH becomes hh, tt becomes AMPM and quoted runs become
  // double-quoted literals. A separator other than ':' moves into time_separator, and a picture
  // with gg, which has no equivalent, leaves the default M/d/yyyy.
  const Case cases[] = {
      {"M/d/yyyy", "h:mm:ss tt", "m/d/yyyy", "h:nn:ss AMPM", ':', "3/5/2023 2:07:09 PM"},
      {"dd.MM.yyyy", "HH:mm:ss", "dd.mm.yyyy", "hh:nn:ss", ':', "05.03.2023 14:07:09"},
      {"yyyy-MM-dd", "H.mm.ss", "yyyy-mm-dd", "h:nn:ss", '.', "2023-03-05 14.07.09"},
      {"dd/MM/yy", "tt hh:mm:ss", "dd/mm/yy", "AMPM hh:nn:ss", ':', "05/03/23 PM 02:07:09"},
      {"d' de 'MMMM' de 'yyyy", "HH'h'mm", "d\" de \"mmmm\" de \"yyyy", "hh\"h\"nn", ':',
       "5 de March de 2023 14h07"},
      {"gg yyyy/M/d", "HH:mm:ss", "M/d/yyyy", "hh:nn:ss", ':', "3/5/2023 14:07:09"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.short_date);
    RegionalFormats f;
    ApplyWindowsFormats(f, c.short_date, c.time_format);
    EXPECT_EQ(f.short_date, c.want_date);
    EXPECT_EQ(f.long_time, c.want_time);
    EXPECT_EQ(f.time_separator, c.want_separator);
    DateTimeParts when;
    when.year = 2023;
    when.month = 3;
    when.day = 5;
    when.day_of_week = 0;
    when.hour = 14;
    when.minute = 7;
    when.second = 9;
    EXPECT_EQ(FormatDateTime(f.short_date, when, f) + " " + FormatDateTime(f.long_time, when, f),
              c.written);
  }
}

// Neither %c nor a time format holding %Z can be translated, so both formats keep their defaults
// instead of being partly replaced.
TEST(RegionalTest, UnknownLocaleDirectivesKeepTheFormats) {
  RegionalFormats f;
  ApplyPosixFormats(f, "%c", "%H:%M:%S %Z", "");
  EXPECT_EQ(f.short_date, "M/d/yyyy");
  EXPECT_EQ(f.long_time, "h:mm:ss AMPM");
}

// With LC_ALL=C and no settings file, FromSettings gives the defaults. Each KORVEL_ setting then
// replaces its own field only, and an empty value keeps the default.
TEST(RegionalTest, SettingsOverTheCLocaleDefaults) {
  test::ScopedEnv c_locale("LC_ALL", "C");
  Settings settings = Settings::FromFile("/nonexistent/korvel.conf");
  RegionalFormats f = RegionalFormats::FromSettings(settings);
  EXPECT_EQ(f.short_date, "M/d/yyyy");
  EXPECT_EQ(f.long_time, "h:mm:ss AMPM");
  EXPECT_EQ(f.decimal_separator, '.');
  EXPECT_EQ(f.time_separator, ':');

  settings.Set("KORVEL_SHORT_DATE", "dd.MM.yyyy");
  settings.Set("KORVEL_LONG_TIME", "");  // empty counts as unset
  settings.Set("KORVEL_DECIMAL_SEPARATOR", ",");
  settings.Set("KORVEL_TIME_SEPARATOR", ".");
  f = RegionalFormats::FromSettings(settings);
  EXPECT_EQ(f.short_date, "dd.MM.yyyy");
  EXPECT_EQ(f.long_time, "h:mm:ss AMPM");
  EXPECT_EQ(f.decimal_separator, ',');
  EXPECT_EQ(f.time_separator, '.');
}

TEST(RegionalTest, RejectsSeparatorsOfMoreThanOneCharacter) {
  Settings settings = Settings::FromFile("/nonexistent/korvel.conf");
  settings.Set("KORVEL_TIME_SEPARATOR", "::");
  try {
    RegionalFormats::FromSettings(settings);
    FAIL() << "no error";
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(), "KORVEL_TIME_SEPARATOR must be a single character, found \"::\"");
  }
}

}  // namespace
}  // namespace korvel::platform
