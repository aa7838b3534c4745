#include "json/node.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "json/arena.h"
#include "platform/codepage.h"

namespace korvel::json {

namespace {

std::u16string_view CopyWide(JsonArena* arena, std::u16string_view text) {
  if (text.empty()) return {};
  char16_t* p = arena->AllocateArray<char16_t>(text.size());
  std::memcpy(p, text.data(), text.size() * sizeof(char16_t));
  return {p, text.size()};
}

std::u16string_view CopyAnsi(JsonArena* arena, std::string_view text) {
  if (text.empty()) return {};
  char16_t* p = arena->AllocateArray<char16_t>(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    p[i] = platform::AnsiCharToWide(static_cast<unsigned char>(text[i]));
  }
  return {p, text.size()};
}

// Makes room for one more entry by doubling; the old array stays in the
// arena unused, which costs at most as much again as the final array.
template <typename T>
void Grow(JsonArena* arena, T*& items, uint32_t count, uint32_t& capacity) {
  if (count < capacity) return;
  if (count >= static_cast<uint32_t>(std::numeric_limits<int32_t>::max())) {
    throw Error("JSON object or list has too many entries");
  }
  uint32_t grown = capacity == 0 ? 4 : capacity * 2;
  T* fresh = arena->AllocateArray<T>(grown);
  if (count != 0) std::memcpy(static_cast<void*>(fresh), items, count * sizeof(T));
  items = fresh;
  capacity = grown;
}

}  // namespace

JsonString* JsonString::Create(JsonArena* arena, size_t units) {
  JsonString* node;
  if (units < kLongText) {
    node = new (arena->Allocate(sizeof(JsonString) + units * sizeof(char16_t), alignof(JsonString)))
        JsonString();
    node->size_ = static_cast<uint32_t>(units);
  } else {
    if (units > (std::numeric_limits<size_t>::max() - 64) / sizeof(char16_t)) throw std::bad_alloc();
    node = new (arena->Allocate(sizeof(JsonString) + sizeof(size_t) + units * sizeof(char16_t),
                                alignof(size_t))) JsonString();
    node->size_ = kLongText;
    std::memcpy(reinterpret_cast<char*>(node + 1), &units, sizeof(units));
  }
  return node;
}

void JsonString::Shrink(size_t units) {
  if (size_ != kLongText) {
    size_ = static_cast<uint32_t>(units);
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
  if (!text.empty()) std::memcpy(node->Chars(), text.data(), text.size() * sizeof(char16_t));
  return node;
}

JsonString* JsonString::CopyAnsi(JsonArena* arena, std::string_view ansi_text) {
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
    const auto small = static_cast<int32_t>(value);
    if (small == value && !(small == 0 && std::signbit(value))) {
      return new (arena->Allocate(sizeof(JsonNumber), alignof(JsonNumber))) JsonNumber(true, small);
    }
  }
  auto* node = new (arena->Allocate(sizeof(JsonNumber) + sizeof(double), alignof(double)))
      JsonNumber(false, 0);
  std::memcpy(reinterpret_cast<char*>(node + 1), &value, sizeof(value));
  return node;
}

double JsonNumber::WideValue() const {
  double value;
  std::memcpy(&value, reinterpret_cast<const char*>(this + 1), sizeof(value));
  return value;
}

static_assert(sizeof(JsonString) == 8 && sizeof(JsonNumber) == 8 && alignof(JsonNumber) <= 8);
static_assert(sizeof(JsonBoolean) == 3 && sizeof(JsonNull) == 2);

EInvalidCast::EInvalidCast() : Error("Invalid class typecast") {}

Variant JsonNode::Value() const {
  switch (kind_) {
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

void JsonNode::CheckAdoptable(const JsonNode& parent, const JsonArena& arena) const {
  bool same_document;
  switch (kind_) {
    case JsonKind::kObject:
      same_document = static_cast<const JsonObject*>(this)->arena_ == &arena;
      break;
    case JsonKind::kList:
      same_document = static_cast<const JsonList*>(this)->arena_ == &arena;
      break;
    default:
      // A leaf does not know its arena; ask the parent's arena instead. The
      // node was usually created just before, in the newest block.
      same_document = arena.Owns(this);
      break;
  }
  if (!same_document) throw Error("JSON node added to a tree of another document");
  if (attached_ || this == &parent) throw Error("JSON node added to a tree twice");
}

int32_t JsonObject::AddMember(std::u16string_view name, JsonNode* node) {
  if (node == nullptr) return -1;
  node->CheckAdoptable(*this, *arena_);
  Grow(arena_, members_, count_, capacity_);
  members_[count_] = JsonMember{CopyWide(arena_, name), node};
  node->attached_ = true;
  return static_cast<int32_t>(count_++);
}

int32_t JsonObject::AddMember(std::string_view ansi_name, JsonNode* node) {
  if (node == nullptr) return -1;
  node->CheckAdoptable(*this, *arena_);
  Grow(arena_, members_, count_, capacity_);
  members_[count_] = JsonMember{CopyAnsi(arena_, ansi_name), node};
  node->attached_ = true;
  return static_cast<int32_t>(count_++);
}

int32_t JsonObject::AddString(std::u16string_view name, std::string_view ansi_value) {
  return AddMember(name, JsonString::CopyAnsi(arena_, ansi_value));
}

int32_t JsonObject::AddString(std::string_view ansi_name, std::string_view ansi_value) {
  return AddMember(ansi_name, JsonString::CopyAnsi(arena_, ansi_value));
}

int32_t JsonObject::AddWideString(std::u16string_view name, std::u16string_view value) {
  return AddMember(name, JsonString::Copy(arena_, value));
}

JsonObject* JsonObject::AddObject(std::u16string_view name) {
  auto* node = arena_->New<JsonObject>(arena_);
  AddMember(name, node);
  return node;
}

JsonList* JsonObject::AddList(std::u16string_view name) {
  auto* node = arena_->New<JsonList>(arena_);
  AddMember(name, node);
  return node;
}

JsonNode* JsonObject::FieldByName(std::u16string_view name) const {
  for (uint32_t i = 0; i < count_; ++i) {
    if (members_[i].name == name) return members_[i].node;
  }
  return nullptr;
}

JsonNode* JsonObject::FieldByName(std::string_view ansi_name) const {
  return FieldByName(std::u16string_view(platform::AnsiToWide(ansi_name)));
}

int32_t JsonList::AddItem(JsonNode* node) {
  if (node == nullptr) return -1;
  node->CheckAdoptable(*this, *arena_);
  Grow(arena_, items_, count_, capacity_);
  items_[count_] = node;
  node->attached_ = true;
  return static_cast<int32_t>(count_++);
}

JsonObject* JsonList::AddObject() {
  auto* node = arena_->New<JsonObject>(arena_);
  AddItem(node);
  return node;
}

JsonList* JsonList::AddList() {
  auto* node = arena_->New<JsonList>(arena_);
  AddItem(node);
  return node;
}

JsonObject* AsObject(JsonNode* node) {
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

const JsonObject* AsObject(const JsonNode* node) { return AsObject(const_cast<JsonNode*>(node)); }
const JsonList* AsList(const JsonNode* node) { return AsList(const_cast<JsonNode*>(node)); }
const JsonBoolean* AsBoolean(const JsonNode* node) {
  return AsBoolean(const_cast<JsonNode*>(node));
}

JsonDocument::JsonDocument() : arena_(std::make_unique<JsonArena>()) {}
JsonDocument::~JsonDocument() = default;
JsonDocument::JsonDocument(JsonDocument&& other) noexcept
    : arena_(std::move(other.arena_)), root_(other.root_) {
  other.root_ = nullptr;
}
JsonDocument& JsonDocument::operator=(JsonDocument&& other) noexcept {
  if (this != &other) {
    arena_ = std::move(other.arena_);
    root_ = other.root_;
    other.root_ = nullptr;
  }
  return *this;
}

JsonObject* JsonDocument::NewObject() { return arena_->New<JsonObject>(arena_.get()); }
JsonList* JsonDocument::NewList() { return arena_->New<JsonList>(arena_.get()); }
JsonString* JsonDocument::NewString(std::u16string_view text) {
  return JsonString::Copy(arena_.get(), text);
}
JsonString* JsonDocument::NewAnsiString(std::string_view ansi_text) {
  return JsonString::CopyAnsi(arena_.get(), ansi_text);
}
JsonNumber* JsonDocument::NewNumber(double value) { return JsonNumber::Create(arena_.get(), value); }
JsonBoolean* JsonDocument::NewBoolean(bool value) { return arena_->New<JsonBoolean>(value); }
JsonNull* JsonDocument::NewNull() { return arena_->New<JsonNull>(); }

void JsonDocument::Reset() {
  if (arena_ == nullptr) {
    arena_ = std::make_unique<JsonArena>();
  } else {
    arena_->Reset();
  }
  root_ = nullptr;
}

size_t JsonDocument::MemoryUsage() const { return arena_ == nullptr ? 0 : arena_->MemoryUsage(); }

}  // namespace korvel::json
