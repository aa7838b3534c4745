// The JSON document tree: a JsonDocument owns an arena, and every node of the
// tree lives in the arena of the document that created it.
//
// Ownership. A node belongs to its document from the moment it is created;
// adding it to an object or a list of the same document hands it over to that
// parent (it must not be added anywhere else afterwards, and never to its own
// subtree). Freeing the document frees every node and every text in it at
// once, whether or not a node was ever added to a parent; JsonDocument::Reset
// does the same but keeps the arena's memory for the next tree. Nodes are
// never freed one by one: pointers to nodes stay valid until their document is
// destroyed or Reset. Member names and string values are copied into the arena
// when they are added. Nodes and members are never removed once added.
//
// Texts. Names and string values are UTF-16 code units. The 8-bit forms of the
// adding calls take Windows-1252 text and convert it by the code page.
//
// Memory. Leaf nodes are a few bytes: a string is 2 bytes followed by its
// text (10 from 255 units up), a number that is a 32-bit integer takes 8
// bytes (16 otherwise), a Boolean 2 and a null 1. Objects and lists take 32 bytes plus their
// arrays, which the parser sizes exactly: 8 bytes an element, 12 a member.
// A member keeps the number of its name; the document stores each distinct
// name once.
//
// Not thread-safe; a document and its nodes belong to one thread at a time.
#ifndef KORVEL_JSON_NODE_H_
#define KORVEL_JSON_NODE_H_

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "json/arena.h"
#include "json/variant.h"
#include "platform/error.h"

namespace korvel::json {

class JsonArena;
struct JsonStore;
class JsonTreeBuilder;
class JsonDocument;
class JsonObject;
class JsonList;
class JsonBoolean;

// Raised by AsObject, AsList and AsBoolean on a node of another kind, with
// the text "Invalid class typecast".
class EInvalidCast : public Error {
 public:
  EInvalidCast();
};

enum class JsonKind : uint8_t { kObject, kList, kString, kNumber, kBoolean, kNull };

// The common base of all node kinds. Nodes are created only by a JsonDocument
// (or the parser) and cannot be copied.
class JsonNode {
 public:
  JsonNode(const JsonNode&) = delete;
  JsonNode& operator=(const JsonNode&) = delete;

  JsonKind kind() const { return static_cast<JsonKind>(kind_); }

  // The node's value as a variant: a string's wide text, a number's double,
  // a Boolean's value (-1 or 0), and null for a null, an object or a list.
  Variant Value() const;

 protected:
  explicit JsonNode(JsonKind kind) : kind_(static_cast<uint8_t>(kind)), attached_(false) {}
  ~JsonNode() = default;

 private:
  // Throws korvel::Error unless this node may be added to `parent`, an
  // object or list of the document whose store is `store`.
  void CheckAdoptable(const JsonNode& parent, const JsonStore& store) const;

  friend class JsonObject;
  friend class JsonList;
  friend class JsonTreeBuilder;

  // Leaf nodes carry no arena pointer (most nodes are leaves, so it would be
  // a large share of a tree); only objects and lists, which must allocate
  // when members are added, know their arena.
  uint8_t kind_ : 4;      // a JsonKind
  uint8_t attached_ : 1;  // already added to an object or a list
};

// One member of an object: its name (valid as long as the document) and the
// node it holds.
struct JsonMember {
  std::u16string_view name;
  JsonNode* node;
};

// An ordered sequence of members, in the order they were added; duplicate
// names are kept and all of them are written.
class JsonObject : public JsonNode {
 public:
  // Appends the member `name` holding `node` and returns its position (from
  // 0). Given no node (nullptr) it adds nothing and returns -1. The node must
  // come from the same document and must not have been added before; either
  // mistake throws korvel::Error and adds nothing. The 8-bit name form
  // converts the name with the code page.
  int32_t AddMember(std::u16string_view name, JsonNode* node);
  int32_t AddMember(std::string_view ansi_name, JsonNode* node);

  // Appends a JsonString member whose value is the Windows-1252 text
  // `ansi_value` converted to UTF-16. Returns its position.
  int32_t AddString(std::u16string_view name, std::string_view ansi_value);
  int32_t AddString(std::string_view ansi_name, std::string_view ansi_value);
  // The same with a value that is already UTF-16.
  int32_t AddWideString(std::u16string_view name, std::u16string_view value);

  // Appends a new empty object or list as the member `name` and returns it.
  JsonObject* AddObject(std::u16string_view name);
  JsonList* AddList(std::u16string_view name);

  // The node of the first member called exactly `name` (code unit by code
  // unit, so letter case matters), or nullptr when there is none. Linear in
  // the number of members. The 8-bit form converts `name` first.
  JsonNode* FieldByName(std::u16string_view name) const;
  JsonNode* FieldByName(std::string_view ansi_name) const;

  // Number of members, and the member at `index` (0 <= index < Count(),
  // unchecked).
  int32_t Count() const { return static_cast<int32_t>(count_); }
  JsonMember Member(int32_t index) const;

 private:
  friend class JsonArena;
  friend class JsonDocument;
  friend class JsonNode;
  friend class JsonTreeBuilder;
  explicit JsonObject(JsonStore* store) : JsonNode(JsonKind::kObject), store_(store) {}

  // The numbers of the members' names follow the node array in the same
  // allocation.
  uint32_t* NameNumbers() const { return reinterpret_cast<uint32_t*>(nodes_ + capacity_); }
  int32_t Append(uint32_t name, JsonNode* node);

  uint32_t count_ = 0;
  uint32_t capacity_ = 0;
  JsonStore* store_;
  JsonNode** nodes_ = nullptr;
};

// An ordered sequence of nodes, in the order they were added.
class JsonList : public JsonNode {
 public:
  // Appends `node` and returns its position (from 0); given nullptr it adds
  // nothing and returns -1. Same preconditions and errors as AddMember.
  int32_t AddItem(JsonNode* node);

  // Appends a new empty object or list and returns it.
  JsonObject* AddObject();
  JsonList* AddList();

  int32_t Count() const { return static_cast<int32_t>(count_); }

  // The element at `index`, or nullptr when index < 0 or index >= Count().
  JsonNode* Child(int32_t index) const {
    return index >= 0 && static_cast<uint32_t>(index) < count_ ? items_[index] : nullptr;
  }

 private:
  friend class JsonArena;
  friend class JsonDocument;
  friend class JsonNode;
  friend class JsonTreeBuilder;
  explicit JsonList(JsonStore* store) : JsonNode(JsonKind::kList), store_(store) {}

  uint32_t count_ = 0;
  uint32_t capacity_ = 0;
  JsonStore* store_;
  JsonNode** items_ = nullptr;
};

class alignas(char16_t) JsonString : public JsonNode {
 public:
  // UTF-16 code units, valid as long as the node.
  std::u16string_view text() const {
    return size_ != kLongText ? std::u16string_view(Chars(), size_) : LongText();
  }

 private:
  friend class JsonDocument;
  friend class JsonObject;
  friend class JsonTreeBuilder;

  // The text follows the node in the same allocation. A text of kLongText
  // units or more has its length as a size_t between the node and the text.
  static constexpr uint8_t kLongText = UINT8_MAX;

  JsonString() : JsonNode(JsonKind::kString) {}

  // A new string node in `arena` with room for `units` code units, its
  // length set to `units` and its text left for the caller to fill through
  // Chars().
  static JsonString* Create(JsonArena* arena, size_t units);
  // Create for a text shorter than kLongText units, inline: the parser's
  // path for nearly every string.
  static JsonString* CreateShort(JsonArena* arena, size_t units) {
    auto* node = new (arena->Allocate(sizeof(JsonString) + units * sizeof(char16_t),
                                      alignof(JsonString))) JsonString();
    node->size_ = static_cast<uint8_t>(units);
    return node;
  }
  // New string nodes holding a copy of `text`, or of the Windows-1252
  // `ansi_text` converted to UTF-16.
  static JsonString* Copy(JsonArena* arena, std::u16string_view text);
  static JsonString* CopyAnsi(JsonArena* arena, std::string_view ansi_text);
  // Shortens the text to `units` (no more than it was created with).
  void Shrink(size_t units);
  std::u16string_view LongText() const;

  const char16_t* Chars() const {
    const char* p = reinterpret_cast<const char*>(this + 1);
    return reinterpret_cast<const char16_t*>(size_ != kLongText ? p : p + sizeof(size_t));
  }
  char16_t* Chars() { return const_cast<char16_t*>(static_cast<const JsonString*>(this)->Chars()); }

  uint8_t size_ = 0;
};

class JsonNumber : public JsonNode {
 public:
  double value() const { return small_ ? small_value_ : WideValue(); }

 private:
  friend class JsonDocument;
  friend class JsonTreeBuilder;

  // A value that is a 32-bit integer (not -0) is kept in small_value_;
  // any other follows the node as a double in the same allocation.
  static JsonNumber* Create(JsonArena* arena, double value);
  JsonNumber(bool small, int32_t small_value)
      : JsonNode(JsonKind::kNumber), small_(small), small_value_(small_value) {}
  double WideValue() const;

  bool small_;
  int32_t small_value_;
};

class JsonBoolean : public JsonNode {
 public:
  bool value() const { return value_; }

 private:
  friend class JsonArena;
  friend class JsonTreeBuilder;
  friend class JsonDocument;
  explicit JsonBoolean(bool value) : JsonNode(JsonKind::kBoolean), value_(value) {}
  bool value_;
};

class JsonNull : public JsonNode {
 private:
  friend class JsonArena;
  friend class JsonTreeBuilder;
  friend class JsonDocument;
  JsonNull() : JsonNode(JsonKind::kNull) {}
};

// Typed access: nullptr stays nullptr; a node of the kind asked for comes
// back typed; any other node throws EInvalidCast ("Invalid class typecast").
JsonObject* AsObject(JsonNode* node);
JsonList* AsList(JsonNode* node);
JsonBoolean* AsBoolean(JsonNode* node);
const JsonObject* AsObject(const JsonNode* node);
const JsonList* AsList(const JsonNode* node);
const JsonBoolean* AsBoolean(const JsonNode* node);

// Owns an arena and every node created in it (see the top of this file).
// Move-only; a moved-from document is empty and may only be destroyed,
// assigned to or Reset. Creating nodes throws std::bad_alloc when memory runs
// out.
class JsonDocument {
 public:
  JsonDocument();
  ~JsonDocument();
  JsonDocument(JsonDocument&& other) noexcept;
  JsonDocument& operator=(JsonDocument&& other) noexcept;
  JsonDocument(const JsonDocument&) = delete;
  JsonDocument& operator=(const JsonDocument&) = delete;

  // New nodes, owned by this document; not yet part of any tree.
  JsonObject* NewObject();
  JsonList* NewList();
  JsonString* NewString(std::u16string_view text);
  JsonNumber* NewNumber(double value);
  JsonBoolean* NewBoolean(bool value);
  JsonNull* NewNull();

  // The document's top node: the parsed value after ParseText, or whatever
  // set_root chose; nullptr in a new document. Purely a convenience for
  // handing a tree around: any node can be generated on its own.
  JsonNode* root() const { return root_; }
  void set_root(JsonNode* node) { root_ = node; }

  // Frees every node (all pointers into this document become invalid) and
  // clears the root, keeping the arena's largest block of memory so that
  // building the next small tree allocates nothing.
  void Reset();

  // Bytes the document holds from the system: its arena and its table of
  // names (for benchmarks and tests).
  size_t MemoryUsage() const;

 private:
  friend class JsonTreeBuilder;

  std::unique_ptr<JsonStore> store_;
  JsonNode* root_ = nullptr;
};

}  // namespace korvel::json

#endif  // KORVEL_JSON_NODE_H_
