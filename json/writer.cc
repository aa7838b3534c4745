#include "json/writer.h"

#include <array>
#include <cassert>
#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/codepage.h"
#include "platform/number_text.h"

namespace korvel::json {

namespace {

// The text one byte or character stands for inside a string.
struct Piece {
  uint8_t size;
  char bytes[7];
};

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

// UTF-8 of one code unit, surrogates included, in 1 to 3 bytes.
size_t EncodeUnit(char16_t u, char* out) {
  if (u < 0x80) {
    out[0] = static_cast<char>(u);
    return 1;
  }
  if (u < 0x800) {
    out[0] = static_cast<char>(0xC0 | (u >> 6));
    out[1] = static_cast<char>(0x80 | (u & 0x3F));
    return 2;
  }
  out[0] = static_cast<char>(0xE0 | (u >> 12));
  out[1] = static_cast<char>(0x80 | ((u >> 6) & 0x3F));
  out[2] = static_cast<char>(0x80 | (u & 0x3F));
  return 3;
}

// For every Windows-1252 byte, what it becomes in a string: the escaped
// ASCII form below 0x80, the UTF-8 of its code point above.
struct AnsiTable {
  std::array<Piece, 256> piece;
  std::array<bool, 256> plain;  // written as the byte itself
  AnsiTable() {
    for (int b = 0; b < 256; ++b) {
      char16_t u = platform::AnsiCharToWide(static_cast<unsigned char>(b));
      if (u < 0x80) {
        piece[b] = EscapeAscii(static_cast<unsigned char>(u));
      } else {
        piece[b] = Piece{};
        piece[b].size = static_cast<uint8_t>(EncodeUnit(u, piece[b].bytes));
      }
      plain[b] = piece[b].size == 1 && piece[b].bytes[0] == static_cast<char>(b);
    }
  }
};

const AnsiTable& Table() {
  static const AnsiTable table;
  return table;
}

}  // namespace

void JsonTextWriter::BeforeValue() {
  if (need_comma_) out_.push_back(',');
}

void JsonTextWriter::Open(char bracket) {
  BeforeValue();
  out_.push_back(bracket);
  ++depth_;
  need_comma_ = false;
}

void JsonTextWriter::Close(char bracket) {
  assert(depth_ > 0);
  out_.push_back(bracket);
  --depth_;
  need_comma_ = true;
}

void JsonTextWriter::BeginObject() { Open('{'); }
void JsonTextWriter::EndObject() { Close('}'); }
void JsonTextWriter::BeginList() { Open('['); }
void JsonTextWriter::EndList() { Close(']'); }

void JsonTextWriter::Key(std::u16string_view name) {
  WriteString(name);
  out_.push_back(':');
  need_comma_ = false;
}

void JsonTextWriter::Key(std::string_view ansi_name) {
  WriteAnsiString(ansi_name);
  out_.push_back(':');
  need_comma_ = false;
}

void JsonTextWriter::WriteStringBody(std::u16string_view text) {
  const AnsiTable& table = Table();
  // Chunks of units are written straight into the sink, grown by the worst
  // case (six bytes a unit) and cut back afterwards.
  constexpr size_t kChunk = 4096;
  for (size_t start = 0; start < text.size(); start += kChunk) {
    const size_t units = std::min(kChunk, text.size() - start);
    const size_t base = out_.size();
    out_.resize(base + 6 * units);
    char* w = out_.data() + base;
    for (char16_t u : text.substr(start, units)) {
      if (u < 0x80 && table.plain[u]) {
        *w++ = static_cast<char>(u);
      } else if (u < 0x80) {
        const Piece& p = table.piece[u];
        std::memcpy(w, p.bytes, 6);
        w += p.size;
      } else {
        w += EncodeUnit(u, w);
      }
    }
    out_.resize(static_cast<size_t>(w - out_.data()));
  }
}

void JsonTextWriter::WriteString(std::u16string_view text) {
  BeforeValue();
  out_.push_back('"');
  WriteStringBody(text);
  out_.push_back('"');
  need_comma_ = true;
}

void JsonTextWriter::WriteAnsiString(std::string_view ansi_text) {
  BeforeValue();
  const AnsiTable& table = Table();
  out_.push_back('"');
  size_t run = 0;  // start of the bytes not yet written that stand for themselves
  for (size_t i = 0; i < ansi_text.size(); ++i) {
    auto b = static_cast<unsigned char>(ansi_text[i]);
    if (table.plain[b]) continue;
    out_.append(ansi_text.data() + run, i - run);
    out_.append(table.piece[b].bytes, table.piece[b].size);
    run = i + 1;
  }
  out_.append(ansi_text.data() + run, ansi_text.size() - run);
  out_.push_back('"');
  need_comma_ = true;
}

void JsonTextWriter::WriteNumber(double value) {
  BeforeValue();
  out_.append(std::isfinite(value) ? platform::FormatGeneralNumber(value, '.') : "null");
  need_comma_ = true;
}

void JsonTextWriter::WriteBoolean(bool value) {
  BeforeValue();
  out_.append(value ? "true" : "false");
  need_comma_ = true;
}

void JsonTextWriter::WriteNull() {
  BeforeValue();
  out_.append("null");
  need_comma_ = true;
}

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
