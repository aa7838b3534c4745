// JSON text generation. GenerateText turns a tree into text; JsonTextWriter
// writes the same text piece by piece, so that a document too large to hold
// as one tree (a million clients) can be written in parts with exactly the
// bytes GenerateText would give for the whole tree. GenerateText is built on
// the writer, so the two agree by construction.
//
// The text: no whitespace and no line break anywhere, no byte-order mark,
// nothing after the root's closing bracket. Names and strings are UTF-8,
// converted one UTF-16 code unit at a time (a surrogate unit on its own in
// three bytes), with these escapes applied to each byte: 0x08 \b, 0x09 \t,
// 0x0A \n, 0x0C \f, 0x0D \r, '"' \", '/' \/, '\' \\, any other byte below
// 0x20 as \u00XX with uppercase hex digits; every other byte, 0x7F and all
// bytes of multi-byte sequences included, unchanged. Numbers are written in
// the general format with at most 15 significant digits and '.' as the
// decimal point; a NaN or infinite number, which has no JSON form, is
// written as null.
#ifndef KORVEL_JSON_WRITER_H_
#define KORVEL_JSON_WRITER_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "json/node.h"

namespace korvel::json {

// Appends the text of `node` and its subtree to `out`. Iterative: any depth
// is fine. Throws only std::bad_alloc.
void GenerateText(const JsonNode& node, std::string& out);
std::string GenerateText(const JsonNode& node);

// A member's name fixed when the program is built, in ASCII that a string
// takes as it is (0x20 to 0x7E but '"', '/' and '\'), of at most 12 bytes:
// kept as the text that starts the member, `"NAME":"`, so that writing it is
// one copy. Made from a string literal at compile time; any other name does
// not compile.
class MemberName {
 public:
  template <size_t N>
  consteval MemberName(const char (&name)[N]) {  // NOLINT: meant to convert
    static_assert(N >= 1 && N - 1 <= kMostBytes, "a member name of at most 12 bytes");
    text_[0] = '"';
    for (size_t i = 0; i + 1 < N; ++i) {
      const char c = name[i];
      if (c < 0x20 || c > 0x7E || c == '"' || c == '/' || c == '\\') {
        throw "a member name needs no escape";  // stops the compilation
      }
      text_[i + 1] = c;
    }
    text_[N] = '"';
    text_[N + 1] = ':';
    text_[N + 2] = '"';
    size_ = static_cast<uint8_t>(N + 3);
  }

  // The name itself.
  std::string_view name() const { return std::string_view(text_ + 1, size_ - 4u); }

 private:
  friend class JsonTextWriter;
  static constexpr size_t kMostBytes = 12;
  char text_[16] = {};  // `"NAME":"` and zeros
  uint8_t size_ = 0;
};

// Writes JSON text into a caller's string, which it only ever appends to.
// Commas between list elements and between members are written by the
// writer. The caller is responsible for the structure: Begin/End calls must
// pair up, every value inside an object must follow a Key, and exactly one
// value stands at the top; misuse gives invalid text (and trips an assertion
// in debug builds), never undefined behaviour.
//
// The text gathers in the writer's own buffer of a few kilobytes and reaches
// the sink whenever that buffer fills, at once when the top value is
// complete (depth() back to 0), on Flush() or sink(), and when the writer is
// destroyed. So between calls the sink holds a prefix of the text, and all of
// it once the document is complete: the caller may take the text out of the
// sink at any time (write it to a file and clear the string), and what it
// takes, followed by the rest, is exactly the document. The writer keeps its
// state itself and never reads back what it wrote. Not copyable or movable.
class JsonTextWriter {
 public:
  explicit JsonTextWriter(std::string& sink) : out_(sink) {}
  ~JsonTextWriter();
  JsonTextWriter(const JsonTextWriter&) = delete;
  JsonTextWriter& operator=(const JsonTextWriter&) = delete;

  // Hands everything written so far to the sink.
  void Flush();
  // The sink, holding everything written so far.
  std::string& sink() {
    Flush();
    return out_;
  }

  void BeginObject();
  void EndObject();
  void BeginList();
  void EndList();

  // The name of the next member of the current object.
  void Key(std::u16string_view name);
  void Key(std::string_view ansi_name);  // Windows-1252

  // Values: in a list, or after a Key in an object, or as the one top value.
  void WriteString(std::u16string_view text);
  // A Windows-1252 text, written straight to UTF-8: the same bytes as
  // AnsiToWide followed by WriteString, without the intermediate wide text.
  void WriteAnsiString(std::string_view ansi_text);
  void WriteNumber(double value);
  void WriteBoolean(bool value);
  void WriteNull();
  // A whole subtree, as GenerateText writes it.
  void WriteNode(const JsonNode& node);

  // Key followed by WriteAnsiString: the member a JsonObject::AddString would
  // add, in text form. The 8-bit form writes name and value in one step, the
  // fastest way to write a member (about a sixth faster than the two calls).
  void AnsiMember(std::u16string_view name, std::string_view ansi_value) {
    Key(name);
    WriteAnsiString(ansi_value);
  }
  void AnsiMember(std::string_view ansi_name, std::string_view ansi_value);
  // The same for a name fixed when the program is built, the fastest way to
  // write a member: the export writes some twenty a record.
  void Member(const MemberName& name, std::string_view ansi_value);

  // Lists and objects begun and not yet ended.
  int depth() const { return depth_; }

 private:
  // An object or list that WriteNode has opened, and its next child.
  struct Frame {
    const JsonNode* node;
    int32_t next;
  };

  static constexpr size_t kBufferSize = 4096;

  // Room for `bytes` (at most kBufferSize) at the write position, which it
  // returns; the caller advances w_ past what it wrote.
  char* Room(size_t bytes) {
    if (static_cast<size_t>(buffer_ + kBufferSize - w_) < bytes) Flush();
    return w_;
  }
  // After a value: a comma goes before the next, and a complete top value
  // goes to the sink.
  void EndValue() {
    need_comma_ = true;
    if (depth_ == 0) Flush();
  }
  void Open(char bracket);
  void Close(char bracket);
  // A string (a Windows-1252 std::string_view or a UTF-16 one) with the
  // comma before it, and the colon after it when it is a key.
  template <bool kKey, typename Text>
  void PutString(Text text);
  // A literal or a number's text, with the comma before it.
  void PutWord(std::string_view word);
  void OpenNode(const JsonNode& node);
  void WriteTree(const JsonNode& root, size_t base);

  std::string& out_;
  char buffer_[kBufferSize];
  char* w_ = buffer_;
  std::vector<Frame> stack_;  // kept between WriteNode calls to spare allocations
  int depth_ = 0;
  bool need_comma_ = false;  // a value or member was just completed at this level
};

}  // namespace korvel::json

#endif  // KORVEL_JSON_WRITER_H_
