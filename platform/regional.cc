/*
 * Translates the locale's date and time formats into the format language of FormatDateTime, and
 * writes dates and times in that language. ApplyPosixFormats and ApplyWindowsFormats convert
 * strftime formats and Windows pictures piece by piece, quoting literal letters and turning the
 * hour-minute separator into the ':' token. FromSettings lets regional_internal::ApplySystemLocale
 * fill a RegionalFormats, then lays the settings over it. FormatShortDate and FormatLongTime build
 * DateTimeParts and hand them to FormatDateTime, which reads its format left to right, token by
 * token.
 */
#include "platform/regional.h"

#include <cctype>
#include <cstdlib>
#include <optional>

#include "platform/regional_internal.h"

namespace korvel::platform {

namespace {

// ---- formatting

int64_t FloorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// Pads the magnitude, not the sign, so Digits(-5, 2) gives "-05"; a wider value stays whole, as
// Digits(12345, 4) gives "12345".
std::string Digits(int64_t value, int min_width) {
  std::string s = std::to_string(value < 0 ? -value : value);
  if (static_cast<int>(s.size()) < min_width) s.insert(0, static_cast<size_t>(min_width) - s.size(), '0');
  return value < 0 ? "-" + s : s;
}

// The word must be lower case, since only the text side is folded; at may not pass the text's end.
bool StartsWithNoCase(std::string_view text, size_t at, std::string_view word) {
  if (text.size() - at < word.size()) return false;
  for (size_t k = 0; k < word.size(); ++k) {
    if (std::tolower(static_cast<unsigned char>(text[at + k])) != word[k]) return false;
  }
  return true;
}

// Length of the quoted literal starting at `at` (quote to quote, or to the
// end when it is never closed).
size_t QuotedLength(std::string_view format, size_t at) {
  // Only the same quote character closes, so a double quote inside single quotes stays literal;
  // for "'ab" at 0 no close is found and the length is 3.
  size_t close = format.find(format[at], at + 1);
  return close == std::string_view::npos ? format.size() - at : close - at + 1;
}

bool HasAmPmToken(std::string_view format) {
  for (size_t i = 0; i < format.size();) {
    char c = format[i];
    if (c == '"' || c == '\'') {
      i += QuotedLength(format, i);
    } else if (StartsWithNoCase(format, i, "ampm") || StartsWithNoCase(format, i, "am/pm") ||
               StartsWithNoCase(format, i, "a/p")) {
      return true;
    } else {
      ++i;
    }
  }
  return false;
}

// The strftime formats of a locale.
struct PosixFormats {
  std::string_view d_fmt, t_fmt, t_fmt_ampm;
};

// Converts a strftime format into a format of FormatDateTime. Letters and
// quotes of the locale's format are quoted; `time_sep` (when not 0) becomes
// the time separator token ':'. Gives nothing for a directive without an
// equivalent.
class PosixFormat {
 public:
  PosixFormat(const PosixFormats& formats, char time_sep) : formats_(formats), time_sep_(time_sep) {}

  // A '%' at the end, or an E or O modifier with nothing after it, gives nothing; a modifier is
  // dropped, so %Ey converts like %y.
  std::optional<std::string> Convert(std::string_view posix, int depth = 0) const {
    std::string out;
    for (size_t i = 0; i < posix.size(); ++i) {
      char c = posix[i];
      if (c != '%') {
        Literal(out, c);
        continue;
      }
      if (++i >= posix.size()) return std::nullopt;
      if (posix[i] == 'E' || posix[i] == 'O') {
        if (++i >= posix.size()) return std::nullopt;
      }
      std::optional<std::string> piece = Directive(posix[i], depth);
      if (!piece) return std::nullopt;
      out += *piece;
    }
    return out;
  }

 private:
  // The 12- and 24-hour directives give the same hour token; the clock follows from whether an
  // AMPM token ends up in the format, so "%I:%M %p" becomes "hh:nn AMPM".
  std::optional<std::string> Directive(char d, int depth) const {
    switch (d) {
      case 'd': return "dd";
      case 'e': return "d";
      case 'm': return "MM";
      case 'y': return "yy";
      case 'Y': return "yyyy";
      case 'b': case 'h': return "MMM";
      case 'B': return "MMMM";
      case 'a': return "ddd";
      case 'A': return "dddd";
      case 'D': return "MM/dd/yy";
      case 'F': return "yyyy-MM-dd";
      case 'H': return "hh";
      case 'k': return "h";
      case 'I': return "hh";
      case 'l': return "h";
      case 'M': return "nn";
      case 'S': return "ss";
      case 'p': return "AMPM";
      case 'P': return "am/pm";
      case 'R': return "hh:nn";
      case 'T': return "hh:nn:ss";
      case '%': return "'%'";
      case 'r': case 'X': case 'x':
        // %r, %X and %x expand into other locale formats that may name each other; each expansion
        // raises depth, and a fourth nested one gives nothing.
        if (depth > 2) return std::nullopt;
        return Convert(d == 'r' ? formats_.t_fmt_ampm : d == 'X' ? formats_.t_fmt : formats_.d_fmt,
                       depth + 1);
      default: return std::nullopt;
    }
  }

  void Literal(std::string& out, char c) const {
    if (time_sep_ != 0 && c == time_sep_) {
      out += ':';
    } else if (std::isalpha(static_cast<unsigned char>(c)) || c == ':') {
      out += '"';
      out += c;
      out += '"';
    } else if (c == '"') {
      out += "'\"'";
    } else if (c == '\'') {
      out += "\"'\"";
    } else {
      out += c;
    }
  }

  const PosixFormats& formats_;
  char time_sep_;
};

// The character between the hours and the minutes of a strftime time
// format ("%H.%M.%S" gives '.'), or 0 when there is none or it is no
// punctuation mark ("%Hh%M" keeps its 'h' as literal text).
char PosixTimeSeparator(std::string_view posix) {
  // A match needs five characters from i (the '%', an hour letter, the separator, '%', 'M'), so i
  // stops while i + 4 is in the text; the first match wins.
  for (size_t i = 0; i + 4 < posix.size(); ++i) {
    if (posix[i] == '%' && std::string_view("HIkl").find(posix[i + 1]) != std::string_view::npos &&
        std::ispunct(static_cast<unsigned char>(posix[i + 2])) && posix[i + 2] != '%' &&
        posix[i + 2] != '"' && posix[i + 2] != '\'' && posix[i + 3] == '%' &&
        posix[i + 4] == 'M') {
      return posix[i + 2];
    }
  }
  return 0;
}

}  // namespace

namespace regional_internal {

// Host texts are 8-bit texts of the host code page; a locale word is only
// used when it is plain printable ASCII, which every code page shares.
bool PlainAscii(const std::string& s) {
  if (s.empty()) return false;
  for (unsigned char c : s) {
    if (c < 0x20 || c > 0x7e) return false;
  }
  return true;
}

// A word with a control or 8-bit character, or an empty one, keeps the target's current value.
void TakeWord(std::string& target, const std::string& word) {
  if (PlainAscii(word)) target = word;
}

}  // namespace regional_internal

void ApplyPosixFormats(RegionalFormats& formats, std::string_view d_fmt, std::string_view t_fmt,
                       std::string_view t_fmt_ampm) {
  PosixFormats posix{d_fmt, t_fmt, t_fmt_ampm};
  // A t_fmt of exactly "%r" stands for the 12-hour format, so t_fmt_ampm is converted in its place
  // and searched for the separator.
  std::string_view time = t_fmt == "%r" ? t_fmt_ampm : t_fmt;
  char sep = PosixTimeSeparator(time);
  PosixFormat convert(posix, sep);
  if (auto t = convert.Convert(time); t && !t->empty()) {
    formats.long_time = *t;
    if (sep != 0) formats.time_separator = sep;
  }
  // Dates keep their own separators as literal text.
  if (auto d = PosixFormat(posix, 0).Convert(d_fmt); d && !d->empty()) formats.short_date = *d;
}

namespace {

// Converts a Windows format picture into a format of FormatDateTime. Letters
// that are not elements, and the quotes, ':' and '"' of literal text, end
// up quoted; `time_sep` (when not 0) becomes the time separator token ':'.
// Gives nothing for an element without an equivalent.
std::optional<std::string> FromWindowsPicture(std::string_view picture, char time_sep) {
  std::string out;
  std::string literal;  // pending literal text, written quoted
  // Pending literal text is written before the next token or separator and at the end; it is
  // quoted only when it holds a letter, ':' or a quote, so "HH'h'mm" gives hh"h"nn.
  const auto flush = [&] {
    bool plain = true;
    for (char l : literal) {
      if (std::isalpha(static_cast<unsigned char>(l)) || l == ':' || l == '"' || l == '\'') {
        plain = false;
      }
    }
    if (plain) {
      out += literal;
    } else {
      const char quote = literal.find('"') == std::string::npos ? '"' : '\'';
      out += quote;
      out += literal;
      out += quote;
    }
    literal.clear();
  };
  for (size_t i = 0; i < picture.size();) {
    const char c = picture[i];
    size_t run = 1;
    while (i + run < picture.size() && picture[i + run] == c) ++run;
    if (c == '\'') {
      // Quoted text; '' inside it (or alone) is one quote.
      size_t j = i + 1;
      // Inside quotes a doubled quote adds one quote and the next single quote closes; an unclosed
      // quote takes the rest, and i then passes the picture's end.
      for (; j < picture.size(); ++j) {
        if (picture[j] != '\'') {
          literal += picture[j];
        } else if (j + 1 < picture.size() && picture[j + 1] == '\'') {
          literal += '\'';
          ++j;
        } else {
          break;
        }
      }
      i = j + 1;
      continue;
    }
    std::string token;
    switch (c) {
      case 'd':
        token.assign(std::min<size_t>(run, 4), 'd');
        break;
      case 'M':
        token.assign(std::min<size_t>(run, 4), 'm');
        break;
      case 'y':
        token = run <= 2 ? "yy" : "yyyy";
        break;
      case 'h':
      case 'H':
        // Both 12- and 24-hour hours become h; FormatDateTime then picks the clock by whether a t
        // element left an AMPM token.
        token.assign(std::min<size_t>(run, 2), 'h');
        break;
      case 'm':
        // Minutes become n, since FormatDateTime reads m as the month unless an hour token came
        // just before it.
        token.assign(std::min<size_t>(run, 2), 'n');
        break;
      case 's':
        token.assign(std::min<size_t>(run, 2), 's');
        break;
      case 't':
        token = "AMPM";
        break;
      default:
        // Any other letter, not only g, fails the whole picture and the caller keeps its field; a
        // non-letter stays literal.
        if (std::isalpha(static_cast<unsigned char>(c))) return std::nullopt;  // g: the era
        break;
    }
    if (token.empty()) {
      // Each separator character becomes one ':' token after the pending literal is flushed:
      // "HH.mm.ss" with '.' gives "hh:nn:ss".
      if (time_sep != 0 && c == time_sep) {
        flush();
        out.append(run, ':');
      } else {
        literal.append(run, c);
      }
    } else {
      flush();
      out += token;
    }
    i += run;
  }
  flush();
  return out;
}

// The character between the hour and the minute of a Windows time picture,
// when it is one punctuation character; 0 otherwise.
char WindowsTimeSeparator(std::string_view picture) {
  // Only the first run of h or H is looked at, and its separator counts only when an m follows:
  // "HH.mm" gives '.', "H 'h' mm" gives 0.
  const size_t hour = picture.find_first_of("hH");
  if (hour == std::string_view::npos) return 0;
  size_t after = picture.find_first_not_of(picture[hour], hour);
  if (after == std::string_view::npos || after + 1 >= picture.size()) return 0;
  const char sep = picture[after];
  if (picture[after + 1] != 'm' || !std::ispunct(static_cast<unsigned char>(sep)) || sep == '\'' ||
      sep == '"') {
    return 0;
  }
  return sep;
}

}  // namespace

void ApplyWindowsFormats(RegionalFormats& formats, std::string_view short_date,
                         std::string_view time_format) {
  const char sep = WindowsTimeSeparator(time_format);
  if (auto t = FromWindowsPicture(time_format, sep); t && !t->empty()) {
    formats.long_time = *t;
    if (sep != 0) formats.time_separator = sep;
  }
  // Dates keep their own separators as literal text.
  if (auto d = FromWindowsPicture(short_date, 0); d && !d->empty()) formats.short_date = *d;
}

RegionalFormats RegionalFormats::FromSettings(const Settings& settings) {
  RegionalFormats f;
  // The system locale fills the fields first, so each setting that gives a value replaces what the
  // locale set.
  regional_internal::ApplySystemLocale(f);
  if (auto v = settings.ShortDate()) f.short_date = *v;
  if (auto v = settings.LongTime()) f.long_time = *v;
  if (auto v = settings.DecimalSeparator()) f.decimal_separator = *v;
  if (auto v = settings.TimeSeparator()) f.time_separator = *v;
  return f;
}

DateTimeParts DecodeDayNumber(int32_t day_number) {
  // Days since 1970-01-01, then the civil date (Hinnant's algorithm).
  int64_t z = static_cast<int64_t>(day_number) - 25569 + 719468;
  int64_t era = FloorDiv(z, 146097);
  int64_t doe = z - era * 146097;
  int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  int64_t mp = (5 * doy + 2) / 153;
  DateTimeParts p;
  p.day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  p.month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  p.year = yoe + era * 400 + (p.month <= 2 ? 1 : 0);
  // Day 0 was a Saturday.
  p.day_of_week = static_cast<int>((static_cast<int64_t>(day_number) % 7 + 7 + 6) % 7);
  return p;
}

void CheckTimeOfDay(int hour, int minute, int second) {
  if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59) {
    throw EConvertError("Invalid argument to time encode");
  }
}

std::string FormatDateTime(std::string_view format, const DateTimeParts& when,
                           const RegionalFormats& formats) {
  // Decided once for the whole format, so an AM/PM token anywhere, even after the hours, puts
  // every hour on the 12-hour clock.
  const bool twelve_hour = HasAmPmToken(format);
  std::string out;
  // The lower-case letter of the last letter token ('a' for AM/PM tokens); ':' and other
  // non-letters leave it, so in "h:mm" the mm reads minutes.
  char last_letter = 0;
  for (size_t i = 0; i < format.size();) {
    char c = format[i];
    if (c == '"' || c == '\'') {
      size_t n = QuotedLength(format, i);
      // A closed literal drops both quotes; an unclosed one has no closing quote to drop, so "'ab"
      // at the end writes ab.
      out.append(format.substr(i + 1, n >= 2 && format[i + n - 1] == c ? n - 2 : n - 1));
      i += n;
      continue;
    }
    if (StartsWithNoCase(format, i, "ampm")) {
      out += when.hour < 12 ? formats.time_am : formats.time_pm;
      i += 4;
      last_letter = 'a';
      continue;
    }
    if (StartsWithNoCase(format, i, "am/pm")) {
      out.append(format.substr(when.hour < 12 ? i : i + 3, 2));  // as written
      i += 5;
      last_letter = 'a';
      continue;
    }
    if (StartsWithNoCase(format, i, "a/p")) {
      out += format[when.hour < 12 ? i : i + 2];
      i += 3;
      last_letter = 'a';
      continue;
    }
    if (c == ':') {
      out += formats.time_separator;
      ++i;
      continue;
    }
    char letter = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // A run takes only the same character in the same case, so "dD" is two one-letter tokens, not
    // dd.
    size_t run = 1;
    while (i + run < format.size() && format[i + run] == c) ++run;
    const int n = static_cast<int>(run);
    switch (letter) {
      case 'd':
        if (n <= 2) {
          out += Digits(when.day, n);
        } else {
          const auto& names = n == 3 ? formats.short_day_names : formats.long_day_names;
          out += names[static_cast<size_t>(when.day_of_week)];
        }
        break;
      case 'm':
        if (last_letter == 'h' && n <= 2) {
          out += Digits(when.minute, n);
        } else if (n <= 2) {
          out += Digits(when.month, n);
        } else {
          const auto& names = n == 3 ? formats.short_month_names : formats.long_month_names;
          out += names[static_cast<size_t>(when.month - 1)];
        }
        break;
      case 'y':
        if (n <= 2) {
          // The two-digit year comes from the magnitude: 2024 writes 24 and -5 writes 05.
          out += Digits((when.year < 0 ? -when.year : when.year) % 100, 2);
        } else {
          // Padding to four leaves longer years whole: 5 writes 0005, -5 writes -0005, 12345
          // writes 12345.
          out += Digits(when.year, 4);
        }
        break;
      case 'h': {
        int hour = when.hour;
        // On the 12-hour clock 0 and 12 both write 12, and 13 writes 1.
        if (twelve_hour) hour = hour % 12 == 0 ? 12 : hour % 12;
        out += Digits(hour, n >= 2 ? 2 : 1);
        break;
      }
      case 'n': out += Digits(when.minute, n >= 2 ? 2 : 1); break;
      case 's': out += Digits(when.second, n >= 2 ? 2 : 1); break;
      // Only three or more z pad: zz writes 7 for 7 milliseconds, zzz writes 007.
      case 'z': out += Digits(when.millisecond, n >= 3 ? 3 : 1); break;
      default: out.append(format.substr(i, run)); break;
    }
    if (std::isalpha(static_cast<unsigned char>(c))) last_letter = letter;
    i += run;
  }
  return out;
}

std::string FormatShortDate(int32_t day_number, const RegionalFormats& formats) {
  return FormatDateTime(formats.short_date, DecodeDayNumber(day_number), formats);
}

std::string FormatLongTime(int hour, int minute, int second, const RegionalFormats& formats) {
  // The check throws before any formatting; the date parts keep the defaults, 30 December 1899,
  // for any date token in the format.
  CheckTimeOfDay(hour, minute, second);
  DateTimeParts when;
  when.hour = hour;
  when.minute = minute;
  when.second = second;
  return FormatDateTime(formats.long_time, when, formats);
}

}  // namespace korvel::platform
