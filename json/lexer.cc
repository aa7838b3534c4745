#include "json/lexer.h"

#include <bit>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "platform/number_text.h"

namespace korvel::json {

namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

void AppendUtf8(std::string& out, unsigned u) {
  if (u < 0x80) {
    out.push_back(static_cast<char>(u));
  } else if (u < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (u >> 6)));
    out.push_back(static_cast<char>(0x80 | (u & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xE0 | (u >> 12)));
    out.push_back(static_cast<char>(0x80 | ((u >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (u & 0x3F)));
  }
}

constexpr uint64_t kOnes = 0x0101010101010101u;
constexpr uint64_t kHigh = 0x8080808080808080u;

// A mark in the high bit of every byte of `word` equal to `b`, except that
// bytes above the first such byte may be marked wrongly.
uint64_t BytesEqual(uint64_t word, unsigned char b) {
  const uint64_t x = word ^ (kOnes * b);
  return (x - kOnes) & ~x & kHigh;
}

// The first byte from p on that is a quotation mark or a backslash, or also
// (when `stop_high`) one from 0x80 up; end when there is none.
const char* FindSpecial(const char* p, const char* end, bool stop_high) {
#if defined(__SSE2__)
  // Sixteen bytes a step: a mark for each byte that is a quotation mark or
  // a backslash, and for each byte's high bit when those count too.
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  for (; end - p >= 16; p += 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    unsigned marks = static_cast<unsigned>(_mm_movemask_epi8(
        _mm_or_si128(_mm_cmpeq_epi8(bytes, quote), _mm_cmpeq_epi8(bytes, backslash))));
    if (stop_high) marks |= static_cast<unsigned>(_mm_movemask_epi8(bytes));
    if (marks != 0) return p + std::countr_zero(marks);
  }
#endif
  if constexpr (std::endian::native == std::endian::little) {
    const uint64_t high = stop_high ? kHigh : 0;
    for (; end - p >= 8; p += 8) {
      uint64_t word;
      std::memcpy(&word, p, 8);
      const uint64_t marks = BytesEqual(word, '"') | BytesEqual(word, '\\') | (word & high);
      if (marks != 0) return p + std::countr_zero(marks) / 8;
    }
  }
  for (; p != end; ++p) {
    const auto c = static_cast<unsigned char>(*p);
    if (c == '"' || c == '\\' || (stop_high && c >= 0x80)) return p;
  }
  return end;
}

// 10^0 to 10^22, all exact doubles.
constexpr double kPowersOfTen[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                   1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                   1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

}  // namespace

size_t JsonStringToken::Decode(char16_t* out) const {
  const auto* b = reinterpret_cast<const unsigned char*>(bytes_.data());
  const auto* end = b + bytes_.size();
  if (plain_) {
    for (; b != end; ++b) *out++ = *b;
    return bytes_.size();
  }
  size_t n = 0;
  auto continuation = [end](const unsigned char* q) { return q < end && (*q & 0xC0) == 0x80; };
  while (b < end) {
    unsigned u = *b;
    if (u < 0x80) {
      ++b;
    } else if (u >= 0xC0 && u < 0xE0 && continuation(b + 1)) {
      u = ((u & 0x1F) << 6) | (b[1] & 0x3F);
      if (u < 0x80) return 0;
      b += 2;
    } else if (u >= 0xE0 && u < 0xF0 && continuation(b + 1) && continuation(b + 2)) {
      u = ((u & 0x0F) << 12) | ((b[1] & 0x3F) << 6) | (b[2] & 0x3F);
      if (u < 0x800) return 0;
      b += 3;
    } else {
      return 0;
    }
    out[n++] = static_cast<char16_t>(u);
  }
  return n;
}

std::u16string JsonStringToken::Text() const {
  std::u16string text(MaxUnits(), u'\0');
  text.resize(Decode(text.data()));
  return text;
}

void JsonLexer::SkipByteOrderMark() {
  if (end_ - p_ >= 3 && std::memcmp(p_, "\xEF\xBB\xBF", 3) == 0) p_ += 3;
}

bool JsonLexer::ReadString(JsonStringToken* token) {
  ran_out_ = false;
  const char* start = ++p_;  // after the opening quotation mark
  // Plain ASCII without escapes, by far the most common string, and raw
  // UTF-8 without escapes are given as they stand in the text; a string
  // with escapes is decoded into scratch_.
  const char* s = FindSpecial(start, end_, true);
  const bool plain = s != end_ && *s == '"';
  if (s != end_ && static_cast<unsigned char>(*s) >= 0x80) s = FindSpecial(s, end_, false);
  if (s == end_) return RanOut();
  if (*s == '\\') return ReadEscapedString(start, s, token);
  token->bytes_ = std::string_view(start, static_cast<size_t>(s - start));
  token->plain_ = plain;
  p_ = s + 1;
  return true;
}

bool JsonLexer::ReadEscapedString(const char* start, const char* escape,
                                  JsonStringToken* token) {
  scratch_.assign(start, escape);  // the text before the first escape, scanned already
  p_ = escape;
  while (p_ != end_) {
    const char* s = FindSpecial(p_, end_, false);
    scratch_.append(p_, s);
    p_ = s;
    if (p_ == end_) return RanOut();
    if (*p_ == '"') {
      ++p_;
      token->bytes_ = scratch_;
      token->plain_ = false;
      return true;
    }
    if (++p_ == end_) return RanOut();  // the backslash ended the text
    const char c = *p_++;
    switch (c) {
      case '"': case '\\': case '/': case '\'': scratch_.push_back(c); break;
      case 'b': scratch_.push_back('\b'); break;
      case 'f': scratch_.push_back('\f'); break;
      case 'n': scratch_.push_back('\n'); break;
      case 'r': scratch_.push_back('\r'); break;
      case 't': scratch_.push_back('\t'); break;
      case 'u': {
        if (end_ - p_ < 4) return RanOut();
        unsigned unit = 0;
        for (int i = 0; i < 4; ++i) {
          const int h = HexValue(p_[i]);
          if (h < 0) return false;
          unit = unit * 16 + static_cast<unsigned>(h);
        }
        p_ += 4;
        AppendUtf8(scratch_, unit);
        break;
      }
      default:
        break;  // an unknown escape: the backslash and its character are dropped
    }
  }
  return RanOut();
}

bool JsonLexer::ReadNumber(double* value) {
  const char* start = p_;
  const bool negative = *p_ == '-';
  if (*p_ == '-' || *p_ == '+') ++p_;
  // The digits make one integer, the mantissa, with the decimal exponent
  // that scales it; up to 19 significant digits it is exact.
  uint64_t mantissa = 0;
  int significant = 0;  // digits from the first non-zero one
  long long scale = 0;  // power of ten of the mantissa's last digit
  auto digit = [&](char c) {
    if (significant < 19) {
      mantissa = mantissa * 10 + static_cast<unsigned>(c - '0');
      if (mantissa != 0) ++significant;
      return 0;
    }
    return 1;  // a digit the mantissa cannot hold
  };
  if (p_ == end_ || !IsDigit(*p_)) return false;
  while (p_ != end_ && IsDigit(*p_)) scale += digit(*p_++);
  if (p_ != end_ && *p_ == '.') {
    ++p_;
    if (p_ == end_ || !IsDigit(*p_)) return false;
    while (p_ != end_ && IsDigit(*p_)) scale -= 1 - digit(*p_++);
  }
  if (p_ != end_ && (*p_ == 'e' || *p_ == 'E')) {
    ++p_;
    bool exponent_negative = false;
    if (p_ != end_ && (*p_ == '+' || *p_ == '-')) exponent_negative = *p_++ == '-';
    if (p_ == end_ || !IsDigit(*p_)) return false;
    int exponent = 0;
    for (; p_ != end_ && IsDigit(*p_); ++p_) {
      if (exponent < 100000) exponent = exponent * 10 + (*p_ - '0');
    }
    scale += exponent_negative ? -exponent : exponent;
  }
  // Both the mantissa and the power of ten exact: one correctly rounded
  // operation. Anything else goes to the general conversion.
  if (mantissa == 0) {
    *value = negative ? -0.0 : 0.0;
    return true;
  }
  if (significant < 19 && mantissa <= (uint64_t{1} << 53) && scale >= -22 && scale <= 22) {
    const auto m = static_cast<double>(mantissa);
    const double v = scale >= 0 ? m * kPowersOfTen[static_cast<size_t>(scale)]
                                : m / kPowersOfTen[static_cast<size_t>(-scale)];
    *value = negative ? -v : v;
    return true;
  }
  return platform::TextToDouble(std::string_view(start, static_cast<size_t>(p_ - start)), '.',
                                value) == platform::NumberTextResult::kOk;
}

JsonLexer::Literal JsonLexer::ReadLiteral() {
  auto take = [this](std::string_view word) {
    if (static_cast<size_t>(end_ - p_) < word.size() ||
        std::memcmp(p_, word.data(), word.size()) != 0) {
      return false;
    }
    p_ += word.size();
    return true;
  };
  if (take("true")) return Literal::kTrue;
  if (take("false")) return Literal::kFalse;
  if (take("null")) return Literal::kNull;
  return Literal::kNone;
}

}  // namespace korvel::json
