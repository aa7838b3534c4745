/*
 * Reads the device document, which is only the first line of a file held to a length limit, and
 * parses it as JSON; a line that is not blank yet does not parse becomes an error naming the file
 * and the byte where it stops. The value readers take one key of one SLIPS entry and wrap the read
 * in AtPlace, so any korvel::Error they raise is rethrown with "SLIPS entry N, \"key\"" in front.
 * An absent key is read as the Byte 0 variant, so integer readers give 0 and ReadText gives "0".
 */
#include "sync/device_document.h"

#include "platform/files.h"
#include "platform/settings.h"
#include "platform/text.h"

namespace korvel::sync {

uint64_t DocumentLimit(const platform::Settings* settings) {
  // Without settings, a default-constructed Settings supplies the default limit, so both paths
  // check the value by the same rule.
  return settings != nullptr ? settings->DocumentLimit() : platform::Settings().DocumentLimit();
}

namespace {

platform::LineLimit DocumentLineLimit(uint64_t limit) {
  // The limit travels with the setting's row name alongside it.
  return platform::LineLimit{limit, platform::setting::kDocumentLimit.row.name};
}

}  // namespace

std::optional<platform::ReleasableText> ReadDeviceText(const std::string& path,
                                                      uint64_t limit) {
  // Only "no such file" means no document; a path that cannot be looked at
  // is an error, or the device would hear that nothing needed importing.
  return platform::ReadFirstLineReleasable(path, DocumentLineLimit(limit));
}

std::optional<platform::FirstLineStream> OpenDeviceText(const std::string& path,
                                                        uint64_t limit) {
  return platform::FirstLineStream::Open(path, DocumentLineLimit(limit));
}

std::optional<json::JsonDocument> ReadDeviceDocument(const std::string& path, uint64_t limit) {
  std::optional<platform::ReleasableText> text = ReadDeviceText(path, limit);
  if (!text) return std::nullopt;
  std::optional<json::JsonDocument> doc = json::ParseText(text->view());
  // A blank line that fails to parse falls through as nullopt, so the document counts as holding
  // nothing; only a non-blank line is refused.
  if (!doc && !json::IsBlankText(text->view())) {
    const json::JsonFault fault =
        json::MalformedAt(text->view()).value_or(json::JsonFault{text->size(), false});
    ThrowUnparsedLine(path, text->size(), fault.at, fault.too_deep);
  }
  return doc;
}

void ThrowUnparsedLine(const std::string& path, size_t size, size_t at, bool too_deep) {
  if (too_deep) {
    throw Error("device document " + path +
                ": its first line nests lists and objects deeper than " +
                std::to_string(json::kMaxParseDepth) + " levels (at byte " +
                std::to_string(at + 1) + " of " + std::to_string(size) +
                "), deeper than korvel reads");
  }
  // An offset at or past the end means the text ran out before the value closed, as happens with a
  // cut-short transfer.
  if (at >= size) {
    throw Error("device document " + path + ": its first line ends after " +
                std::to_string(size) + (size == 1 ? " byte" : " bytes") +
                ", before its JSON value does");
  }
  // Offsets are counted from 0 but reported from 1, so at = 4 is reported as "byte 5".
  throw Error("device document " + path + ": its first line stops being JSON at byte " +
              std::to_string(at + 1) + " of " + std::to_string(size));
}

std::string EntryPlace(int32_t entry_number, std::u16string_view key) {
  std::string place = "SLIPS entry " + std::to_string(entry_number);
  if (key.empty()) return place;
  place += ", \"";
  // Each char16_t is narrowed to one char, which keeps an ASCII key exactly as it is.
  for (char16_t c : key) place += static_cast<char>(c);  // keys are ASCII
  return place + "\"";
}

const json::JsonObject& DocumentObject(const json::JsonDocument& doc) {
  return *AtPlace("device document", [&] { return json::AsObject(doc.root()); });
}

const json::JsonObject& EntryObject(const json::JsonList& slips, int32_t index) {
  // index is below Count(), so Child is never null here.
  return *AtPlace(index + 1, u"", [&] { return json::AsObject(slips.Child(index)); });
}

namespace {

// The value an object's key holds as a variant; a Byte 0 when absent (what the
// device's reader puts in place of a missing member).
json::Variant ValueOrZero(const json::JsonObject& object, std::u16string_view key) {
  const json::JsonNode* node = object.FieldByName(key);
  // Byte 0 is why ReadIntegerPlus with a missing key gives the addend itself and ReadIntegerTimes
  // gives 0.
  return node == nullptr ? json::Variant::Byte(0) : node->Value();
}

}  // namespace

int32_t ReadInteger(const json::JsonObject& entry, std::u16string_view key,
                    int32_t entry_number, char decimal_separator) {
  return AtPlace(entry_number, key, [&] {
    return ValueOrZero(entry, key).ToInt32(decimal_separator);
  });
}

int32_t ReadIntegerPlus(const json::JsonObject& entry, std::u16string_view key,
                        int32_t addend, int32_t entry_number, char decimal_separator) {
  return AtPlace(entry_number, key, [&] {
    // The arithmetic is done on the variant before ToInt32, so a fractional value is rounded once,
    // after the addition or the multiplication.
    return ValueOrZero(entry, key).Add(addend, decimal_separator).ToInt32(decimal_separator);
  });
}

int32_t ReadIntegerTimes(const json::JsonObject& entry, std::u16string_view key,
                         int32_t factor, int32_t entry_number, char decimal_separator) {
  return AtPlace(entry_number, key, [&] {
    return ValueOrZero(entry, key).Multiply(factor, decimal_separator).ToInt32(decimal_separator);
  });
}

bool FlagOf(const json::JsonObject& object, std::u16string_view key) {
  // A missing key yields a null node and so false; for a present node of another kind, the cast
  // raises the typecast error.
  const json::JsonBoolean* flag = json::AsBoolean(object.FieldByName(key));
  return flag != nullptr && flag->value();
}

bool ReadFlag(const json::JsonObject& entry, std::u16string_view key, int32_t entry_number) {
  return AtPlace(entry_number, key, [&] { return FlagOf(entry, key); });
}

std::string ReadText(const json::JsonObject& entry, std::u16string_view key,
                     int32_t entry_number, char decimal_separator) {
  return AtPlace(entry_number, key, [&] {
    return ValueOrZero(entry, key).ToAnsiOrEmpty(decimal_separator);
  });
}

std::string IdentityTextOf(const json::JsonObject& object, std::u16string_view key,
                           char decimal_separator) {
  const json::JsonNode* node = object.FieldByName(key);
  // An absent key returns before the try, and any conversion error is swallowed below, so no
  // korvel::Error leaves here.
  if (node == nullptr) return std::string();
  try {
    return node->Value().ToAnsiOrEmpty(decimal_separator);
  } catch (const Error&) {
    // An identity that cannot be read is no identity: the check is skipped,
    // as for a document that sends none.
    return std::string();
  }
}

}  // namespace korvel::sync
