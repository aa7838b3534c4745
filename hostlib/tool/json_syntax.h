// Where a text stops being JSON (RFC 8259). The admin tool reads fixtures
// with SQLite's JSON functions, which only say that a text is malformed;
// this finds the place for the message.
#ifndef KORVEL_HOSTLIB_TOOL_JSON_SYNTAX_H_
#define KORVEL_HOSTLIB_TOOL_JSON_SYNTAX_H_

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace korvel::hostlib {

struct JsonSyntaxError {
  size_t offset;       // the first byte that cannot continue the text
  std::string reason;  // e.g. "expected ',' or '}'"
};

// The first syntax error of text, or nothing when it is one JSON value with
// only white space around it.
std::optional<JsonSyntaxError> FindJsonSyntaxError(std::string_view text);

// "line L, column C" of a byte offset, both counted from 1.
std::string LineAndColumn(std::string_view text, size_t offset);

}  // namespace korvel::hostlib

#endif  // KORVEL_HOSTLIB_TOOL_JSON_SYNTAX_H_
