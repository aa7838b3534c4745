/*
 * Converts text between UTF-8 and the host's 8-bit code page, one character at a time. Utf8ToHost
 * decodes each UTF-8 sequence with NextCodePoint, maps it through the platform code-page table,
 * and stops at the first malformed or unmappable character. HostToUtf8 maps each host byte to its
 * code point and encodes that as one to three UTF-8 bytes.
 */
#include "hostlib/tool/host_text.h"

#include <cstdint>
#include <cstdio>

#include "platform/codepage.h"

namespace korvel::hostlib {

namespace {

// Decodes one UTF-8 character at s[*at]; returns false on a malformed,
// overlong or surrogate sequence or one above U+10FFFF.
bool NextCodePoint(std::string_view s, size_t* at, uint32_t* cp) {
  auto byte = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  // Callers must keep *at below s.size(), because the lead byte is read without a bounds check.
  // *at and *cp are written only on success.
  unsigned char lead = byte(*at);
  size_t length = lead < 0x80           ? 1
                  : (lead >> 5) == 0x6  ? 2
                  : (lead >> 4) == 0xE  ? 3
                  : (lead >> 3) == 0x1E ? 4
                                        : 0;
  if (length == 0 || *at + length > s.size()) return false;
  // Keeps the lead byte's payload bits: 0x7F >> 2 is 0x1F for two bytes, 0x0F for three, 0x07 for
  // four.
  uint32_t v = length == 1 ? lead : lead & (0x7F >> length);
  for (size_t i = 1; i < length; ++i) {
    if ((byte(*at + i) & 0xC0) != 0x80) return false;
    v = v << 6 | (byte(*at + i) & 0x3F);
  }
  static const uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
  // Rejects overlong forms. For example, C0 80 decodes to 0, which is below kMin[2] = 0x80.
  if (v < kMin[length] || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return false;
  *at += length;
  *cp = v;
  return true;
}

}  // namespace

bool Utf8ToHost(std::string_view utf8, std::string* out, std::string* problem) {
  // On failure *out keeps the bytes converted before the bad character.
  out->clear();
  // Each character becomes exactly one host byte, so the output is never longer than the input.
  out->reserve(utf8.size());
  for (size_t at = 0; at < utf8.size();) {
    uint32_t cp;
    if (!NextCodePoint(utf8, &at, &cp)) {
      *problem = "the text is not valid UTF-8";
      return false;
    }
    // Code points above U+FFFF do not fit a char16_t and become '?' directly, so the check below
    // rejects them.
    char c = cp <= 0xFFFF ? platform::WideCharToAnsi(static_cast<char16_t>(cp)) : '?';
    // A '?' produced for any code point other than '?' itself is taken to mean the code page has
    // no byte for it.
    if (c == '?' && cp != '?') {
      char name[16];
      // %04X pads to four hex digits, and wider values print in full, such as U+1F600. The 16-byte
      // buffer holds the longest, U+10FFFF.
      std::snprintf(name, sizeof name, "U+%04X", static_cast<unsigned>(cp));
      *problem = std::string("the character ") + name +
                 " cannot be stored in the host code page (Windows-1252)";
      return false;
    }
    out->push_back(c);
  }
  return true;
}

std::string HostToUtf8(std::string_view host) {
  std::string out;
  out.reserve(host.size());
  for (char b : host) {
    uint32_t cp = platform::AnsiCharToWide(static_cast<unsigned char>(b));
    // For example, cp 0x20AC takes the three-byte branch: 0xE0 | 0x2, then 0x80 | 0x02, then 0x80
    // | 0x2C, giving E2 82 AC.
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out.push_back(static_cast<char>(0xC0 | cp >> 6));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xE0 | cp >> 12));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }
  return out;
}

}  // namespace korvel::hostlib
