/*
 * Small string-view helpers: trimming blanks from both ends, reading a plain decimal number, and
 * turning carriage returns into line feeds.
 */
#include "platform/text.h"

namespace korvel::platform {

std::string_view TrimBlanks(std::string_view text, std::string_view blanks) {
  const size_t begin = text.find_first_not_of(blanks);
  if (begin == std::string_view::npos) return {};
  return text.substr(begin, text.find_last_not_of(blanks) - begin + 1);
}

uint64_t PositiveNumber(std::string_view text) {
  // 18 digits never overflow 64 bits.
  if (text.empty() || text.size() > 18) return 0;
  uint64_t value = 0;
  for (char c : text) {
    // Any non-digit, a sign included, gives 0, as empty or overlong text does.
    if (c < '0' || c > '9') return 0;
    value = value * 10 + static_cast<uint64_t>(c - '0');
  }
  return value;
}

std::string ForPerson(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    // A lone '\r' becomes '\n'; one before '\n' is dropped, so "a\r\nb" keeps one break.
    if (text[i] != '\r') {
      out += text[i];
    } else if (i + 1 == text.size() || text[i + 1] != '\n') {
      out += '\n';
    }
  }
  return out;
}

}  // namespace korvel::platform
