// Feeds arbitrary bytes to ParseText. Whatever parses must generate text
// that parses again to the same text, and every value must convert or fail
// with one of the variant's own errors. The same bytes read as events, with
// each entry of the top list or object built on its own by a
// JsonTreeBuilder, must give the same entries as the whole tree, also when
// the text comes in pieces.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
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

// Builds each entry of the top container into a document of its own, as a
// reader of a large document would, and keeps their text.
class EntryReader {
 public:
  bool BeginObject() { return Open([](JsonTreeBuilder& b) { return b.BeginObject(); }); }
  bool BeginList() { return Open([](JsonTreeBuilder& b) { return b.BeginList(); }); }
  bool EndObject() { return Close([](JsonTreeBuilder& b) { return b.EndObject(); }); }
  bool EndList() { return Close([](JsonTreeBuilder& b) { return b.EndList(); }); }
  bool Key(const korvel::json::JsonStringToken& name) {
    return depth_ < 2 || builder_.Key(name);
  }
  bool String(const korvel::json::JsonStringToken& t) {
    return Scalar([&](JsonTreeBuilder& b) { return b.String(t); });
  }
  bool Number(double v) { return Scalar([&](JsonTreeBuilder& b) { return b.Number(v); }); }
  bool Boolean(bool v) { return Scalar([&](JsonTreeBuilder& b) { return b.Boolean(v); }); }
  bool Null() { return Scalar([](JsonTreeBuilder& b) { return b.Null(); }); }

  std::string entries;  // the text of each entry, one after the other

 private:
  using JsonTreeBuilder = korvel::json::JsonTreeBuilder;
  template <typename Event>
  bool Open(Event event) {
    if (++depth_ < 2) return true;
    if (depth_ == 2) Start();
    return event(builder_);
  }
  template <typename Event>
  bool Close(Event event) {
    if (depth_-- < 2) return true;
    return event(builder_) && Finish();
  }
  template <typename Event>
  bool Scalar(Event event) {
    if (depth_ < 1) return true;
    if (depth_ == 1) Start();
    return event(builder_) && Finish();
  }
  void Start() {
    doc_.Reset();
    builder_.Clear();
  }
  bool Finish() {
    if (builder_.complete()) entries += korvel::json::GenerateText(*builder_.value());
    return true;
  }

  korvel::json::JsonDocument doc_;
  JsonTreeBuilder builder_{doc_};
  int depth_ = 0;
};

std::string EntriesOf(const korvel::json::JsonNode& root) {
  using namespace korvel::json;
  std::string out;
  if (root.kind() == JsonKind::kObject) {
    const auto& obj = static_cast<const JsonObject&>(root);
    for (int32_t i = 0; i < obj.Count(); ++i) out += GenerateText(*obj.Member(i).node);
  } else if (root.kind() == JsonKind::kList) {
    const auto& list = static_cast<const JsonList&>(root);
    for (int32_t i = 0; i < list.Count(); ++i) out += GenerateText(*list.Child(i));
  }
  return out;
}

}  // namespace

// The same text fed to a JsonEventParser in pieces of 1 to 8 bytes (the
// sizes taken from the text's own bytes), as a file is read: the same
// answer, the same entries and the same place of a fault.
void CheckInPieces(std::string_view text, korvel::json::JsonParseStatus whole_status,
                   const std::string& whole_entries, size_t whole_at) {
  using korvel::json::JsonParseStatus;
  EntryReader reader;
  korvel::json::JsonEventParser<EntryReader> parser(reader);
  std::string window;
  size_t next = 0;
  JsonParseStatus status;
  for (;;) {
    const size_t piece = next < text.size() ? 1 + static_cast<unsigned char>(text[next]) % 8 : 0;
    const size_t to = std::min(text.size(), next + piece);
    window.append(text.substr(next, to - next));
    next = to;
    status = parser.Parse(window, next == text.size());
    if (status != JsonParseStatus::kNeedMore) break;
    window.erase(0, parser.consumed());
  }
  if (status != whole_status || reader.entries != whole_entries) std::abort();
  if (status == JsonParseStatus::kMalformed && parser.malformed_at() != whole_at) std::abort();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  std::optional<korvel::json::JsonDocument> doc = korvel::json::ParseText(text);
  EntryReader reader;
  size_t at = 0;
  const korvel::json::JsonParseStatus status = korvel::json::ParseEvents(text, reader, &at);
  CheckInPieces(text, status, reader.entries, at);
  if ((status == korvel::json::JsonParseStatus::kComplete) != doc.has_value()) std::abort();
  if (!doc) return 0;
  if (reader.entries != EntriesOf(*doc->root())) std::abort();
  const std::string once = korvel::json::GenerateText(*doc->root());
  std::optional<korvel::json::JsonDocument> again = korvel::json::ParseText(once);
  if (!again || korvel::json::GenerateText(*again->root()) != once) std::abort();
  TouchValues(*doc->root(), 16);
  return 0;
}
