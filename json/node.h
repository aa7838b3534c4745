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
// Not thread-safe; a document and its nodes belong to one thread at a time.
#ifndef KORVEL_JSON_NODE_H_
#define KORVEL_JSON_NODE_H_

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "json/variant.h"
#include "platform/error.h"

namespace korvel::json {

class JsonArena;
class JsonParser;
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

  JsonKind kind() const { return kind_; }

  // The node's value as a variant: a string's wide text, a number's double,
  // a Boolean's value (-1 or 0), and null for a null, an object or a list.
  Variant Value() const;

 protected:
  JsonNode(JsonKind kind, JsonArena* arena) : kind_(kind), arena_(arena) {}
  ~JsonNode() = default;

  JsonArena* arena() const { return arena_; }

 private:
  // Throws korvel::Error unless this node may be added to `parent`.
  void CheckAdoptable(const JsonNode& parent) const;

  friend class JsonObject;
  friend class JsonList;
  friend class JsonParser;

  JsonKind kind_;
  bool attached_ = false;  // already added to an object or a list
  JsonArena* arena_;
};

// One member of an object: a name and the node it holds.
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
  const JsonMember& Member(int32_t index) const { return members_[index]; }

 private:
  friend class JsonArena;
  friend class JsonDocument;
  friend class JsonParser;
  explicit JsonObject(JsonArena* arena) : JsonNode(JsonKind::kObject, arena) {}

  JsonMember* members_ = nullptr;
  uint32_t count_ = 0;
  uint32_t capacity_ = 0;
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
  friend class JsonParser;
  explicit JsonList(JsonArena* arena) : JsonNode(JsonKind::kList, arena) {}

  JsonNode** items_ = nullptr;
  uint32_t count_ = 0;
  uint32_t capacity_ = 0;
};

class JsonString : public JsonNode {
 public:
  // UTF-16 code units, valid as long as the node.
  std::u16string_view text() const { return {data_, size_}; }

 private:
  friend class JsonArena;
  friend class JsonDocument;
  friend class JsonParser;
  JsonString(JsonArena* arena, std::u16string_view text)
      : JsonNode(JsonKind::kString, arena), data_(text.data()), size_(text.size()) {}

  const char16_t* data_;
  size_t size_;
};

class JsonNumber : public JsonNode {
 public:
  double value() const { return value_; }

 private:
  friend class JsonArena;
  friend class JsonDocument;
  JsonNumber(JsonArena* arena, double value) : JsonNode(JsonKind::kNumber, arena), value_(value) {}
  double value_;
};

class JsonBoolean : public JsonNode {
 public:
  bool value() const { return value_; }

 private:
  friend class JsonArena;
  friend class JsonDocument;
  JsonBoolean(JsonArena* arena, bool value) : JsonNode(JsonKind::kBoolean, arena), value_(value) {}
  bool value_;
};

class JsonNull : public JsonNode {
 private:
  friend class JsonArena;
  friend class JsonDocument;
  explicit JsonNull(JsonArena* arena) : JsonNode(JsonKind::kNull, arena) {}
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
  JsonString* NewAnsiString(std::string_view ansi_text);  // Windows-1252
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

  // Bytes the arena holds from the system (for benchmarks and tests).
  size_t MemoryUsage() const;

 private:
  friend class JsonParser;

  std::unique_ptr<JsonArena> arena_;
  JsonNode* root_ = nullptr;
};

}  // namespace korvel::json

#endif  // KORVEL_JSON_NODE_H_
