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
};

// Reads the first JSON value of `text` and sends its events to `handler`.
// Linear in the size of the text; does not recurse. On kMalformed, when
// `malformed_at` is given, it receives where the text stops being JSON: the
// offset of the token that could not be read (its first byte), or the
// text's size when the text ends before the value does.
template <typename Handler>
JsonParseStatus ParseEvents(std::string_view text, Handler& handler,
                            size_t* malformed_at = nullptr);

// ---------------------------------------------------------------------------
// Implementation.

template <typename Handler>
JsonParseStatus ParseEvents(std::string_view text, Handler& handler, size_t* malformed_at) {
  JsonLexer lex(text);
  lex.SkipByteOrderMark();
  const char* token = lex.position();  // where the token being read starts
  auto malformed = [&] {
    if (malformed_at != nullptr) *malformed_at = static_cast<size_t>(token - text.data());
    return JsonParseStatus::kMalformed;
  };
  // A string that cannot be read because the text ends inside it (no
  // closing quotation mark follows) makes the text end before the value.
  auto malformed_string = [&] {
    const char* end = text.data() + text.size();
    if (std::find(token + 1, end, '"') == end) token = end;
    return malformed();
  };
  // Whether each open container is an object; the innermost is the last.
  bool in_object[kMaxParseDepth];
  int depth = 0;
  JsonStringToken name;
  // What the text must hold next: a value, the first entry of a container
  // (or its end), a member's name, or what follows an entry.
  enum class Next { kValue, kFirst, kKey, kAfterValue };
  Next next = Next::kValue;
  for (;;) {
    lex.SkipWhitespace();
    token = lex.position();
    if (lex.AtEnd()) return malformed();
    bool ok;  // the handler's answer to the last event
    switch (next) {
      case Next::kValue: {
        const char c = lex.Peek();
        if (c == '{' || c == '[') {
          if (depth == kMaxParseDepth) return malformed();
          lex.Skip();
          in_object[depth++] = c == '{';
          if (!(c == '{' ? handler.BeginObject() : handler.BeginList())) {
            return JsonParseStatus::kStopped;
          }
          next = Next::kFirst;
          continue;
        }
        if (c == '"') {
          if (!lex.ReadString(&name)) return malformed_string();
          ok = handler.String(name);
        } else if (c == '-' || c == '+' || (c >= '0' && c <= '9')) {
          double value;
          if (!lex.ReadNumber(&value)) return malformed();
          ok = handler.Number(value);
        } else {
          switch (lex.ReadLiteral()) {
            case JsonLexer::Literal::kTrue: ok = handler.Boolean(true); break;
            case JsonLexer::Literal::kFalse: ok = handler.Boolean(false); break;
            case JsonLexer::Literal::kNull: ok = handler.Null(); break;
            default: return malformed();
          }
        }
        break;
      }
      case Next::kKey: {
        if (lex.Peek() != '"') return malformed();
        if (!lex.ReadString(&name)) return malformed_string();
        lex.SkipWhitespace();
        if (lex.AtEnd()) token = lex.position();
        if (lex.AtEnd() || lex.Peek() != ':') return malformed();
        lex.Skip();
        if (!handler.Key(name)) return JsonParseStatus::kStopped;
        next = Next::kValue;
        continue;
      }
      case Next::kFirst:
      case Next::kAfterValue: {
        // After an entry a comma is optional and allowed before the closing
        // bracket, but it never stands where an entry must be, nor first.
        const bool object = in_object[depth - 1];
        if (next == Next::kAfterValue && lex.Peek() == ',') {
          lex.Skip();
          lex.SkipWhitespace();
          token = lex.position();
          if (lex.AtEnd()) return malformed();
        }
        if (lex.Peek() != (object ? '}' : ']')) {
          next = object ? Next::kKey : Next::kValue;
          continue;
        }
        lex.Skip();
        --depth;
        ok = object ? handler.EndObject() : handler.EndList();
        break;
      }
    }
    // A value is complete: the whole document, or the next entry of the
    // innermost open container.
    if (!ok) return JsonParseStatus::kStopped;
    if (depth == 0) return JsonParseStatus::kComplete;
    next = Next::kAfterValue;
  }
}

}  // namespace korvel::json

#endif  // KORVEL_JSON_EVENTS_H_
