#include "platform/files.h"
#include "sync/sync_internal.h"

namespace korvel::sync {

std::optional<json::JsonDocument> ReadDeviceDocument(const std::string& path) {
  if (!platform::FileExists(path)) return std::nullopt;
  return json::ParseText(platform::ReadFirstLine(path));
}

std::string EntryPlace(int32_t entry_number, std::u16string_view key) {
  std::string place = "SLIPS entry " + std::to_string(entry_number);
  if (key.empty()) return place;
  place += ", \"";
  for (char16_t c : key) place += static_cast<char>(c);  // keys are ASCII
  return place + "\"";
}

json::Variant ValueOrZero(const json::JsonObject& entry, std::u16string_view key) {
  const json::JsonNode* node = entry.FieldByName(key);
  return node == nullptr ? json::Variant::Byte(0) : node->Value();
}

int32_t ReadInteger(const json::JsonObject& entry, std::u16string_view key,
                    int32_t entry_number, char decimal_separator) {
  return AtPlace(entry_number, key, [&] {
    return ValueOrZero(entry, key).ToInt32(decimal_separator);
  });
}

}  // namespace korvel::sync
