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

#include <cstdint>
#include <string>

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
