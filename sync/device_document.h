// What the job files of tSynchDataC share: reading the device's document
// and the values of its entries. The import and the demo import read the
// same layout by the same rules.
//
// Every reader that can fail throws korvel::Error whose message says where
// the value stands and keeps the underlying error's own text:
//   "device document: Invalid class typecast"
//   "DBINFO, \"GZIP\": Invalid class typecast"
//   "SLIPS entry 3: Invalid class typecast"
//   "SLIPS entry 3, \"UserID\": Could not convert variant of type (Null) into type (Integer)"
#ifndef KORVEL_SYNC_DEVICE_DOCUMENT_H_
#define KORVEL_SYNC_DEVICE_DOCUMENT_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "json/json.h"
#include "platform/error.h"
#include "platform/files.h"
#include "platform/settings.h"

namespace korvel::sync {

// The device document at path, parsed (ReadDeviceText). Nothing when there
// is no document or its first line is blank: the document then counts as
// holding nothing. Throws as ReadDeviceText, and as RefuseUnparsedLine when
// the line is not blank and does not parse.
std::optional<json::JsonDocument> ReadDeviceDocument(const std::string& path, uint64_t limit);

// The error of a first line of `size` bytes that is not blank and does not
// parse, stopping being JSON at offset `at` (json::MalformedAt): korvel::Error
// naming the file and the place. A transfer cut short is not a document
// without entries: the device would drop its entries on hearing "Success".
// With `too_deep`, the line is not refused as broken but as nesting deeper
// than the parser goes (json::JsonFault::too_deep), which the error says.
[[noreturn]] void ThrowUnparsedLine(const std::string& path, size_t size, size_t at,
                                    bool too_deep = false);

// The longest first line of a device document: the setting
// KORVEL_DOCUMENT_LIMIT (Settings::DocumentLimit), its default when there are
// no settings. Throws korvel::Error naming the setting when it is not a
// number from 1 up.
uint64_t DocumentLimit(const platform::Settings* settings);

// The first line of the device document at path (up to the first line feed,
// a carriage return before it dropped); nothing when there is no such file.
// Throws EInOutError when anything else stands at path (a folder, a FIFO, a
// device), when the path cannot be looked at (a loop of links, a name too
// long, no right to search a folder), when the file cannot be read, and when
// its first line is longer than `limit` bytes.
std::optional<platform::ReleasableText> ReadDeviceText(const std::string& path,
                                                      uint64_t limit);

// The same first line, opened to be read a piece at a time (the errors of
// ReadDeviceText come from its opening and its reads).
std::optional<platform::FirstLineStream> OpenDeviceText(const std::string& path,
                                                        uint64_t limit);

// Runs `read`, and when it throws a korvel::Error, throws korvel::Error with
// "<place>: <the error's own text>" so that the message says where.
template <typename Read>
auto AtPlace(std::string_view place, Read&& read) -> decltype(read()) {
  try {
    return read();
  } catch (const Error& e) {
    throw Error(std::string(place) + ": " + e.what());
  }
}

// Where a value of the device document stands, for error messages:
// "SLIPS entry 3, \"UserID\"", or "SLIPS entry 3" for an empty key. Entries
// are numbered from 1.
std::string EntryPlace(int32_t entry_number, std::u16string_view key);

// AtPlace for a value of an entry; the place is only formed on failure.
template <typename Read>
auto AtPlace(int32_t entry_number, std::u16string_view key, Read&& read) -> decltype(read()) {
  try {
    return read();
  } catch (const Error& e) {
    throw Error(EntryPlace(entry_number, key) + ": " + e.what());
  }
}

// The document's top level, which must be an object (otherwise
// "device document: Invalid class typecast").
const json::JsonObject& DocumentObject(const json::JsonDocument& doc);

// The entry at index (from 0) of the "SLIPS" list, which must be an object
// (otherwise "SLIPS entry <index + 1>: Invalid class typecast").
const json::JsonObject& EntryObject(const json::JsonList& slips, int32_t index);

// An entry's key read as a signed 32-bit integer: an absent key reads as 0;
// otherwise the node's value converted by the variant's rules (a number
// rounded half to even with its low 32 bits kept, a text as a number or a
// truth word, a Boolean as -1 or 0; null, a list or an object raise the
// conversion error, which names the entry and the key).
int32_t ReadInteger(const json::JsonObject& entry, std::u16string_view key,
                    int32_t entry_number, char decimal_separator);

// The key's value plus `addend`, or times `factor`, converted to a signed
// 32-bit integer only after the arithmetic: a number is added or multiplied
// in double precision and the result rounded as ReadInteger rounds; a text
// is first read as a double under the regional settings. An absent key gives
// addend, or 0. Errors as ReadInteger.
int32_t ReadIntegerPlus(const json::JsonObject& entry, std::u16string_view key,
                        int32_t addend, int32_t entry_number, char decimal_separator);
int32_t ReadIntegerTimes(const json::JsonObject& entry, std::u16string_view key,
                         int32_t factor, int32_t entry_number, char decimal_separator);

// A flag: a JSON Boolean's value; false when the key is absent. Any other
// kind raises "Invalid class typecast". The entry form names the place.
bool FlagOf(const json::JsonObject& object, std::u16string_view key);
bool ReadFlag(const json::JsonObject& entry, std::u16string_view key, int32_t entry_number);

// A text: a string unchanged (through the code page), a number in the
// general format, a Boolean "True" or "False", a null, a list or an object
// the empty text, an absent key "0" (the number 0).
std::string ReadText(const json::JsonObject& entry, std::u16string_view key,
                     int32_t entry_number, char decimal_separator);

// An identity text: a string unchanged, a number in the general format; an
// absent key, a null, a list, an object or any value that does not convert
// give the empty text. Never throws korvel::Error.
std::string IdentityTextOf(const json::JsonObject& object, std::u16string_view key,
                           char decimal_separator);

}  // namespace korvel::sync

#endif  // KORVEL_SYNC_DEVICE_DOCUMENT_H_
