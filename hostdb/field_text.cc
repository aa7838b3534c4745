#include "hostdb/field_text.h"

#include <cstdlib>
#include <cstring>
#include <string>

namespace korvel::hostdb {

namespace {

enum FieldType : int32_t {
  kInteger = 1,
  kYesNo = 2,
  kSmallNumber = 3,
  kThousandths = 9,
  kTenThousandths = 13,
  kSmallNumber2 = 15,
  kText = 16,
  kText2 = 17,
  kDate = 19,
  kDuration = 20,
  kTimeOfDay = 22,
};

int32_t LittleEndian32(const unsigned char* raw) {
  uint32_t u = static_cast<uint32_t>(raw[0]) | static_cast<uint32_t>(raw[1]) << 8 |
               static_cast<uint32_t>(raw[2]) << 16 | static_cast<uint32_t>(raw[3]) << 24;
  return static_cast<int32_t>(u);
}

// value / 10^decimals as an exact decimal: no trailing zeros, and no
// separator when the quotient is whole. 0 gives the empty text.
std::string ScaledText(int32_t value, int decimals, char separator) {
  if (value == 0) return "";
  int64_t divisor = decimals == 3 ? 1000 : 10000;
  int64_t magnitude = std::llabs(static_cast<int64_t>(value));
  std::string text = value < 0 ? "-" : "";
  text += std::to_string(magnitude / divisor);
  std::string fraction = std::to_string(magnitude % divisor + divisor).substr(1);
  fraction.erase(fraction.find_last_not_of('0') + 1);
  if (!fraction.empty()) text += separator + fraction;
  return text;
}

// v is 0 to 59.
std::string TwoDigits(int64_t v) {
  const char digits[2] = {static_cast<char>('0' + v / 10), static_cast<char>('0' + v % 10)};
  return std::string(digits, 2);
}

// A duration as H<sep>MM<sep>SS.
std::string FormatDuration(int32_t seconds, const platform::RegionalFormats& formats) {
  // Quotients truncate toward zero and remainders keep the dividend's sign,
  // so the magnitudes of the parts are those of |v|.
  int64_t v = seconds;
  int64_t magnitude = v < 0 ? -v : v;
  std::string text = v < 0 ? "-" : "";
  text += std::to_string(magnitude / 3600);
  text += formats.time_separator;
  text += TwoDigits(magnitude % 3600 / 60);
  text += formats.time_separator;
  text += TwoDigits(magnitude % 60);
  return text;
}

// Seconds since midnight in the long time format.
std::string FormatTimeOfDay(int32_t seconds, const platform::RegionalFormats& formats) {
  if (seconds == -1) return "";
  // Each part is taken as a 16-bit number, as the host's time encoding
  // does; a negative part thus becomes a large one and is refused.
  uint16_t hour = static_cast<uint16_t>(seconds / 3600);
  uint16_t minute = static_cast<uint16_t>(seconds % 3600 / 60);
  uint16_t second = static_cast<uint16_t>(seconds % 60);
  if (hour > 23 || minute > 59 || second > 59) {
    // A value of up to a day and a half: the time twelve hours earlier,
    // plus half a day, i.e. the time of day 24 hours earlier.
    uint16_t earlier = static_cast<uint16_t>(hour - 12);
    platform::CheckTimeOfDay(earlier, minute, second);
    hour = static_cast<uint16_t>((earlier + 12) % 24);
  }
  return platform::FormatLongTime(hour, minute, second, formats);
}

}  // namespace

std::string FieldValueText(int32_t type, const unsigned char* raw, uint16_t size,
                           const platform::RegionalFormats& formats) {
  char buffer[kNumberTextSize];
  std::string_view plain;
  if (PlainFieldValueText(type, raw, buffer, &plain)) return std::string(plain);
  switch (type) {
    case kThousandths:
      return ScaledText(LittleEndian32(raw), 3, formats.decimal_separator);
    case kTenThousandths:
      return ScaledText(LittleEndian32(raw), 4, formats.decimal_separator);
    case kText:
    case kText2:
      return std::string(reinterpret_cast<const char*>(raw),
                         strnlen(reinterpret_cast<const char*>(raw), size));
    case kDate:
      return platform::FormatShortDate(LittleEndian32(raw), formats);
    case kDuration:
      return FormatDuration(LittleEndian32(raw), formats);
    case kTimeOfDay:
      return FormatTimeOfDay(LittleEndian32(raw), formats);
    default:
      return kTypeNotFoundText;
  }
}

}  // namespace korvel::hostdb
