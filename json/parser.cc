/*
 * Builds document trees from the event parser's callbacks. JsonTreeBuilder keeps a stack of open
 * containers and one shared vector of pending children. A container's children stay in that vector
 * until its End event; they are then copied into a single exactly sized arena array, and the
 * container becomes a child of the next open one or becomes the finished value. Member names are
 * turned into document name numbers through a per-builder cache that is keyed by bytes and tagged
 * with the name table's generation. ParseText, IsBlankText and MalformedAt drive the lexer and
 * parser.
 */
#include "json/parser.h"

#include <cstring>
#include <limits>
#include <string>

#include "json/arena.h"

namespace korvel::json {

namespace {

// A quick hash of a short name's bytes, for the builder's name cache.
size_t NameSlot(std::string_view bytes, size_t slots) {
  // The length seeds the hash, so names whose packed bytes are equal but whose lengths differ
  // still spread apart.
  uint64_t h = bytes.size();
  // For 8 or more bytes only the first and last 8 bytes are mixed, overlapping when the name is
  // shorter than 16; the cache still compares every byte.
  if (bytes.size() >= 8) {
    uint64_t first, last;
    std::memcpy(&first, bytes.data(), 8);
    std::memcpy(&last, bytes.data() + bytes.size() - 8, 8);
    h = (h ^ first) * 0x9E3779B97F4A7C15u ^ last;
  } else {
    for (char c : bytes) h = (h << 8) | static_cast<unsigned char>(c);
  }
  h *= 0x9E3779B97F4A7C15u;
  // Takes the well-mixed high bits; the mask needs `slots` to be a power of two.
  return static_cast<size_t>(h >> 32) & (slots - 1);
}

}  // namespace

// Only the raw store pointer is kept, so moving the document away while building leaves it
// dangling.
JsonTreeBuilder::JsonTreeBuilder(JsonDocument& doc) : store_(doc.store_.get()) {}

void JsonTreeBuilder::Clear() {
  open_.clear();
  children_.clear();
  value_ = nullptr;
}

bool JsonTreeBuilder::Add(JsonNode* node) {
  if (open_.empty()) {
    // With nothing open, the node is the whole value; it stays unattached so that it can later be
    // added elsewhere.
    value_ = node;
  } else {
    node->attached_ = true;
    // The key is the current member's name number; lists ignore it.
    children_.push_back({open_.back().key, node});
  }
  return true;
}

bool JsonTreeBuilder::BeginObject() {
  // `first` marks where this container's run of children starts in the shared vector.
  open_.push_back({store_->arena.New<JsonObject>(store_), children_.size()});
  return true;
}

bool JsonTreeBuilder::BeginList() {
  open_.push_back({store_->arena.New<JsonList>(store_), children_.size()});
  return true;
}

bool JsonTreeBuilder::Key(const JsonStringToken& name) {
  // The innermost frame remembers the key until its value event arrives.
  open_.back().key = NameNumber(name);
  return true;
}

bool JsonTreeBuilder::EndObject() { return Close(); }
bool JsonTreeBuilder::EndList() { return Close(); }

bool JsonTreeBuilder::Close() {
  // Copied before pop_back, which ends the life of the back element.
  const Open frame = open_.back();
  open_.pop_back();
  const size_t count = children_.size() - frame.first;
  // Returning false stops the parse; the frame is already popped, and the result is discarded
  // anyway.
  if (count > static_cast<size_t>(std::numeric_limits<int32_t>::max())) return false;
  const Child* children = children_.data() + frame.first;
  JsonArena& arena = store_->arena;
  if (frame.node->kind() == JsonKind::kObject) {
    auto* object = static_cast<JsonObject*>(frame.node);
    object->nodes_ = static_cast<JsonNode**>(
        arena.Allocate(count * (sizeof(JsonNode*) + sizeof(uint32_t)), alignof(JsonNode*)));
    object->count_ = object->capacity_ = static_cast<uint32_t>(count);
    uint32_t* names = object->NameNumbers();
    for (size_t i = 0; i < count; ++i) {
      object->nodes_[i] = children[i].node;
      names[i] = children[i].name;
    }
  } else {
    auto* list = static_cast<JsonList*>(frame.node);
    list->items_ = arena.AllocateArray<JsonNode*>(count);
    list->count_ = list->capacity_ = static_cast<uint32_t>(count);
    for (size_t i = 0; i < count; ++i) list->items_[i] = children[i].node;
  }
  // Inner containers already removed their runs, so the tail is exactly this container's children.
  children_.resize(frame.first);
  return Add(frame.node);
}

bool JsonTreeBuilder::String(const JsonStringToken& text) {
  const std::string_view bytes = text.bytes();
  if (text.plain() && bytes.size() < JsonString::kLongText) {
    // Nearly every string: plain ASCII, widened straight into its node.
    JsonString* node = JsonString::CreateShort(&store_->arena, bytes.size());
    char16_t* out = node->Chars();
    for (const char c : bytes) *out++ = static_cast<unsigned char>(c);
    return Add(node);
  }
  // Room for one unit a byte; what decoding leaves unused goes back.
  const size_t room = text.MaxUnits();
  JsonString* node = JsonString::Create(&store_->arena, room);
  const size_t units = text.Decode(node->Chars());
  if (units != room) {
    // The unused tail is computed from the full room before Shrink changes the recorded length.
    store_->arena.GiveBack(node->Chars() + room, (room - units) * sizeof(char16_t));
    node->Shrink(units);
  }
  return Add(node);
}

bool JsonTreeBuilder::Number(double value) {
  return Add(JsonNumber::Create(&store_->arena, value));
}

bool JsonTreeBuilder::Boolean(bool value) { return Add(store_->arena.New<JsonBoolean>(value)); }

bool JsonTreeBuilder::Null() { return Add(store_->arena.New<JsonNull>()); }

uint32_t JsonTreeBuilder::NameNumber(const JsonStringToken& name) {
  JsonNames& names = store_->names;
  const std::string_view bytes = name.bytes();
  // Names with escapes or non-ASCII bytes are decoded and interned without the cache.
  if (!name.plain()) return names.Intern(name.Text());
  if (bytes.size() > sizeof(CachedName::bytes)) return names.InternBytes(bytes);
  // The cache is allocated on the first plain name, so a builder that never sees one costs
  // nothing.
  if (names_.empty()) names_.resize(kCachedNames);
  CachedName& slot = names_[NameSlot(bytes, kCachedNames)];
  // A hit needs the current table generation and identical bytes; otherwise the slot is taken over
  // by this name.
  if (slot.generation != names.generation() || slot.size != bytes.size() ||
      std::memcmp(slot.bytes, bytes.data(), bytes.size()) != 0) {
    std::memcpy(slot.bytes, bytes.data(), bytes.size());
    slot.size = static_cast<uint8_t>(bytes.size());
    slot.number = names.InternBytes(bytes);
    slot.generation = names.generation();
  }
  return slot.number;
}

std::optional<JsonDocument> ParseText(std::string_view text) {
  JsonDocument doc;
  JsonTreeBuilder builder(doc);
  // On failure the local document, and every node built so far, is destroyed.
  if (ParseEvents(text, builder) != JsonParseStatus::kComplete) return std::nullopt;
  doc.set_root(builder.value());
  return doc;
}

bool IsBlankText(std::string_view text) {
  JsonLexer lex(text);
  lex.SkipByteOrderMark();
  lex.SkipWhitespace();
  return lex.AtEnd();
}

// The handler accepts every event, so only the syntax decides, and `last` treats the text as
// complete.
std::optional<JsonFault> MalformedAt(std::string_view text) {
  struct Ignore {
    bool BeginObject() { return true; }
    bool Key(const JsonStringToken&) { return true; }
    bool EndObject() { return true; }
    bool BeginList() { return true; }
    bool EndList() { return true; }
    bool String(const JsonStringToken&) { return true; }
    bool Number(double) { return true; }
    bool Boolean(bool) { return true; }
    bool Null() { return true; }
  } ignore;
  JsonEventParser<Ignore> parser(ignore);
  if (parser.Parse(text, /*last=*/true) != JsonParseStatus::kMalformed) return std::nullopt;
  return JsonFault{parser.malformed_at(), parser.too_deep()};
}

}  // namespace korvel::json
