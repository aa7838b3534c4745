// The scanner under ParseEvents (events.h), which is a template and so
// includes it: strings, numbers and literals read from the text, and the
// string token that handlers receive.
#ifndef KORVEL_JSON_LEXER_H_
#define KORVEL_JSON_LEXER_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace korvel::json {

// A string of the text (a member name or a string value) as a handler
// receives it. Valid only during the handler call that receives it: it may
// point into the text or into the parser's scratch memory.
class JsonStringToken {
 public:
  // Plain: the string is ASCII without escapes, and bytes() are its code
  // units one for one.
  bool plain() const { return plain_; }
  // The string's bytes with its escapes decoded: a \u escape stands for the
  // UTF-8 bytes of its code unit, so this is UTF-8 unless the text held
  // something else.
  std::string_view bytes() const { return bytes_; }

  // At least the number of UTF-16 units that Decode writes.
  size_t MaxUnits() const { return bytes_.size(); }
  // Writes the string's UTF-16 text to `out` (room for MaxUnits() units) and
  // returns the number of units: bytes() read as UTF-8 of one, two or three
  // bytes a unit (surrogates included, so a pair written as two \u escapes
  // gives that pair). Bytes that are no such UTF-8 (a stray continuation
  // byte, a lead byte without its continuation bytes, an overlong form, any
  // four-byte sequence) give the empty text: 0.
  size_t Decode(char16_t* out) const;
  // The same as a new string.
  std::u16string Text() const;

 private:
  friend class JsonLexer;
  std::string_view bytes_;
  bool plain_ = false;
};

// Reads tokens from a text. Each Read function is called at the first
// character of its token, reads it whole and leaves the position after it;
// on failure the position is unspecified.
class JsonLexer {
 public:
  explicit JsonLexer(std::string_view text) : p_(text.data()), end_(text.data() + text.size()) {}

  // Skips the UTF-8 byte-order mark when the text starts with it.
  void SkipByteOrderMark();
  // Every byte from 0x00 to 0x20 is whitespace.
  void SkipWhitespace() {
    while (p_ != end_ && static_cast<unsigned char>(*p_) <= 0x20) ++p_;
  }
  bool AtEnd() const { return p_ == end_; }
  const char* position() const { return p_; }
  char Peek() const { return *p_; }  // not at the end
  void Skip() { ++p_; }               // not at the end

  // A string from its opening quotation mark. False when it does not end or
  // holds a \u escape that is not four hex digits.
  bool ReadString(JsonStringToken* token);
  // After ReadString failed: whether it failed because the text ended inside
  // the string (with no closing quotation mark, or inside an escape), so
  // that more of the text could still make it a string.
  bool ran_out() const { return ran_out_; }
  size_t Remaining() const { return static_cast<size_t>(end_ - p_); }
  // A number: an optional '-' or '+', digits, optionally '.' and digits,
  // optionally 'e' or 'E', an optional sign and digits; '.' is the decimal
  // point. The value is correctly rounded; false when the form is not met or
  // the value is beyond the double range (one below it reads as zero). Reads
  // no byte after the first one that does not fit the form, and on failure
  // stops at that byte or at the end of the text.
  bool ReadNumber(double* value);
  // "true", "false" or "null" in lower case; what follows is not looked at.
  enum class Literal { kTrue, kFalse, kNull, kNone };
  Literal ReadLiteral();

 private:
  // The string from `start` (after its opening quotation mark), whose first
  // backslash is at `escape`, decoded into scratch_.
  bool ReadEscapedString(const char* start, const char* escape, JsonStringToken* token);
  // A string read failed at the end of the text.
  bool RanOut() {
    ran_out_ = true;
    return false;
  }

  const char* p_;
  const char* end_;
  bool ran_out_ = false;
  std::string scratch_;  // a string's bytes with its escapes decoded
};

}  // namespace korvel::json

#endif  // KORVEL_JSON_LEXER_H_
