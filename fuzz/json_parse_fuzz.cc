// Feeds arbitrary bytes to ParseText. Whatever parses must generate text
// that parses again to the same text, and every value must convert or fail
// with one of the variant's own errors.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "json/json.h"

namespace {

void TouchValues(const korvel::json::JsonNode& node, int budget) {
  using namespace korvel::json;
  if (budget <= 0) return;
  if (node.kind() == JsonKind::kObject) {
    const auto& obj = static_cast<const JsonObject&>(node);
    for (int32_t i = 0; i < obj.Count() && i < 64; ++i) {
      const JsonMember& m = obj.Member(i);
      if (obj.FieldByName(m.name) == nullptr) std::abort();
      TouchValues(*m.node, budget - 1);
    }
    return;
  }
  if (node.kind() == JsonKind::kList) {
    const auto& list = static_cast<const JsonList&>(node);
    for (int32_t i = 0; i < list.Count() && i < 64; ++i) TouchValues(*list.Child(i), budget - 1);
    return;
  }
  Variant v = node.Value();
  try {
    v.ToInt32('.');
  } catch (const korvel::Error&) {
  }
  try {
    v.Multiply(10000, ',').ToInt32(',');
  } catch (const korvel::Error&) {
  }
  v.ToAnsiOrEmpty(',');
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  std::optional<korvel::json::JsonDocument> doc = korvel::json::ParseText(text);
  if (!doc) return 0;
  const std::string once = korvel::json::GenerateText(*doc->root());
  std::optional<korvel::json::JsonDocument> again = korvel::json::ParseText(once);
  if (!again || korvel::json::GenerateText(*again->root()) != once) std::abort();
  TouchValues(*doc->root(), 16);
  return 0;
}
