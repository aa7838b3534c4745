// JSON text as a stream of events: ParseEvents reads the first value of a
// text and tells a handler what it finds, in text order, without building a
// tree. ParseText (parser.h) is ParseEvents with a JsonTreeBuilder as the
// handler, so both accept exactly the same texts, with the same leniencies,
// and give the same names, strings, numbers and duplicate members; the
// rules are those stated at ParseText.
//
// A handler is any object with these members (each returns true to go on,
// false to stop the parse):
//
//   bool BeginObject();                      '{'
//   bool Key(const JsonStringToken& name);   a member's name, before its value
//   bool EndObject();                        '}'
//   bool BeginList();                        '['
//   bool EndList();                          ']'
//   bool String(const JsonStringToken& text);
//   bool Number(double value);
//   bool Boolean(bool value);
//   bool Null();
//
// Events follow the text: a value is one scalar event or a Begin/End pair
// around the events of its contents, and every member is Key followed by
// its value. The events of one call make up at most one value; text after
// it is not looked at. A handler that throws ends the parse with that
// exception.
//
// Errors come late: events go out as the text is read, and a fault further
// on (a bad escape, a missing bracket, the end of the text inside a list)
// is only found then. ParseEvents returns kMalformed and the events so far
// describe no document: the handler must be able to drop everything it did
// with them (ParseText frees its partial tree). Only kComplete means that
// the events made one whole value.
//
// To read a large document without holding its whole tree, a handler can
// forward the events of one value (say each entry of a list) to a
// JsonTreeBuilder of a small JsonDocument, use the finished subtree with the
// typed access and conversions of node.h, then Reset the document and
// Clear the builder for the next value. See JsonTreeBuilder in parser.h.
#ifndef KORVEL_JSON_EVENTS_H_
#define KORVEL_JSON_EVENTS_H_

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "json/lexer.h"

namespace korvel::json {

// Deepest nesting of lists and objects that is accepted; deeper text is
// malformed (ParseEvents returns kMalformed before the BeginObject or
// BeginList that would pass it).
inline constexpr int kMaxParseDepth = 512;

enum class JsonParseStatus {
  kComplete,   // one whole value was read and its events delivered
  kMalformed,  // the text holds no value, or a fault was found after some events
  kStopped,    // a handler call returned false; no further event was sent
  kNeedMore,   // JsonEventParser::Parse of a piece that is not the last: give more
};

// Reads the first JSON value of `text` and sends its events to `handler`.
// Linear in the size of the text; does not recurse. On kMalformed, when
// `malformed_at` is given, it receives where the text stops being JSON: the
// offset of the token that could not be read (its first byte), or the
// text's size when the text ends before the value does.
template <typename Handler>
JsonParseStatus ParseEvents(std::string_view text, Handler& handler,
                            size_t* malformed_at = nullptr);

// ParseEvents over a text that comes in pieces, for a document read from a
// file a piece at a time: the same events, the same answer and the same
// place of a fault as ParseEvents of the whole text, however it is cut.
//
// Each call of Parse is given a window: the bytes of the text from the first
// one not yet consumed (the window of the last call from its consumed()
// on), followed by as many new bytes as the caller has. It sends the events
// of every token that lies whole in the window. When the window ends inside
// a token (or where the next token cannot be told yet) and `last` is false,
// it returns kNeedMore: consumed() bytes of the window are done with, and
// the next window starts with the rest. With `last` true the window runs to
// the end of the text, and the answer is ParseEvents'. The handler's tokens
// point into the window, as they point into the text for ParseEvents.
template <typename Handler>
class JsonEventParser {
 public:
  explicit JsonEventParser(Handler& handler) : handler_(handler) {}
  JsonEventParser(const JsonEventParser&) = delete;
  JsonEventParser& operator=(const JsonEventParser&) = delete;

  JsonParseStatus Parse(std::string_view window, bool last);

  // Bytes of the last window done with (kNeedMore).
  size_t consumed() const { return consumed_; }
  // kMalformed: where the text stops being JSON, counted from the text's
  // first byte, as ParseEvents gives it.
  size_t malformed_at() const { return malformed_at_; }
  // kMalformed: whether the text held no token at all (nothing but a
  // byte-order mark and whitespace): a blank text.
  bool blank() const { return blank_; }
  // kMalformed: whether the fault is a list or object that would nest
  // deeper than kMaxParseDepth (at malformed_at()), in text that may be
  // valid JSON all the same.
  bool too_deep() const { return too_deep_; }

 private:
  // What the text must hold next: a value, the first entry of a container
  // (or its end), a member's name, or what follows an entry.
  enum class Next { kValue, kFirst, kKey, kAfterValue };

  Handler& handler_;
  bool started_ = false;  // the byte-order mark was looked for
  uint64_t offset_ = 0;   // of the window's first byte in the text
  size_t consumed_ = 0;
  size_t malformed_at_ = 0;
  bool blank_ = false;
  bool too_deep_ = false;
  int depth_ = 0;
  Next next_ = Next::kValue;
  // Whether each open container is an object; the innermost is the last.
  bool in_object_[kMaxParseDepth];
};

// ---------------------------------------------------------------------------
// Implementation.

template <typename Handler>
JsonParseStatus ParseEvents(std::string_view text, Handler& handler, size_t* malformed_at) {
  JsonEventParser<Handler> parser(handler);
  const JsonParseStatus status = parser.Parse(text, /*last=*/true);
  if (status == JsonParseStatus::kMalformed && malformed_at != nullptr) {
    *malformed_at = parser.malformed_at();
  }
  return status;
}

template <typename Handler>
JsonParseStatus JsonEventParser<Handler>::Parse(std::string_view text, bool last) {
  JsonLexer lex(text);
  const char* const end = text.data() + text.size();
  if (!started_) {
    // A window too short to tell a byte-order mark waits for more.
    if (!last && text.size() < 3) {
      consumed_ = 0;
      return JsonParseStatus::kNeedMore;
    }
    lex.SkipByteOrderMark();
    started_ = true;
  }
  const char* token = lex.position();  // where the token being read starts
  const char* resume = token;          // where the step being taken started
  auto malformed = [&] {
    malformed_at_ = static_cast<size_t>(offset_ + static_cast<uint64_t>(token - text.data()));
    return JsonParseStatus::kMalformed;
  };
  // The step being taken needs bytes beyond the window: it is taken again,
  // from its start, with the next one.
  auto need_more = [&] {
    consumed_ = static_cast<size_t>(resume - text.data());
    offset_ += consumed_;
    return JsonParseStatus::kNeedMore;
  };
  // A string that cannot be read because the text ends inside it (no
  // closing quotation mark follows) makes the text end before the value.
  // Before the last window, a string that the window ends inside, or that
  // is followed by no quotation mark in it, may still be read (or be found
  // to end) with more of the text.
  auto string_fault = [&] {
    const bool closes = std::find(token + 1, end, '"') != end;
    if (!last && (lex.ran_out() || !closes)) return need_more();
    if (!closes) token = end;
    return malformed();
  };
  for (;;) {
    lex.SkipWhitespace();
    token = resume = lex.position();
    if (lex.AtEnd()) {
      if (!last) return need_more();
      blank_ = depth_ == 0 && next_ == Next::kValue;
      return malformed();
    }
    bool ok;  // the handler's answer to the last event
    switch (next_) {
      case Next::kValue: {
        const char c = lex.Peek();
        if (c == '{' || c == '[') {
          if (depth_ == kMaxParseDepth) {
            too_deep_ = true;
            return malformed();
          }
          lex.Skip();
          in_object_[depth_++] = c == '{';
          if (!(c == '{' ? handler_.BeginObject() : handler_.BeginList())) {
            return JsonParseStatus::kStopped;
          }
          next_ = Next::kFirst;
          continue;
        }
        JsonStringToken name;
        if (c == '"') {
          if (!lex.ReadString(&name)) return string_fault();
          ok = handler_.String(name);
        } else if (c == '-' || c == '+' || (c >= '0' && c <= '9')) {
          // A number, read or not, depends on no byte after the one where
          // its reading stopped; one whose reading ran to the end of the
          // window may go on in the next.
          double value;
          const bool read = lex.ReadNumber(&value);
          if (!last && lex.AtEnd()) return need_more();
          if (!read) return malformed();
          ok = handler_.Number(value);
        } else {
          if (!last && lex.Remaining() < 5) return need_more();  // "false"
          switch (lex.ReadLiteral()) {
            case JsonLexer::Literal::kTrue: ok = handler_.Boolean(true); break;
            case JsonLexer::Literal::kFalse: ok = handler_.Boolean(false); break;
            case JsonLexer::Literal::kNull: ok = handler_.Null(); break;
            default: return malformed();
          }
        }
        break;
      }
      case Next::kKey: {
        if (lex.Peek() != '"') return malformed();
        JsonStringToken name;
        if (!lex.ReadString(&name)) return string_fault();
        lex.SkipWhitespace();
        if (lex.AtEnd()) {
          if (!last) return need_more();
          token = lex.position();
        }
        if (lex.AtEnd() || lex.Peek() != ':') return malformed();
        lex.Skip();
        if (!handler_.Key(name)) return JsonParseStatus::kStopped;
        next_ = Next::kValue;
        continue;
      }
      case Next::kFirst:
      case Next::kAfterValue: {
        // After an entry a comma is optional and allowed before the closing
        // bracket, but it never stands where an entry must be, nor first.
        const bool object = in_object_[depth_ - 1];
        if (next_ == Next::kAfterValue && lex.Peek() == ',') {
          lex.Skip();
          lex.SkipWhitespace();
          token = lex.position();
          if (lex.AtEnd()) return last ? malformed() : need_more();
        }
        if (lex.Peek() != (object ? '}' : ']')) {
          next_ = object ? Next::kKey : Next::kValue;
          continue;
        }
        lex.Skip();
        --depth_;
        ok = object ? handler_.EndObject() : handler_.EndList();
        break;
      }
    }
    // A value is complete: the whole document, or the next entry of the
    // innermost open container.
    if (!ok) return JsonParseStatus::kStopped;
    if (depth_ == 0) return JsonParseStatus::kComplete;
    next_ = Next::kAfterValue;
  }
}

}  // namespace korvel::json

#endif  // KORVEL_JSON_EVENTS_H_
