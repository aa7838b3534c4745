/*
 * Checks whether a text is exactly one JSON value and, if not, finds the byte offset and reason of
 * the first error. A private recursive-descent Scanner walks the text with a single cursor, at_.
 * Each parse method starts with at_ on the first byte of its construct and leaves it just past the
 * end. A failing step calls Fail, which records the offset and reason and returns false, and each
 * caller then returns false at once, so the first recorded error is the one reported.
 * LineAndColumn turns such an offset into a position for messages.
 */
#include "hostlib/tool/json_syntax.h"

#include <cstring>

namespace korvel::hostlib {

namespace {

// Excludes '\0' because strchr also finds the set's terminator, which would make NUL match every
// set.
bool IsOneOf(const char* set, char c) { return c != '\0' && std::strchr(set, c) != nullptr; }

class Scanner {
 public:
  explicit Scanner(std::string_view text) : s_(text) {}

  std::optional<JsonSyntaxError> Run() {
    // Trailing white space is allowed, but any other byte after the value is an error at that
    // byte.
    if (!Value(0)) return error_;
    SkipSpace();
    if (at_ != s_.size()) return JsonSyntaxError{at_, "unexpected text after the value"};
    return std::nullopt;
  }

 private:
  // Bounds the recursion. Value rejects a depth above this, so a value nested more than 1000
  // containers deep fails with "nested too deeply".
  static constexpr int kMaxDepth = 1000;

  bool Fail(const char* reason) {
    error_ = JsonSyntaxError{at_, reason};
    return false;
  }
  void SkipSpace() {
    while (at_ < s_.size() && IsOneOf(" \t\r\n", s_[at_])) ++at_;
  }
  bool Eat(char c) {
    if (at_ < s_.size() && s_[at_] == c) {
      ++at_;
      return true;
    }
    return false;
  }
  bool IsDigit() const { return at_ < s_.size() && s_[at_] >= '0' && s_[at_] <= '9'; }

  bool Value(int depth) {
    SkipSpace();
    // The end-of-text check comes before the depth check, so truncated text is reported as ending
    // rather than as too deep.
    if (at_ == s_.size()) return Fail("the text ends where a value is expected");
    if (depth > kMaxDepth) return Fail("nested too deeply");
    char c = s_[at_];
    if (c == '{') return Container(depth, '}', true);
    if (c == '[') return Container(depth, ']', false);
    if (c == '"') return String();
    if (c == '-' || (c >= '0' && c <= '9')) return Number();
    for (const char* word : {"true", "false", "null"}) {
      // Only the word's own bytes are matched, so "truex" passes here and its 'x' is reported by
      // the caller as unexpected.
      if (s_.substr(at_, std::strlen(word)) == word) {
        at_ += std::strlen(word);
        return true;
      }
    }
    return Fail("expected a value");
  }

  bool Container(int depth, char close, bool object) {
    // Called with at_ on the opening bracket. The immediate check for the closing bracket accepts
    // empty containers.
    ++at_;
    SkipSpace();
    if (Eat(close)) return true;
    for (;;) {
      if (object) {
        SkipSpace();
        if (at_ >= s_.size() || s_[at_] != '"') return Fail("expected a name in quotes");
        if (!String()) return false;
        SkipSpace();
        if (!Eat(':')) return Fail("expected ':'");
      }
      // After a comma the closing bracket is not accepted, so "[1,]" fails with "expected a value"
      // and a trailing comma in an object fails with "expected a name in quotes".
      if (!Value(depth + 1)) return false;
      SkipSpace();
      if (Eat(close)) return true;
      if (!Eat(',')) return Fail(object ? "expected ',' or '}'" : "expected ',' or ']'");
    }
  }

  bool String() {
    // Steps over the opening quote. Bytes of 0x80 and above are passed through with no UTF-8
    // check.
    ++at_;
    while (at_ < s_.size()) {
      unsigned char c = static_cast<unsigned char>(s_[at_]);
      if (c == '"') {
        ++at_;
        return true;
      }
      if (c < 0x20) return Fail("a control character in a string");
      if (c == '\\') {
        ++at_;
        // A backslash as the last byte breaks out to the "ends inside a string" error.
        if (at_ >= s_.size()) break;
        char e = s_[at_];
        if (e == 'u') {
          for (int i = 1; i <= 4; ++i) {
            if (at_ + i >= s_.size() || !IsOneOf("0123456789abcdefABCDEF", s_[at_ + i])) {
              // Moves at_ to the missing or bad digit, so the offset points at it.
              at_ += i;
              return Fail("expected four hex digits after \\u");
            }
          }
          // Leaves at_ on the last hex digit; the ++at_ below steps past it, as it does past a
          // one-letter escape.
          at_ += 4;
        } else if (!IsOneOf("\"\\/bfnrt", e)) {
          return Fail("an unknown escape in a string");
        }
      }
      ++at_;
    }
    return Fail("the text ends inside a string");
  }

  bool Number() {
    Eat('-');
    // After a leading zero no digits follow, so in "01" the number ends at "0" and the caller
    // reports the '1'.
    if (Eat('0')) {
      // no further digits after a leading zero
    } else if (IsDigit()) {
      while (IsDigit()) ++at_;
    } else {
      return Fail("expected a digit");
    }
    if (Eat('.')) {
      if (!IsDigit()) return Fail("expected a digit");
      while (IsDigit()) ++at_;
    }
    if (Eat('e') || Eat('E')) {
      // Takes at most one sign after the exponent letter.
      if (!Eat('+')) Eat('-');
      if (!IsDigit()) return Fail("expected a digit");
      while (IsDigit()) ++at_;
    }
    return true;
  }

  std::string_view s_;
  size_t at_ = 0;
  JsonSyntaxError error_{0, ""};
};

}  // namespace

std::optional<JsonSyntaxError> FindJsonSyntaxError(std::string_view text) {
  return Scanner(text).Run();
}

std::string LineAndColumn(std::string_view text, size_t offset) {
  size_t line = 1, column = 1;
  for (size_t i = 0; i < offset && i < text.size(); ++i) {
    if (text[i] == '\n') {
      ++line;
      column = 1;
    } else {
      ++column;
    }
  }
  return "line " + std::to_string(line) + ", column " + std::to_string(column);
}

}  // namespace korvel::hostlib
