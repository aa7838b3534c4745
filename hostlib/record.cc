#include "hostlib/record.h"

#include <algorithm>
#include <cstring>

namespace korvel::hostlib {

namespace {

void PutU16(std::string& out, uint32_t v) {
  out.push_back(static_cast<char>(v & 0xFF));
  out.push_back(static_cast<char>((v >> 8) & 0xFF));
}

uint16_t GetU16(const std::string& s, size_t at) {
  return static_cast<uint16_t>(static_cast<unsigned char>(s[at]) |
                               static_cast<unsigned char>(s[at + 1]) << 8);
}

bool AllZero(std::string_view bytes) {
  return std::all_of(bytes.begin(), bytes.end(), [](char c) { return c == 0; });
}

}  // namespace

void RecordBuilder::Set(uint16_t table, uint16_t field, std::string_view bytes) {
  uint32_t key = FieldKey(table, field);
  // Fields are mostly set in ascending order, so look from the end.
  auto it = values_.end();
  if (!values_.empty() && values_.back().first >= key) {
    it = std::lower_bound(values_.begin(), values_.end(), key,
                          [](const auto& v, uint32_t k) { return v.first < k; });
  }
  bool present = it != values_.end() && it->first == key;
  if (bytes.empty()) {
    if (present) values_.erase(it);
  } else if (present) {
    it->second.assign(bytes);
  } else {
    values_.emplace(it, key, std::string(bytes));
  }
}

std::string_view RecordBuilder::Get(uint16_t table, uint16_t field) const {
  uint32_t key = FieldKey(table, field);
  auto it = std::lower_bound(values_.begin(), values_.end(), key,
                             [](const auto& v, uint32_t k) { return v.first < k; });
  return it != values_.end() && it->first == key ? std::string_view(it->second)
                                                 : std::string_view();
}

void AppendEntry(std::string& out, uint32_t key, std::string_view bytes) {
  size_t n = std::min<size_t>(bytes.size(), 0xFFFF);
  PutU16(out, KeyTable(key));
  PutU16(out, KeyField(key));
  PutU16(out, static_cast<uint32_t>(n));
  out.append(bytes.data(), n);
}

std::string RecordBuilder::Encode() const {
  std::string out;
  size_t total = 0;
  for (const auto& v : values_) total += 6 + v.second.size();
  out.reserve(total);
  for (const auto& [key, bytes] : values_) AppendEntry(out, key, bytes);
  return out;
}

std::string RecordBuilder::EncodeWith(uint32_t key, std::string_view bytes) const {
  std::string out;
  size_t total = 6 + bytes.size();
  for (const auto& v : values_) total += 6 + v.second.size();
  out.reserve(total);
  bool placed = bytes.empty();
  for (const auto& [k, value] : values_) {
    if (!placed && k >= key) {
      AppendEntry(out, key, bytes);
      placed = true;
    }
    if (k != key) AppendEntry(out, k, value);
  }
  if (!placed) AppendEntry(out, key, bytes);
  return out;
}

bool RecordView::Assign(std::string_view stored) {
  hint_ = 0;
  stored_.assign(stored);
  entries_.clear();
  size_t at = 0;
  uint32_t last = 0;
  while (at < stored_.size()) {
    if (stored_.size() - at < 6) break;
    uint32_t key = FieldKey(GetU16(stored_, at), GetU16(stored_, at + 2));
    uint16_t length = GetU16(stored_, at + 4);
    at += 6;
    if (stored_.size() - at < length || (!entries_.empty() && key <= last)) break;
    entries_.push_back(Entry{key, static_cast<uint32_t>(at), length});
    last = key;
    at += length;
  }
  if (at != stored_.size()) {
    Clear();
    return false;
  }
  return true;
}

void RecordView::Clear() {
  hint_ = 0;
  stored_.clear();
  entries_.clear();
}

// The first entry not below key, by binary search.
std::string_view RecordView::Find(uint32_t key) const {
  const size_t at = static_cast<size_t>(
      std::lower_bound(entries_.begin(), entries_.end(), key,
                       [](const Entry& e, uint32_t k) { return e.key < k; }) -
      entries_.begin());
  if (at == entries_.size() || entries_[at].key != key) {
    hint_ = at;
    return {};
  }
  hint_ = at + 1;
  return Value(entries_[at]);
}

std::string StoredValue(const FieldDef& def, const void* bytes, size_t n) {
  const char* p = static_cast<const char*>(bytes);
  size_t take = std::min<size_t>(n, def.size);
  if (IsTextType(def.type)) {
    const void* zero = take == 0 ? nullptr : std::memchr(p, 0, take);
    if (zero != nullptr) take = static_cast<size_t>(static_cast<const char*>(zero) - p);
    return std::string(p, take);
  }
  if (AllZero(std::string_view(p, take))) return {};
  std::string out(p, take);
  out.resize(def.size, '\0');
  return out;
}

void internal::CopyRawValueLong(const FieldDef& def, std::string_view stored, char* out,
                                size_t size) {
  size_t value = std::min<size_t>(stored.size(), std::min<size_t>(def.size, size));
  if (value > 0) std::memcpy(out, stored.data(), value);
  if (size > value) std::memset(out + value, 0, size - value);
}

int64_t StoredNumber(std::string_view stored, uint16_t width) {
  unsigned char b[4] = {0, 0, 0, 0};
  for (size_t i = 0; i < stored.size() && i < 4 && i < width; ++i) {
    b[i] = static_cast<unsigned char>(stored[i]);
  }
  switch (width) {
    case 1: return b[0];
    case 2: return static_cast<int16_t>(static_cast<uint16_t>(b[0] | b[1] << 8));
    default:
      return static_cast<int32_t>(static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 |
                                  static_cast<uint32_t>(b[2]) << 16 |
                                  static_cast<uint32_t>(b[3]) << 24);
  }
}

std::string NumberBytes(int64_t value, uint16_t width) {
  std::string out(width, '\0');
  uint64_t v = static_cast<uint64_t>(value);
  for (size_t i = 0; i < width && i < 8; ++i) out[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
  if (AllZero(out)) out.clear();
  return out;
}

}  // namespace korvel::hostlib
