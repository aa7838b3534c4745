#include "json/parser.h"

#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "json/arena.h"
#include "platform/number_text.h"

namespace korvel::json {

// Reads one value without recursion: open objects and lists sit on an
// explicit stack, and the children of all of them share one scratch vector
// until their container closes and gets an exactly sized arena array.
class JsonParser {
 public:
  explicit JsonParser(std::string_view text) : p_(text.data()), end_(text.data() + text.size()) {}

  std::optional<JsonDocument> Run();

 private:
  struct Frame {
    JsonNode* node;  // a JsonObject or a JsonList
    size_t first;    // its first child in scratch_
    std::u16string_view key;  // objects: the name of the member being read
  };

  void SkipWhitespace() {
    while (p_ != end_ && static_cast<unsigned char>(*p_) <= 0x20) ++p_;
  }
  bool AtEnd() const { return p_ == end_; }

  // A member name seen before: its bytes in the text and its arena copy.
  struct Name {
    const char* raw = nullptr;
    size_t size = 0;
    std::u16string_view name;
  };
  static constexpr size_t kNameSlots = 256;  // a power of two

  enum class StringForm { kFailed, kAscii, kDecoded };

  JsonNode* ParseScalar();
  JsonNode* ParseNumber();
  JsonNode* ParseLiteral();
  bool ParseName(std::u16string_view* out);
  JsonNode* ParseStringNode();
  StringForm ReadString(std::string_view* ascii);
  bool ParseEscapes();
  size_t DecodeUtf8(std::string_view bytes, char16_t* out);
  JsonNode* Close();

  const char* p_;
  const char* end_;
  JsonDocument doc_;
  JsonArena* arena_ = doc_.arena_.get();
  std::vector<Frame> stack_;
  std::vector<JsonMember> scratch_;
  std::string bytes_;  // a string's bytes with its escapes decoded
  // Device documents repeat the same few names in every entry: plain ASCII
  // names are looked up here by their bytes, so that all members with one
  // name share one copy of it. A slot taken by another name is overwritten.
  std::vector<Name> names_;
};

namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool IsDigit(const char* p, const char* end) { return p != end && *p >= '0' && *p <= '9'; }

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

}  // namespace

std::optional<JsonDocument> JsonParser::Run() {
  if (end_ - p_ >= 3 && std::memcmp(p_, "\xEF\xBB\xBF", 3) == 0) p_ += 3;

  enum class Next { kValue, kAfterValue, kFirstInObject, kFirstInList, kKey };
  Next next = Next::kValue;
  for (;;) {
    SkipWhitespace();
    if (AtEnd()) return std::nullopt;
    JsonNode* done = nullptr;  // a value just completed
    switch (next) {
      case Next::kValue: {
        char c = *p_;
        if (c == '{' || c == '[') {
          if (stack_.size() >= static_cast<size_t>(kMaxParseDepth)) return std::nullopt;
          ++p_;
          JsonNode* node = c == '{' ? static_cast<JsonNode*>(doc_.NewObject()) : doc_.NewList();
          stack_.push_back({node, scratch_.size(), {}});
          next = c == '{' ? Next::kFirstInObject : Next::kFirstInList;
          continue;
        }
        done = ParseScalar();
        if (done == nullptr) return std::nullopt;
        break;
      }
      case Next::kFirstInObject:
      case Next::kFirstInList: {
        char close = next == Next::kFirstInObject ? '}' : ']';
        if (*p_ == close) {
          ++p_;
          done = Close();
          if (done == nullptr) return std::nullopt;
        } else {
          next = next == Next::kFirstInObject ? Next::kKey : Next::kValue;
          continue;
        }
        break;
      }
      case Next::kKey: {
        std::u16string_view name;
        if (*p_ != '"' || !ParseName(&name)) return std::nullopt;
        SkipWhitespace();
        if (AtEnd() || *p_ != ':') return std::nullopt;
        ++p_;
        stack_.back().key = name;
        next = Next::kValue;
        continue;
      }
      case Next::kAfterValue: {
        // A comma is optional between entries and allowed after the last
        // one, but it never stands where an entry must be.
        const bool in_object = stack_.back().node->kind() == JsonKind::kObject;
        const char close = in_object ? '}' : ']';
        if (*p_ == ',') {
          ++p_;
          SkipWhitespace();
          if (AtEnd()) return std::nullopt;
        }
        if (*p_ == close) {
          ++p_;
          done = Close();
          if (done == nullptr) return std::nullopt;
        } else {
          next = in_object ? Next::kKey : Next::kValue;
          continue;
        }
        break;
      }
    }
    // `done` is a complete value: the result, or the next child of the
    // innermost open container.
    if (stack_.empty()) {
      doc_.set_root(done);
      return std::move(doc_);
    }
    done->attached_ = true;
    scratch_.push_back({stack_.back().key, done});
    next = Next::kAfterValue;
  }
}

JsonNode* JsonParser::Close() {
  Frame frame = stack_.back();
  stack_.pop_back();
  const size_t count = scratch_.size() - frame.first;
  if (count > static_cast<size_t>(std::numeric_limits<int32_t>::max())) return nullptr;
  const JsonMember* children = scratch_.data() + frame.first;
  if (frame.node->kind() == JsonKind::kObject) {
    auto* object = static_cast<JsonObject*>(frame.node);
    object->members_ = arena_->AllocateArray<JsonMember>(count);
    if (count != 0) std::memcpy(static_cast<void*>(object->members_), children, count * sizeof(JsonMember));
    object->count_ = object->capacity_ = static_cast<uint32_t>(count);
  } else {
    auto* list = static_cast<JsonList*>(frame.node);
    list->items_ = arena_->AllocateArray<JsonNode*>(count);
    for (size_t i = 0; i < count; ++i) list->items_[i] = children[i].node;
    list->count_ = list->capacity_ = static_cast<uint32_t>(count);
  }
  scratch_.resize(frame.first);
  return frame.node;
}

JsonNode* JsonParser::ParseScalar() {
  char c = *p_;
  if (c == '"') return ParseStringNode();
  if (c == '-' || c == '+' || (c >= '0' && c <= '9')) return ParseNumber();
  return ParseLiteral();
}

JsonNode* JsonParser::ParseLiteral() {
  auto take = [this](std::string_view word) {
    if (static_cast<size_t>(end_ - p_) < word.size() || std::memcmp(p_, word.data(), word.size()) != 0) {
      return false;
    }
    p_ += word.size();
    return true;
  };
  if (take("true")) return doc_.NewBoolean(true);
  if (take("false")) return doc_.NewBoolean(false);
  if (take("null")) return doc_.NewNull();
  return nullptr;
}

JsonNode* JsonParser::ParseNumber() {
  const char* start = p_;
  if (*p_ == '-' || *p_ == '+') ++p_;
  if (!IsDigit(p_, end_)) return nullptr;
  while (IsDigit(p_, end_)) ++p_;
  if (p_ != end_ && *p_ == '.') {
    ++p_;
    if (!IsDigit(p_, end_)) return nullptr;
    while (IsDigit(p_, end_)) ++p_;
  }
  if (p_ != end_ && (*p_ == 'e' || *p_ == 'E')) {
    ++p_;
    if (p_ != end_ && (*p_ == '+' || *p_ == '-')) ++p_;
    if (!IsDigit(p_, end_)) return nullptr;
    while (IsDigit(p_, end_)) ++p_;
  }
  double value = 0;
  if (platform::TextToDouble(std::string_view(start, static_cast<size_t>(p_ - start)), '.',
                             &value) != platform::NumberTextResult::kOk) {
    return nullptr;
  }
  return doc_.NewNumber(value);
}

// Reads the string at p_ and leaves p_ after it. Plain ASCII without
// escapes, by far the most common string, comes back as its bytes in the
// text (kAscii); any other is left in bytes_ with its escapes decoded.
JsonParser::StringForm JsonParser::ReadString(std::string_view* ascii) {
  ++p_;  // the opening quotation mark
  const char* s = p_;
  while (s != end_ && *s != '"' && *s != '\\' && static_cast<unsigned char>(*s) < 0x80) ++s;
  if (s == end_) return StringForm::kFailed;
  if (*s == '"') {
    *ascii = std::string_view(p_, static_cast<size_t>(s - p_));
    p_ = s + 1;
    return StringForm::kAscii;
  }
  bytes_.assign(p_, s);
  p_ = s;
  return ParseEscapes() ? StringForm::kDecoded : StringForm::kFailed;
}

JsonNode* JsonParser::ParseStringNode() {
  std::string_view ascii;
  switch (ReadString(&ascii)) {
    case StringForm::kFailed:
      return nullptr;
    case StringForm::kAscii: {
      JsonString* node = JsonString::Create(arena_, ascii.size());
      char16_t* text = node->Chars();
      for (size_t i = 0; i < ascii.size(); ++i) text[i] = static_cast<unsigned char>(ascii[i]);
      return node;
    }
    case StringForm::kDecoded:
      break;
  }
  // Room for one unit a byte, cut to what the bytes decode to.
  JsonString* node = JsonString::Create(arena_, bytes_.size());
  node->Shrink(DecodeUtf8(bytes_, node->Chars()));
  return node;
}

bool JsonParser::ParseName(std::u16string_view* out) {
  std::string_view ascii;
  switch (ReadString(&ascii)) {
    case StringForm::kFailed:
      return false;
    case StringForm::kAscii:
      break;
    case StringForm::kDecoded: {
      char16_t* text = bytes_.empty() ? nullptr : arena_->AllocateArray<char16_t>(bytes_.size());
      *out = std::u16string_view(text, DecodeUtf8(bytes_, text));
      return true;
    }
  }
  uint32_t hash = 2166136261u;  // FNV-1a
  for (char c : ascii) hash = (hash ^ static_cast<unsigned char>(c)) * 16777619u;
  if (names_.empty()) names_.resize(kNameSlots);
  Name& slot = names_[hash & (kNameSlots - 1)];
  if (slot.raw == nullptr || slot.size != ascii.size() ||
      std::memcmp(slot.raw, ascii.data(), ascii.size()) != 0) {
    char16_t* text = ascii.empty() ? nullptr : arena_->AllocateArray<char16_t>(ascii.size());
    for (size_t i = 0; i < ascii.size(); ++i) text[i] = static_cast<unsigned char>(ascii[i]);
    slot = Name{ascii.data(), ascii.size(), std::u16string_view(text, ascii.size())};
  }
  *out = slot.name;
  return true;
}

// Appends the rest of the string to bytes_ with its escapes decoded, and
// leaves p_ after the closing quotation mark. False when the string does not
// end or holds a \u escape that is not four hex digits.
bool JsonParser::ParseEscapes() {
  while (p_ != end_) {
    const char* s = p_;
    while (s != end_ && *s != '"' && *s != '\\') ++s;
    bytes_.append(p_, s);
    p_ = s;
    if (p_ == end_) return false;
    if (*p_ == '"') {
      ++p_;
      return true;
    }
    if (++p_ == end_) return false;  // the backslash ended the text
    char c = *p_++;
    switch (c) {
      case '"': case '\\': case '/': case '\'': bytes_.push_back(c); break;
      case 'b': bytes_.push_back('\b'); break;
      case 'f': bytes_.push_back('\f'); break;
      case 'n': bytes_.push_back('\n'); break;
      case 'r': bytes_.push_back('\r'); break;
      case 't': bytes_.push_back('\t'); break;
      case 'u': {
        if (end_ - p_ < 4) return false;
        unsigned unit = 0;
        for (int i = 0; i < 4; ++i) {
          int h = HexValue(p_[i]);
          if (h < 0) return false;
          unit = unit * 16 + static_cast<unsigned>(h);
        }
        p_ += 4;
        AppendUtf8(bytes_, unit);
        break;
      }
      default:
        break;  // an unknown escape: the backslash and its character are dropped
    }
  }
  return false;
}

// Writes to `text` (room for bytes.size() units) the UTF-16 of `bytes` read
// as UTF-8 of one to three bytes a unit and returns the number of units, or
// returns 0 (the empty text) when they are not such UTF-8.
size_t JsonParser::DecodeUtf8(std::string_view bytes, char16_t* text) {
  size_t n = 0;
  const auto* b = reinterpret_cast<const unsigned char*>(bytes.data());
  const auto* end = b + bytes.size();
  auto continuation = [&](const unsigned char* q) { return q < end && (*q & 0xC0) == 0x80; };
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
    text[n++] = static_cast<char16_t>(u);
  }
  return n;
}

std::optional<JsonDocument> ParseText(std::string_view text) {
  return JsonParser(text).Run();
}

}  // namespace korvel::json
