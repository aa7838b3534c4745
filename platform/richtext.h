// Rich text (RTF) to plain text: the characters a rich text shows, without its
// control words and groups. Texts on both sides are 8-bit texts in the host's
// code page, Windows-1252.
#ifndef KORVEL_PLATFORM_RICHTEXT_H_
#define KORVEL_PLATFORM_RICHTEXT_H_

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/error.h"

namespace korvel::platform {

// Malformed rich text. what() is "Invalid rich text at byte N: <reason>",
// N counting from 0.
class ERichTextError : public Error {
 public:
  using Error::Error;
};

// The deepest nesting of groups that RichTextToPlain accepts; the document's
// own outer group counts as the first level.
inline constexpr std::size_t kMaxRichTextDepth = 256;

// Returns the plain text of `text`.
//
// A text that does not start with exactly "{\rtf" is not rich text and comes
// back unchanged. Otherwise it is read as RTF:
//  - Line feeds and carriage returns in the text are ignored, as RTF wants.
//  - \par, \line, \sect, \page and \row become a line break "\r\n", as does a
//    backslash before a line end; one line break left at the very end of the
//    document (the mark that ends its last paragraph) is dropped, so
//    "a\par b\par }" gives "a\r\nb". Further empty paragraphs stay.
//  - \tab is a tab. \cell separates the cells of a table row with a tab;
//    the last cell before \row adds none.
//  - \'hh is the byte hh. \uN is the character N (a negative N counts from
//    65536) in the code page, '?' when the code page cannot hold it (one '?'
//    for a surrogate pair); the N fallback characters that follow it, N as
//    set by the innermost \ucN in force (1 by default), are skipped. Skipping
//    stops at a brace.
//  - \\ \{ \} are the characters themselves; \~ is the non-breaking space
//    0xA0, \_ a hyphen; \- (optional hyphen) gives nothing. \emdash, \endash,
//    \lquote, \rquote, \ldblquote, \rdblquote and \bullet are their code page
//    characters; \emspace, \enspace and \qmspace are spaces.
//  - A group marked with \* and the groups of tables, pictures, objects,
//    document information, headers and footers and field instructions are
//    skipped; a field's result (\fldrslt) is kept. List numbering fallback
//    text (\pntext, \listtext) is kept, so bullets come out as text.
//  - The N bytes after \binN are skipped unread.
//  - Every other control word and symbol gives nothing.
// The document ends with the brace that closes its first group; only white
// space and NUL bytes may follow.
//
// Throws ERichTextError, and returns nothing, when the rich text is
// malformed: a '}' without an open group, a text that ends inside a group or
// a control word, \' without two hex digits, \bin data that runs past the
// end, groups nested deeper than kMaxRichTextDepth, or text after the end of
// the document. Runs in time linear in the length of text and never recurses.
std::string RichTextToPlain(std::string_view text);

}  // namespace korvel::platform

#endif  // KORVEL_PLATFORM_RICHTEXT_H_
