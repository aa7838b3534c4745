#include "json/writer.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cassert>
#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "platform/codepage.h"
#include "platform/number_text.h"

namespace korvel::json {

namespace {

// The text one byte or character stands for inside a string, laid out so
// that it can be stored as one 8-byte word: bytes[0..size) is the text.
struct Piece {
  char bytes[7];
  uint8_t size;
};
static_assert(sizeof(Piece) == 8);

Piece EscapeAscii(unsigned char c) {
  Piece p{};
  auto put = [&p](std::string_view s) {
    p.size = static_cast<uint8_t>(s.size());
    for (size_t i = 0; i < s.size(); ++i) p.bytes[i] = s[i];
  };
  switch (c) {
    case 0x08: put("\\b"); break;
    case 0x09: put("\\t"); break;
    case 0x0A: put("\\n"); break;
    case 0x0C: put("\\f"); break;
    case 0x0D: put("\\r"); break;
    case '"': put("\\\""); break;
    case '/': put("\\/"); break;
    case '\\': put("\\\\"); break;
    default:
      if (c < 0x20) {
        const char* hex = "0123456789ABCDEF";
        char u[6] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 15]};
        put(std::string_view(u, 6));
      } else {
        p.size = 1;
        p.bytes[0] = static_cast<char>(c);
      }
  }
  return p;
}

// UTF-8 of one code unit from 0x80 up, surrogates included, in 2 or 3 bytes.
Piece EncodeUnit(char16_t u) {
  Piece p{};
  if (u < 0x800) {
    p.bytes[0] = static_cast<char>(0xC0 | (u >> 6));
    p.bytes[1] = static_cast<char>(0x80 | (u & 0x3F));
    p.size = 2;
  } else {
    p.bytes[0] = static_cast<char>(0xE0 | (u >> 12));
    p.bytes[1] = static_cast<char>(0x80 | ((u >> 6) & 0x3F));
    p.bytes[2] = static_cast<char>(0x80 | (u & 0x3F));
    p.size = 3;
  }
  return p;
}

// For every Windows-1252 byte, what it becomes in a string: the escaped
// ASCII form below 0x80 (so also what a UTF-16 unit below 0x80 becomes),
// the UTF-8 of its code point above.
struct AnsiTable {
  std::array<Piece, 256> piece;
  AnsiTable() {
    for (int b = 0; b < 256; ++b) {
      char16_t u = platform::AnsiCharToWide(static_cast<unsigned char>(b));
      piece[b] = u < 0x80 ? EscapeAscii(static_cast<unsigned char>(u)) : EncodeUnit(u);
    }
  }
};

// Built before main; AnsiCharToWide reads only a constant table.
const AnsiTable kTable;

// Eight bytes of Windows-1252 text that all stand for themselves in a
// string: none below 0x20, none of '"', '/' and '\', none from 0x80 up.
// (Any byte order: only whether some byte fails counts.)
bool AllPlain(uint64_t v) {
  constexpr uint64_t kOnes = 0x0101010101010101u;
  constexpr uint64_t kHigh = 0x8080808080808080u;
  auto has_byte = [](uint64_t x, unsigned char b) {
    const uint64_t y = x ^ (kOnes * b);
    return (y - kOnes) & ~y & kHigh;
  };
  const uint64_t below_space = (v - kOnes * 0x20) & ~v & kHigh;
  return ((v & kHigh) | below_space | has_byte(v, '"') | has_byte(v, '/') | has_byte(v, '\\')) == 0;
}

#if defined(__SSE2__)
// The bytes of v that do not stand for themselves in a string, as AllPlain
// finds them (all ones in each): a signed compare finds the bytes below
// 0x20 and those from 0x80 up in one step.
__m128i NotPlain(__m128i v) {
  __m128i bad = _mm_cmplt_epi8(v, _mm_set1_epi8(0x20));
  bad = _mm_or_si128(bad, _mm_cmpeq_epi8(v, _mm_set1_epi8('"')));
  bad = _mm_or_si128(bad, _mm_cmpeq_epi8(v, _mm_set1_epi8('/')));
  return _mm_or_si128(bad, _mm_cmpeq_epi8(v, _mm_set1_epi8('\\')));
}
bool AllPlain16(__m128i v) { return _mm_movemask_epi8(NotPlain(v)) == 0; }
// Sixteen bytes at p that all stand for themselves in a string.
bool AllPlain16(const char* p) {
  return AllPlain16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}
#endif

uint64_t Load8(const char* p) {
  uint64_t word;
  std::memcpy(&word, p, 8);
  return word;
}

// The n (1 to 7) bytes at p in the low bytes of a word, in text order on a
// little-endian machine, and spaces above them: loaded as two overlapping
// halves (or three single bytes), never copied to memory and read back,
// which would stall the load.
uint64_t LoadShort(const char* p, size_t n) {
  auto byte = [p](size_t i) { return uint64_t{static_cast<unsigned char>(p[i])} << (8 * i); };
  uint64_t word;
  if (n >= 4) {
    uint32_t low, high;
    std::memcpy(&low, p, 4);
    std::memcpy(&high, p + n - 4, 4);
    word = low | (uint64_t{high} << (8 * (n - 4)));
  } else {
    word = byte(0) | byte(n / 2) | byte(n - 1);
  }
  return word | (0x2020202020202020u << (8 * n));
}

Piece PieceOf(char16_t u) { return u < 0x80 ? kTable.piece[u] : EncodeUnit(u); }
Piece PieceOf(char c) { return kTable.piece[static_cast<unsigned char>(c)]; }

// Stores the piece of each unit as a whole word (7 bytes of room needed
// past the end) and returns the end of what it wrote.
template <typename Unit>
char* PutPieces(const Unit* p, const Unit* end, char* w) {
  for (; p != end; ++p) {
    const Piece piece = PieceOf(*p);
    std::memcpy(w, &piece, sizeof piece);
    w += piece.size;
  }
  return w;
}

// The string body of [p, end) at w, at most six bytes a unit plus the room
// of PutPieces; returns its end.
char* PutBody(const char16_t* p, const char16_t* end, char* w) { return PutPieces(p, end, w); }

#if defined(__SSE2__)

// A plain text of up to 32 bytes, the most of every field, at w in a few
// whole pieces that may overlap, reading and writing no byte outside the
// text (but for PutBody's whole word after a short one); null, having
// written nothing that counts, when some byte needs more than itself.
[[gnu::always_inline]] inline char* PutShortPlain(const char* p, size_t n, char* w) {
  if (n >= 16) {
    const __m128i first = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i last = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + n - 16));
    if (_mm_movemask_epi8(_mm_or_si128(NotPlain(first), NotPlain(last))) != 0) return nullptr;
    _mm_storeu_si128(reinterpret_cast<__m128i*>(w), first);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(w + n - 16), last);
    return w + n;
  }
  if (n >= 8) {
    const uint64_t first = Load8(p), last = Load8(p + n - 8);
    if (!AllPlain16(_mm_set_epi64x(static_cast<int64_t>(last), static_cast<int64_t>(first)))) {
      return nullptr;
    }
    std::memcpy(w, &first, 8);
    std::memcpy(w + n - 8, &last, 8);
    return w + n;
  }
  if (n == 0) return w;
  const uint64_t word = LoadShort(p, n);  // spaces above the text
  if (!AllPlain16(_mm_set_epi64x(0x2020202020202020, static_cast<int64_t>(word)))) {
    return nullptr;
  }
  std::memcpy(w, &word, 8);
  return w + n;
}
#endif

[[gnu::always_inline]] inline char* PutBody(const char* p, const char* end, char* w) {
  // Plain 8-bit text, the bulk of every export, sixteen bytes at a time
  // where the machine has the instructions for it, then a word at a time.
#if defined(__SSE2__)
  if (end - p <= 32) {
    if (char* done = PutShortPlain(p, static_cast<size_t>(end - p), w)) return done;
  }
  for (; end - p >= 16; p += 16) {
    if (!AllPlain16(p)) break;
    std::memcpy(w, p, 16);
    w += 16;
  }
#endif
  for (; end - p >= 8; p += 8) {
    const uint64_t word = Load8(p);
    if (AllPlain(word)) {
      std::memcpy(w, &word, 8);
      w += 8;
    } else {
      w = PutPieces(p, p + 8, w);
    }
  }
  const auto left = static_cast<size_t>(end - p);
  if constexpr (std::endian::native == std::endian::little) {
    if (left != 0) {
      const uint64_t word = LoadShort(p, left);
      if (AllPlain(word)) {
        std::memcpy(w, &word, 8);
        return w + left;
      }
    }
  }
  return PutPieces(p, end, w);
}

}  // namespace

JsonTextWriter::~JsonTextWriter() {
  try {
    Flush();
  } catch (...) {
    // Only std::bad_alloc: the sink could not take the rest of the text.
  }
}

void JsonTextWriter::Flush() {
  out_.append(buffer_, static_cast<size_t>(w_ - buffer_));
  w_ = buffer_;
}

void JsonTextWriter::Open(char bracket) {
  char* w = Room(2);
  if (need_comma_) *w++ = ',';
  *w++ = bracket;
  w_ = w;
  ++depth_;
  need_comma_ = false;
}

void JsonTextWriter::Close(char bracket) {
  assert(depth_ > 0);
  *Room(1) = bracket;
  ++w_;
  --depth_;
  EndValue();
}

void JsonTextWriter::BeginObject() { Open('{'); }
void JsonTextWriter::EndObject() { Close('}'); }
void JsonTextWriter::BeginList() { Open('['); }
void JsonTextWriter::EndList() { Close(']'); }

template <bool kKey, typename Text>
[[gnu::always_inline]] inline void JsonTextWriter::PutString(Text text) {
  // A string of up to kChunk units fits the buffer at six bytes a unit,
  // with the punctuation and the room for whole-word pieces; a longer one
  // goes in chunks of that size.
  constexpr size_t kChunk = (kBufferSize - 16) / 6;
  auto p = text.data();
  const auto end = p + text.size();
  char* w = Room(6 * std::min(kChunk, text.size()) + 16);
  if (need_comma_) *w++ = ',';
  *w++ = '"';
  while (static_cast<size_t>(end - p) > kChunk) {
    w_ = PutBody(p, p + kChunk, w);
    p += kChunk;
    w = Room(6 * std::min(kChunk, static_cast<size_t>(end - p)) + 16);
  }
  w = PutBody(p, end, w);
  *w++ = '"';
  if constexpr (kKey) {
    *w++ = ':';
    w_ = w;
    need_comma_ = false;
  } else {
    w_ = w;
    EndValue();
  }
}

void JsonTextWriter::Key(std::u16string_view name) { PutString<true>(name); }
void JsonTextWriter::Key(std::string_view ansi_name) { PutString<true>(ansi_name); }
void JsonTextWriter::WriteString(std::u16string_view text) { PutString<false>(text); }
void JsonTextWriter::WriteAnsiString(std::string_view ansi_text) { PutString<false>(ansi_text); }

void JsonTextWriter::AnsiMember(std::string_view ansi_name, std::string_view ansi_value) {
  // Both fit the buffer at six bytes a unit, with the punctuation and the
  // room for whole-word pieces, as for one string; else one after the other.
  constexpr size_t kMost = (kBufferSize - 32) / 6;
  if (ansi_name.size() > kMost || ansi_value.size() > kMost - ansi_name.size()) {
    Key(ansi_name);
    WriteAnsiString(ansi_value);
    return;
  }
  char* w = Room(6 * (ansi_name.size() + ansi_value.size()) + 32);
  if (need_comma_) *w++ = ',';
  *w++ = '"';
  w = PutBody(ansi_name.data(), ansi_name.data() + ansi_name.size(), w);
  std::memcpy(w, "\":\"", 3);
  w = PutBody(ansi_value.data(), ansi_value.data() + ansi_value.size(), w + 3);
  *w++ = '"';
  w_ = w;
  EndValue();
}

void JsonTextWriter::Member(const MemberName& name, std::string_view ansi_value) {
  constexpr size_t kMost = (kBufferSize - 48) / 6;
  if (ansi_value.size() > kMost) {
    Key(name.name());
    WriteAnsiString(ansi_value);
    return;
  }
  char* w = Room(6 * ansi_value.size() + 48);
  if (need_comma_) *w++ = ',';
  std::memcpy(w, name.text_, sizeof name.text_);  // all 16 bytes: one copy
  w = PutBody(ansi_value.data(), ansi_value.data() + ansi_value.size(), w + name.size_);
  *w++ = '"';
  w_ = w;
  EndValue();
}

void JsonTextWriter::PutWord(std::string_view word) {
  char* w = Room(1 + word.size());
  if (need_comma_) *w++ = ',';
  std::memcpy(w, word.data(), word.size());
  w_ = w + word.size();
  EndValue();
}

void JsonTextWriter::WriteNumber(double value) {
  if (!std::isfinite(value)) return PutWord("null");
  char* w = Room(1 + platform::kGeneralNumberSize);
  if (need_comma_) *w++ = ',';
  w_ = platform::FormatGeneralNumber(value, '.', w);
  EndValue();
}

void JsonTextWriter::WriteBoolean(bool value) { PutWord(value ? "true" : "false"); }
void JsonTextWriter::WriteNull() { PutWord("null"); }

void JsonTextWriter::OpenNode(const JsonNode& node) {
  switch (node.kind()) {
    case JsonKind::kObject:
      BeginObject();
      stack_.push_back({&node, 0});
      break;
    case JsonKind::kList:
      BeginList();
      stack_.push_back({&node, 0});
      break;
    case JsonKind::kString:
      WriteString(static_cast<const JsonString&>(node).text());
      break;
    case JsonKind::kNumber:
      WriteNumber(static_cast<const JsonNumber&>(node).value());
      break;
    case JsonKind::kBoolean:
      WriteBoolean(static_cast<const JsonBoolean&>(node).value());
      break;
    case JsonKind::kNull:
      WriteNull();
      break;
  }
}

void JsonTextWriter::WriteNode(const JsonNode& root) {
  // An explicit stack of open objects and lists, so that no tree is too
  // deep to write.
  const size_t base = stack_.size();
  try {
    WriteTree(root, base);
  } catch (...) {
    stack_.resize(base);
    throw;
  }
}

void JsonTextWriter::WriteTree(const JsonNode& root, size_t base) {
  OpenNode(root);
  while (stack_.size() > base) {
    Frame& top = stack_.back();
    if (top.node->kind() == JsonKind::kObject) {
      const auto& object = static_cast<const JsonObject&>(*top.node);
      if (top.next == object.Count()) {
        EndObject();
        stack_.pop_back();
        continue;
      }
      const JsonMember& member = object.Member(top.next++);
      Key(member.name);
      OpenNode(*member.node);
    } else {
      const auto& list = static_cast<const JsonList&>(*top.node);
      if (top.next == list.Count()) {
        EndList();
        stack_.pop_back();
        continue;
      }
      OpenNode(*list.Child(top.next++));
    }
  }
}

void GenerateText(const JsonNode& node, std::string& out) {
  JsonTextWriter writer(out);
  writer.WriteNode(node);
}

std::string GenerateText(const JsonNode& node) {
  std::string out;
  GenerateText(node, out);
  return out;
}

}  // namespace korvel::json
