// JSON text parsing.
#ifndef KORVEL_JSON_PARSER_H_
#define KORVEL_JSON_PARSER_H_

#include <optional>
#include <string_view>

#include "json/node.h"

namespace korvel::json {

// Deepest nesting of lists and objects that ParseText accepts.
inline constexpr int kMaxParseDepth = 512;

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
// Linear in the size of the text; the parser does not recurse.
std::optional<JsonDocument> ParseText(std::string_view text);

}  // namespace korvel::json

#endif  // KORVEL_JSON_PARSER_H_
