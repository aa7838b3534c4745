#include "platform/files.h"
#include "sync/sync_internal.h"

namespace korvel::sync {

std::optional<std::string> ReadDeviceText(const std::string& path) {
  if (!platform::FileExists(path)) return std::nullopt;
  return platform::ReadFirstLine(path);
}

std::optional<json::JsonDocument> ReadDeviceDocument(const std::string& path) {
  std::optional<std::string> text = ReadDeviceText(path);
  if (!text) return std::nullopt;
  return json::ParseText(*text);
}

std::string EntryPlace(int32_t entry_number, std::u16string_view key) {
  std::string place = "SLIPS entry " + std::to_string(entry_number);
  if (key.empty()) return place;
  place += ", \"";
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

json::Variant ValueOrZero(const json::JsonObject& object, std::u16string_view key) {
  const json::JsonNode* node = object.FieldByName(key);
  return node == nullptr ? json::Variant::Byte(0) : node->Value();
}

int32_t ReadInteger(const json::JsonObject& entry, std::u16string_view key,
                    int32_t entry_number, char decimal_separator) {
  return AtPlace(entry_number, key, [&] {
    return ValueOrZero(entry, key).ToInt32(decimal_separator);
  });
}

int32_t ReadIntegerPlus(const json::JsonObject& entry, std::u16string_view key,
                        int32_t addend, int32_t entry_number, char decimal_separator) {
  return AtPlace(entry_number, key, [&] {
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
