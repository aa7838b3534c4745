// What the job files of tSynchDataC share: reading the device's document
// and the values of its entries. The import and the demo import read the
// same layout by the same rules.
#ifndef KORVEL_SYNC_SYNC_INTERNAL_H_
#define KORVEL_SYNC_SYNC_INTERNAL_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "json/json.h"

namespace korvel::sync {

// The device document at path: its first line (up to the first line feed, a
// carriage return before it dropped), parsed. Nothing when no file exists at
// path or the line does not parse (empty included): the document then counts
// as holding nothing. Throws EInOutError when the file exists but cannot be
// read.
std::optional<json::JsonDocument> ReadDeviceDocument(const std::string& path);

// Where a value of the device document stands, for error messages:
// "SLIPS entry 3, \"UserID\"", or "SLIPS entry 3" for an empty key. Entries
// are numbered from 1.
std::string EntryPlace(int32_t entry_number, std::u16string_view key);

// Runs `read`, and when it throws a korvel::Error, throws korvel::Error with
// "<place>: <the error's own text>" so that the message says where.
template <typename Read>
auto AtPlace(int32_t entry_number, std::u16string_view key, Read&& read) -> decltype(read()) {
  try {
    return read();
  } catch (const Error& e) {
    throw Error(EntryPlace(entry_number, key) + ": " + e.what());
  }
}

// An entry's key read as a signed 32-bit integer: an absent key reads as 0;
// otherwise the node's value converted by the variant's rules (a number
// rounded half to even with its low 32 bits kept, a text as a number or a
// truth word, a Boolean as -1 or 0; null, a list or an object raise the
// conversion error, which names the entry and the key).
int32_t ReadInteger(const json::JsonObject& entry, std::u16string_view key,
                    int32_t entry_number, char decimal_separator);

// The value an entry's key holds as a variant; a Byte 0 when absent (what the
// device's reader puts in place of a missing member).
json::Variant ValueOrZero(const json::JsonObject& entry, std::u16string_view key);

}  // namespace korvel::sync

#endif  // KORVEL_SYNC_SYNC_INTERNAL_H_
