// JSON text parsing into a tree: ParseText for a whole text, and
// JsonTreeBuilder, the event handler it is built on, for building trees of
// single values from an event stream (events.h).
#ifndef KORVEL_JSON_PARSER_H_
#define KORVEL_JSON_PARSER_H_

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "json/events.h"
#include "json/node.h"

namespace korvel::json {

// Parses the first JSON value of `text` into a new document whose root() is
// that value; the caller owns the document. Returns std::nullopt, and keeps
// nothing, when the text holds no parsable value; there is no message and no
// position, and no error escapes (memory exhaustion aside: std::bad_alloc).
//
// Rules:
// - A leading UTF-8 byte-order mark (EF BB BF) is skipped. Every byte from
//   0x00 to 0x20 is whitespace before a value and around brackets, commas and
//   colons. Whatever follows the first complete value is ignored.
// - Values of the standard grammar: true, false, null (lower case only);
//   numbers with an optional '-', digits, an optional '.' and digits, an
//   optional exponent (e or E, optional sign, digits), where a '.' or an
//   exponent mark without a digit after it fails ("1.", "1e"); '.' is the
//   decimal point whatever the regional settings; a number beyond the double
//   range fails, one below it reads as 0.
// - Strings: the escapes \" \\ \/ \b \f \n \r \t \' and \uXXXX (hex digits of
//   either case) are decoded; four characters after \u that are not hex make
//   the whole parse fail. A \u escape stands for the UTF-8 bytes of its code
//   unit; the string's bytes, escapes decoded, are then read as UTF-8 one,
//   two or three bytes to a UTF-16 code unit (surrogates included, so a pair
//   written as two \u escapes gives that pair). A string that is no such
//   UTF-8 (a stray continuation byte, a lead byte without its continuation
//   bytes, an overlong form, any four-byte sequence) gets the empty text as
//   its value and the parse goes on.
// - Objects and lists keep their members and elements in the order read;
//   repeated names are all kept.
// - Also accepted, as documents from the device have always been read: a
//   missing comma between elements or members, a comma after the last one
//   (but never two commas in a row, nor a comma first: "[1,,2]" and "[,1]"
//   fail), a literal directly followed by other characters ("truex" is true
//   followed by ignored text), a leading '+' or leading zeros in a number,
//   raw control bytes inside a string, and a backslash before a character
//   outside the escape list (both are dropped).
// - Lists and objects nested deeper than kMaxParseDepth make the parse fail.
// Linear in the size of the text; the parser does not recurse. It is
// ParseEvents (events.h) with a JsonTreeBuilder as the handler.
std::optional<JsonDocument> ParseText(std::string_view text);

// Whether `text` holds nothing but whitespace (bytes 0x00 to 0x20) after an
// optional byte-order mark: a text in which there is no value to look for.
bool IsBlankText(std::string_view text);

// Why a text holds no parsable value: where it stops being JSON (see
// ParseEvents: the first byte of the token that cannot be read, or the
// text's size when it ends before the value does), and whether that token
// is a list or object nested deeper than kMaxParseDepth.
struct JsonFault {
  size_t at = 0;
  bool too_deep = false;
};

// The fault of `text` when it holds no parsable value; nothing when it
// holds one.
std::optional<JsonFault> MalformedAt(std::string_view text);

// The event handler that builds the tree of one value in a document: the
// value whose events it receives, from the first (a scalar event or a Begin)
// to the one that completes it. Its handler calls (see events.h) return
// false only when a list or object would exceed 2^31 - 1 entries. Nodes are
// created as the events arrive; they belong to the document, which frees
// them (Reset or destruction) whether or not the value was completed.
//
// From inside another handler: on the event that starts the value of
// interest, Clear() the builder (and Reset() the document, to reuse its
// memory), then forward that event and every following one to the builder
// until complete(). value() is then the subtree, for AsObject, FieldByName,
// Value and the rest. When the surrounding parse ends in kMalformed, the
// subtrees built so far came from a text that is no document; the caller
// drops them like every other effect of its events.
class JsonTreeBuilder {
 public:
  // Builds into `doc`, which must outlive the builder (or be Reset, never
  // moved from, while the builder is in use).
  explicit JsonTreeBuilder(JsonDocument& doc);

  bool BeginObject();
  bool Key(const JsonStringToken& name);
  bool EndObject();
  bool BeginList();
  bool EndList();
  bool String(const JsonStringToken& text);
  bool Number(double value);
  bool Boolean(bool value);
  bool Null();

  // Whether a whole value has been received; value() is it (nullptr before).
  bool complete() const { return value_ != nullptr; }
  JsonNode* value() const { return value_; }

  // Forgets the value and any partial one, to start on the next value. Their
  // nodes stay in the document until it is Reset.
  void Clear();

 private:
  struct Open {
    JsonNode* node;        // a JsonObject or a JsonList
    size_t first;          // its first child in children_
    uint32_t key = 0;      // objects: the name of the member being read
  };
  struct Child {
    uint32_t name;
    JsonNode* node;
  };
  // A member name seen before: its bytes and its number in the document.
  struct CachedName {
    char bytes[24];
    uint8_t size = 0;
    uint32_t number = 0;
    uint32_t generation = UINT32_MAX;
  };
  static constexpr size_t kCachedNames = 256;  // a power of two

  bool Add(JsonNode* node);
  bool Close();
  uint32_t NameNumber(const JsonStringToken& name);

  JsonStore* store_;
  std::vector<Open> open_;
  // The children of all open containers, each container's in one run, until
  // it closes and gets an exactly sized array in the arena.
  std::vector<Child> children_;
  // Documents repeat the same few names in every entry: names of up to 24
  // plain ASCII bytes are looked up here by their bytes before the
  // document's table. A slot taken by another name is overwritten.
  std::vector<CachedName> names_;
  JsonNode* value_ = nullptr;
};

}  // namespace korvel::json

#endif  // KORVEL_JSON_PARSER_H_
