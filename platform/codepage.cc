/*
 * Converts between single code-page bytes and UTF-16 units by one 32-entry table. Only bytes 0x80
 * to 0x9F are looked up, and every other byte keeps its value as its unit. The reverse direction
 * scans the same table, so the two directions cannot disagree.
 */
#include "platform/codepage.h"

#include <array>

namespace korvel::platform {

namespace {

// 0x80..0x9F are the only bytes whose code point differs from their value.
constexpr char16_t kHigh[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

bool IsHighSurrogate(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLowSurrogate(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

}  // namespace

char16_t AnsiCharToWide(unsigned char c) {
  // For example, byte 0x85 reads kHigh[5], while byte 0x41 becomes unit 0x41.
  return c >= 0x80 && c <= 0x9F ? kHigh[c - 0x80] : char16_t{c};
}

char WideCharToAnsi(char16_t c) {
  if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) return static_cast<char>(c);
  // A linear scan over the 32 entries. Any unit found nowhere in the table falls through to '?'.
  for (int i = 0; i < 32; ++i) {
    if (kHigh[i] == c) return static_cast<char>(0x80 + i);
  }
  return '?';
}

std::u16string AnsiToWide(std::string_view text) {
  std::u16string out(text.size(), u'\0');
  for (size_t i = 0; i < text.size(); ++i) {
    out[i] = AnsiCharToWide(static_cast<unsigned char>(text[i]));
  }
  return out;
}

std::string WideToAnsi(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char16_t c = text[i];
    // The high unit stays in c and is never in the table, so a whole pair yields a single '?', and
    // the low unit is skipped.
    if (IsHighSurrogate(c) && i + 1 < text.size() && IsLowSurrogate(text[i + 1])) ++i;
    out.push_back(WideCharToAnsi(c));
  }
  return out;
}

}  // namespace korvel::platform
