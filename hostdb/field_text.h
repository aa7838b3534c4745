// The display text of field values: what TAPITableC::GetFieldText makes of
// the raw bytes of each field type. The type codes it knows:
//   1 integer, 3 and 15 small number (one byte)   the decimal number
//   2 yes/no (one byte)                           "YES" or "NO"
//   9 thousandths, 13 ten-thousandths             the exact decimal, no
//                                                 trailing zeros; 0 is empty
//   16, 17 text                                   up to the first zero byte
//   19 date (a day number)                        the short date format
//   20 duration (seconds)                         H:MM:SS, below
//   22 time of day (seconds)                      the long time format, below
// Integer kinds are 4 bytes, little-endian.
//
// A duration is written H<sep>MM<sep>SS with the time separator, hours
// unbounded, '-' in front of a negative value (-59 gives -0:00:59). A time
// of day of -1 is the empty text; 0 to 86399 that time of day; 86400 to
// 129599 the time 24 hours earlier; every other value throws
// platform::EConvertError "Invalid argument to time encode" (except the few
// negative values whose parts, taken as 16-bit numbers, happen to make a
// valid time).
#ifndef KORVEL_HOSTDB_FIELD_TEXT_H_
#define KORVEL_HOSTDB_FIELD_TEXT_H_

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/regional.h"

namespace korvel::hostdb {

// The text of type codes the field text does not know.
inline constexpr char kTypeNotFoundText[] = "****TYPE WAS NOT FOUND****";

// The display text of a raw field value of the given type, as GetFieldText
// forms it: `raw` holds the bytes read (at least 4, zero-filled beyond what
// was read); `size` is the field's size, which bounds a text. Unknown types
// give kTypeNotFoundText. Throws platform::EConvertError for a type 22
// value that is no time of day (above).
std::string FieldValueText(int32_t type, const unsigned char* raw, uint16_t size,
                           const platform::RegionalFormats& formats);

// Room for the text of a 32-bit number and its sign.
inline constexpr size_t kNumberTextSize = 12;

// FieldValueText of the kinds whose text needs no formats: integer (1),
// yes/no (2) and small number (3, 15), put in *text, in `buffer` (of
// kNumberTextSize bytes) or a constant. False, and nothing written, for
// every other type. Inline: the export reads several such fields a record.
inline bool PlainFieldValueText(int32_t type, const unsigned char* raw, char* buffer,
                                std::string_view* text) {
  switch (type) {
    case 1: {
      const uint32_t u = static_cast<uint32_t>(raw[0]) | static_cast<uint32_t>(raw[1]) << 8 |
                         static_cast<uint32_t>(raw[2]) << 16 | static_cast<uint32_t>(raw[3]) << 24;
      char* end = std::to_chars(buffer, buffer + kNumberTextSize, static_cast<int32_t>(u)).ptr;
      *text = std::string_view(buffer, static_cast<size_t>(end - buffer));
      return true;
    }
    case 2:
      *text = raw[0] != 0 ? std::string_view("YES") : std::string_view("NO");
      return true;
    case 3:
    case 15: {
      char* end = std::to_chars(buffer, buffer + kNumberTextSize, raw[0]).ptr;
      *text = std::string_view(buffer, static_cast<size_t>(end - buffer));
      return true;
    }
    default:
      return false;
  }
}

// True for the type codes whose value GetFieldText reads: those above.
// Inline: it is asked for every field read.
inline bool IsKnownFieldType(int32_t type) {
  constexpr uint32_t kKnown = 1u << 1 | 1u << 2 | 1u << 3 | 1u << 9 | 1u << 13 | 1u << 15 |
                              1u << 16 | 1u << 17 | 1u << 19 | 1u << 20 | 1u << 22;
  return type >= 0 && type < 32 && (kKnown >> type & 1u) != 0;
}

// True for the text types (16 and 17), whose text is the value's bytes up
// to the first zero byte.
inline bool IsTextFieldType(int32_t type) { return type == 16 || type == 17; }

}  // namespace korvel::hostdb

#endif  // KORVEL_HOSTDB_FIELD_TEXT_H_
