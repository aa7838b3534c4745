/*
 * Implements the arena-backed JSON nodes and the document that owns them. A leaf node keeps its
 * payload directly after itself in the same arena block: a string's UTF-16 text, preceded by a
 * size_t length when the text is long, or a number's double when the number is not a small
 * integer. Objects and lists hold their document's store, which gives them the arena for growing
 * their arrays and, for objects, the name table that turns member names into numbers. Each public
 * add path runs CheckAdoptable before it stores a pointer and sets attached_. JsonDocument creates
 * nodes, and Reset empties the name table and the arena together.
 */
#include "json/node.h"

#include <cmath>
#include <iterator>
#include <cstring>
#include <limits>

#include "json/arena.h"
#include "platform/codepage.h"

namespace korvel::json {

namespace {

// The 8-bit `ansi_name` as UTF-16, in `buffer` when it fits there, else in
// `spill`.
std::u16string_view WideName(std::string_view ansi_name, char16_t (&buffer)[64],
                             std::u16string& spill) {
  // A name longer than the 64-unit buffer is converted in one call into `spill`, which the caller
  // must keep alive as long as the returned view; a name of exactly 64 bytes still fits the
  // buffer.
  if (ansi_name.size() > std::size(buffer)) {
    spill = platform::AnsiToWide(ansi_name);
    return spill;
  }
  // AnsiCharToWide yields one unit per byte, so short names convert in place on the stack and
  // allocate nothing.
  for (size_t i = 0; i < ansi_name.size(); ++i) {
    buffer[i] = platform::AnsiCharToWide(static_cast<unsigned char>(ansi_name[i]));
  }
  return {buffer, ansi_name.size()};
}

// A new array of `capacity` entries for a list or object with `count`
// entries at `items`, which it copies; the old array stays in the arena
// unused, which costs at most as much again as the final array.
template <typename T>
T* Regrow(JsonArena& arena, const T* items, uint32_t count, uint32_t capacity, size_t extra_bytes) {
  // Positions are returned as int32_t, so a container already holding int32 max entries cannot
  // take another.
  if (count >= static_cast<uint32_t>(std::numeric_limits<int32_t>::max())) {
    throw Error("JSON object or list has too many entries");
  }
  // extra_bytes reserves room per entry after the array in the same block; objects pass 4 for
  // their name numbers, so capacity 8 in a 64-bit build takes 8 * (8 + 4) = 96 bytes.
  auto* fresh = static_cast<T*>(arena.Allocate(capacity * (sizeof(T) + extra_bytes), alignof(T)));
  // Only the T array is copied; the caller moves whatever lives in the extra room, because that
  // room's start shifts with the capacity.
  if (count != 0) std::memcpy(static_cast<void*>(fresh), items, count * sizeof(T));
  return fresh;
}

// Capacities run 4, 8, 16 and so on; with doubling, the abandoned arrays together are smaller than
// the newest one.
uint32_t GrownCapacity(uint32_t capacity) { return capacity == 0 ? 4 : capacity * 2; }

}  // namespace

JsonString* JsonString::Create(JsonArena* arena, size_t units) {
  // Texts under 255 units keep their length in the one-byte size_ and need no length word.
  if (units < kLongText) return CreateShort(arena, units);
  // Rejects unit counts whose byte size plus the header would overflow size_t.
  if (units > (std::numeric_limits<size_t>::max() - 64) / sizeof(char16_t)) throw std::bad_alloc();
  auto* node = new (arena->Allocate(sizeof(JsonString) + sizeof(size_t) + units * sizeof(char16_t),
                                    alignof(JsonString))) JsonString();
  // kLongText in size_ selects the long layout: a size_t length right after the 2-byte node, then
  // the text.
  node->size_ = kLongText;
  // memcpy because the address 2 bytes past the node need not be aligned for size_t.
  std::memcpy(reinterpret_cast<char*>(node + 1), &units, sizeof(units));
  return node;
}

// The layout chosen at creation is kept: a long string shortened below 255 units still reads its
// length from the size_t, so Chars() stays where Decode wrote the text.
void JsonString::Shrink(size_t units) {
  if (size_ != kLongText) {
    size_ = static_cast<uint8_t>(units);
  } else {
    std::memcpy(reinterpret_cast<char*>(this + 1), &units, sizeof(units));
  }
}

std::u16string_view JsonString::LongText() const {
  size_t units;
  std::memcpy(&units, reinterpret_cast<const char*>(this + 1), sizeof(units));
  return {Chars(), units};
}

JsonString* JsonString::Copy(JsonArena* arena, std::u16string_view text) {
  JsonString* node = Create(arena, text.size());
  // The empty case skips memcpy, since an empty view's data pointer may be null.
  if (!text.empty()) std::memcpy(node->Chars(), text.data(), text.size() * sizeof(char16_t));
  return node;
}

JsonString* JsonString::CopyAnsi(JsonArena* arena, std::string_view ansi_text) {
  // One unit per byte, so the node is sized by the byte count and filled in place.
  JsonString* node = Create(arena, ansi_text.size());
  char16_t* p = node->Chars();
  for (size_t i = 0; i < ansi_text.size(); ++i) {
    p[i] = platform::AnsiCharToWide(static_cast<unsigned char>(ansi_text[i]));
  }
  return node;
}

JsonNumber* JsonNumber::Create(JsonArena* arena, double value) {
  // Most numbers in device documents are small integers; -0 must stay a
  // double to keep its sign.
  if (value >= std::numeric_limits<int32_t>::min() && value <= std::numeric_limits<int32_t>::max()) {
    // The range test runs first because casting an out-of-range double, or NaN, to int32_t is
    // undefined.
    const auto small = static_cast<int32_t>(value);
    // The round trip rejects fractions (2.5 casts to 2), and signbit separates -0, which casts to
    // 0 and compares equal; 3.0 takes 8 bytes, 3.5 takes 16.
    if (small == value && !(small == 0 && std::signbit(value))) {
      return new (arena->Allocate(sizeof(JsonNumber), alignof(JsonNumber))) JsonNumber(true, small);
    }
  }
  // Aligned for double so that the value right after the 8-byte node is aligned as well.
  auto* node = new (arena->Allocate(sizeof(JsonNumber) + sizeof(double), alignof(double)))
      JsonNumber(false, 0);
  std::memcpy(reinterpret_cast<char*>(node + 1), &value, sizeof(value));
  return node;
}

// Meaningful only when small_ is false; value() makes that choice.
double JsonNumber::WideValue() const {
  double value;
  std::memcpy(&value, reinterpret_cast<const char*>(this + 1), sizeof(value));
  return value;
}

// These pin the layouts that the trailing data relies on: a string's text starts 2 bytes after the
// node, and a number's double starts 8 bytes after it.
static_assert(sizeof(JsonString) == 2 && alignof(JsonString) == alignof(char16_t));
static_assert(sizeof(JsonNumber) == 8 && alignof(JsonNumber) <= 8);
// The kind, two 32-bit counts and two pointers: 32 bytes in a 64-bit build,
// 20 in a 32-bit one.
constexpr size_t kContainerSize = sizeof(void*) == 8 ? 32 : 20;
static_assert(sizeof(JsonObject) == kContainerSize && sizeof(JsonList) == kContainerSize);
static_assert(sizeof(JsonBoolean) == 2 && sizeof(JsonNull) == 1);

EInvalidCast::EInvalidCast() : Error("Invalid class typecast") {}

// The text is copied into an owned string, so the variant does not depend on the arena.
Variant JsonNode::Value() const {
  switch (kind()) {
    case JsonKind::kString:
      return Variant::Text(std::u16string(static_cast<const JsonString*>(this)->text()));
    case JsonKind::kNumber:
      return Variant::Double(static_cast<const JsonNumber*>(this)->value());
    case JsonKind::kBoolean:
      return Variant::Boolean(static_cast<const JsonBoolean*>(this)->value());
    case JsonKind::kNull:
    case JsonKind::kObject:
    case JsonKind::kList:
      break;
  }
  return Variant::Null();
}

void JsonNode::CheckAdoptable(const JsonNode& parent, const JsonStore& store) const {
  bool same_document;
  switch (kind()) {
    case JsonKind::kObject:
      // Containers compare the store pointer they were created with.
      same_document = static_cast<const JsonObject*>(this)->store_ == &store;
      break;
    case JsonKind::kList:
      same_document = static_cast<const JsonList*>(this)->store_ == &store;
      break;
    default:
      // A leaf does not know its arena; ask the parent's arena instead. The
      // node was usually created just before, in the newest block.
      same_document = store.arena.Owns(this);
      break;
  }
  if (!same_document) throw Error("JSON node added to a tree of another document");
  // Rejects a node that is already in any parent, and a container added to itself.
  if (attached_ || this == &parent) throw Error("JSON node added to a tree twice");
}

// Performs no checks; callers run CheckAdoptable first.
int32_t JsonObject::Append(uint32_t name, JsonNode* node) {
  if (count_ == capacity_) {
    const uint32_t capacity = GrownCapacity(capacity_);
    JsonNode** nodes = Regrow(store_->arena, nodes_, count_, capacity, sizeof(uint32_t));
    // The new name array starts right after `capacity` node slots. The old names are copied before
    // nodes_ and capacity_ change, while NameNumbers() still points at their old place.
    auto* names = reinterpret_cast<uint32_t*>(nodes + capacity);
    if (count_ != 0) std::memcpy(names, NameNumbers(), count_ * sizeof(uint32_t));
    nodes_ = nodes;
    capacity_ = capacity;
  }
  nodes_[count_] = node;
  NameNumbers()[count_] = name;
  // attached_ is set only after growth succeeded, so a bad_alloc leaves the node free to be added
  // again.
  node->attached_ = true;
  return static_cast<int32_t>(count_++);
}

int32_t JsonObject::AddMember(std::u16string_view name, JsonNode* node) {
  if (node == nullptr) return -1;
  node->CheckAdoptable(*this, *store_);
  // The name is interned only after the check passes, so a rejected node leaves the name table
  // unchanged.
  return Append(store_->names.Intern(name), node);
}

int32_t JsonObject::AddMember(std::string_view ansi_name, JsonNode* node) {
  // The nullptr test comes before conversion so that no work is done for a missing node.
  if (node == nullptr) return -1;
  char16_t buffer[64];
  std::u16string spill;
  return AddMember(WideName(ansi_name, buffer, spill), node);
}

int32_t JsonObject::AddString(std::u16string_view name, std::string_view ansi_value) {
  // The value node is created in this document's arena just before, so the Owns check succeeds.
  return AddMember(name, JsonString::CopyAnsi(&store_->arena, ansi_value));
}

int32_t JsonObject::AddString(std::string_view ansi_name, std::string_view ansi_value) {
  return AddMember(ansi_name, JsonString::CopyAnsi(&store_->arena, ansi_value));
}

int32_t JsonObject::AddWideString(std::u16string_view name, std::u16string_view value) {
  return AddMember(name, JsonString::Copy(&store_->arena, value));
}

JsonObject* JsonObject::AddObject(std::u16string_view name) {
  auto* node = store_->arena.New<JsonObject>(store_);
  // The fresh node is in this store and unattached, so the check passes and the position is not
  // needed.
  AddMember(name, node);
  return node;
}

JsonList* JsonObject::AddList(std::u16string_view name) {
  auto* node = store_->arena.New<JsonList>(store_);
  AddMember(name, node);
  return node;
}

JsonMember JsonObject::Member(int32_t index) const {
  // The index is unchecked: the name array lies past the node array, so an index out of range
  // reads arbitrary arena memory.
  return {store_->names.Text(NameNumbers()[index]), nodes_[index]};
}

JsonNode* JsonObject::FieldByName(std::u16string_view name) const {
  // Names are numbered per document, so a name that no member of the
  // document has is answered without looking at the members.
  const uint32_t number = store_->names.Find(name);
  if (number == JsonNames::kNone) return nullptr;
  const uint32_t* names = NameNumbers();
  // First match wins, so with duplicate names the earliest member is found.
  for (uint32_t i = 0; i < count_; ++i) {
    if (names[i] == number) return nodes_[i];
  }
  return nullptr;
}

JsonNode* JsonObject::FieldByName(std::string_view ansi_name) const {
  char16_t buffer[64];
  std::u16string spill;
  return FieldByName(WideName(ansi_name, buffer, spill));
}

int32_t JsonList::AddItem(JsonNode* node) {
  if (node == nullptr) return -1;
  node->CheckAdoptable(*this, *store_);
  if (count_ == capacity_) {
    const uint32_t capacity = GrownCapacity(capacity_);
    // Lists need no extra room per entry; 4 items take 32 bytes in a 64-bit build.
    items_ = Regrow(store_->arena, items_, count_, capacity, 0);
    capacity_ = capacity;
  }
  items_[count_] = node;
  node->attached_ = true;
  return static_cast<int32_t>(count_++);
}

JsonObject* JsonList::AddObject() {
  auto* node = store_->arena.New<JsonObject>(store_);
  AddItem(node);
  return node;
}

JsonList* JsonList::AddList() {
  auto* node = store_->arena.New<JsonList>(store_);
  AddItem(node);
  return node;
}

JsonObject* AsObject(JsonNode* node) {
  // nullptr passes through untyped, so a missing field can be chained without a test.
  if (node != nullptr && node->kind() != JsonKind::kObject) throw EInvalidCast();
  return static_cast<JsonObject*>(node);
}

JsonList* AsList(JsonNode* node) {
  if (node != nullptr && node->kind() != JsonKind::kList) throw EInvalidCast();
  return static_cast<JsonList*>(node);
}

JsonBoolean* AsBoolean(JsonNode* node) {
  if (node != nullptr && node->kind() != JsonKind::kBoolean) throw EInvalidCast();
  return static_cast<JsonBoolean*>(node);
}

// The const forms only read kind(), so they reuse the non-const casts.
const JsonObject* AsObject(const JsonNode* node) { return AsObject(const_cast<JsonNode*>(node)); }
const JsonList* AsList(const JsonNode* node) { return AsList(const_cast<JsonNode*>(node)); }
const JsonBoolean* AsBoolean(const JsonNode* node) {
  return AsBoolean(const_cast<JsonNode*>(node));
}

JsonDocument::JsonDocument() : store_(std::make_unique<JsonStore>()) {}
JsonDocument::~JsonDocument() = default;
// The source keeps a null store, which Reset and MemoryUsage both handle.
JsonDocument::JsonDocument(JsonDocument&& other) noexcept
    : store_(std::move(other.store_)), root_(other.root_) {
  other.root_ = nullptr;
}
JsonDocument& JsonDocument::operator=(JsonDocument&& other) noexcept {
  if (this != &other) {
    // The previous store, with all its nodes, is destroyed here.
    store_ = std::move(other.store_);
    root_ = other.root_;
    other.root_ = nullptr;
  }
  return *this;
}

JsonObject* JsonDocument::NewObject() { return store_->arena.New<JsonObject>(store_.get()); }
JsonList* JsonDocument::NewList() { return store_->arena.New<JsonList>(store_.get()); }
JsonString* JsonDocument::NewString(std::u16string_view text) {
  return JsonString::Copy(&store_->arena, text);
}
JsonNumber* JsonDocument::NewNumber(double value) {
  return JsonNumber::Create(&store_->arena, value);
}
JsonBoolean* JsonDocument::NewBoolean(bool value) { return store_->arena.New<JsonBoolean>(value); }
JsonNull* JsonDocument::NewNull() { return store_->arena.New<JsonNull>(); }

void JsonDocument::Reset() {
  // A moved-from document gets a new store instead of resetting a missing one.
  if (store_ == nullptr) {
    store_ = std::make_unique<JsonStore>();
  } else {
    store_->names.Reset();
    store_->arena.Reset();
  }
  root_ = nullptr;
}

size_t JsonDocument::MemoryUsage() const {
  // A moved-from document reports 0.
  return store_ == nullptr ? 0 : store_->arena.MemoryUsage() + store_->names.MemoryUsage();
}

}  // namespace korvel::json
