/*
 * Implements the stored record format: RecordBuilder keeps sorted entries over one growing value
 * buffer and writes the stored form, and RecordView parses a stored value back into sorted entries
 * for lookup. Builder values are appended, or overwritten in place when the new value is no
 * longer, so dead bytes pile up until Set compacts. Encoding walks entries in key order and cuts
 * each value to 65535 bytes, the u16 length's limit. StoredValue, StoredNumber and NumberBytes
 * convert between a caller's raw bytes or numbers and stored bytes, mapping zero and empty to no
 * entry.
 */
#include "hostlib/record.h"

#include <algorithm>
#include <cstring>
#include <functional>

namespace korvel::hostlib {

namespace {

// Little-endian; callers ensure that at + 1 lies inside s.
uint16_t GetU16(const std::string& s, size_t at) {
  return static_cast<uint16_t>(static_cast<unsigned char>(s[at]) |
                               static_cast<unsigned char>(s[at + 1]) << 8);
}

bool AllZero(std::string_view bytes) {
  return std::all_of(bytes.begin(), bytes.end(), [](char c) { return c == 0; });
}

}  // namespace

void RecordBuilder::Set(uint16_t table, uint16_t field, std::string_view bytes) {
  const uint32_t key = FieldKey(table, field);
  // Fields are mostly set in ascending order, so look from the end.
  auto it = entries_.end();
  // When the last key is below key, it stays at end, the insert point for a new largest key, and
  // no search runs.
  if (!entries_.empty() && entries_.back().key >= key) {
    it = std::lower_bound(entries_.begin(), entries_.end(), key,
                          [](const Entry& e, uint32_t k) { return e.key < k; });
  }
  const bool present = it != entries_.end() && it->key == key;
  if (bytes.empty()) {
    if (present) {
      // The old bytes stay in bytes_ as dead bytes; only live_ shrinks.
      live_ -= it->length;
      entries_.erase(it);
    }
    return;
  }
  if (present && bytes.size() <= it->length) {
    // memmove because bytes may view bytes_ itself, for example a value from Get; going from 10
    // bytes to 4 lowers live_ by 6.
    std::memmove(bytes_.data() + it->offset, bytes.data(), bytes.size());
    live_ -= it->length - bytes.size();
    it->length = static_cast<uint32_t>(bytes.size());
    return;
  }
  // std::less_equal orders any two pointers, so this test is defined for unrelated buffers; when
  // bytes views into bytes_, Compact would rewrite what it points at, so it is skipped.
  const std::less_equal<const char*> le;
  const bool own = le(bytes_.data(), bytes.data()) && le(bytes.data(), bytes_.data() + bytes_.size());
  // For example, 5000 buffer bytes with 2000 live are compacted, and 5000 with 3000 live are not;
  // it stays valid because Compact changes offsets only.
  if (!own && bytes_.size() > 4096 && bytes_.size() > 2 * live_) {
    Compact();  // a field set again and again leaves no growing heap of old values
  }
  const auto offset = static_cast<uint32_t>(bytes_.size());
  bytes_.append(bytes);
  // Replacing 4 bytes with 10 adds 6; the old 4 bytes become dead.
  live_ += bytes.size() - (present ? it->length : 0);
  const Entry entry{key, offset, static_cast<uint32_t>(bytes.size())};
  if (present) {
    *it = entry;
  } else {
    entries_.insert(it, entry);
  }
}

void RecordBuilder::Compact() {
  std::string live;
  live.reserve(live_);
  for (Entry& e : entries_) {
    const auto offset = static_cast<uint32_t>(live.size());
    live.append(Value(e));
    e.offset = offset;
  }
  bytes_.swap(live);
}

std::string_view RecordBuilder::Get(uint16_t table, uint16_t field) const {
  const uint32_t key = FieldKey(table, field);
  auto it = std::lower_bound(entries_.begin(), entries_.end(), key,
                             [](const Entry& e, uint32_t k) { return e.key < k; });
  return it != entries_.end() && it->key == key ? Value(*it) : std::string_view();
}

namespace {

// Writes one stored entry at p; returns the end. `n` is at most 65535.
char* PutEntry(char* p, uint32_t key, const char* bytes, size_t n) {
  const uint16_t words[3] = {KeyTable(key), KeyField(key), static_cast<uint16_t>(n)};
  for (uint16_t w : words) {
    *p++ = static_cast<char>(w & 0xFF);
    *p++ = static_cast<char>(w >> 8);
  }
  if (n > 0) std::memcpy(p, bytes, n);
  return p + n;
}

size_t Cut(size_t n) { return std::min<size_t>(n, 0xFFFF); }

}  // namespace

// Sizes first, so out is allocated once: values of 3 and 70000 bytes give 6+3 + 6+65535 = 65550
// bytes.
std::string RecordBuilder::Encode() const {
  size_t total = 0;
  for (const Entry& e : entries_) total += 6 + Cut(e.length);
  std::string out(total, '\0');
  char* p = out.data();
  for (const Entry& e : entries_) p = PutEntry(p, e.key, bytes_.data() + e.offset, Cut(e.length));
  return out;
}

std::string RecordBuilder::EncodeWith(uint32_t key, std::string_view bytes) const {
  std::string out;
  EncodeWithInto(key, bytes, out);
  return out;
}

void RecordBuilder::EncodeWithInto(uint32_t key, std::string_view bytes, std::string& out) const {
  // The old entry for key is left out and the new one is counted only when non-empty, so empty
  // bytes encode the record without that field.
  size_t total = bytes.empty() ? 0 : 6 + Cut(bytes.size());
  for (const Entry& e : entries_) {
    if (e.key != key) total += 6 + Cut(e.length);
  }
  out.resize(total);
  char* p = out.data();
  bool placed = bytes.empty();
  for (const Entry& e : entries_) {
    // The new entry goes before the first entry not below key, keeping ascending order; an equal
    // key's old entry is skipped just after.
    if (!placed && e.key >= key) {
      p = PutEntry(p, key, bytes.data(), Cut(bytes.size()));
      placed = true;
    }
    if (e.key != key) p = PutEntry(p, e.key, bytes_.data() + e.offset, Cut(e.length));
  }
  // Every key was below key, so the new entry goes last.
  if (!placed) PutEntry(p, key, bytes.data(), Cut(bytes.size()));
}

bool RecordView::Assign(std::string_view stored) {
  ++generation_;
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
    // Stops on a length running past the end, or a key not above the one before it, whether
    // duplicate or out of order; zero-length entries pass.
    if (stored_.size() - at < length || (!entries_.empty() && key <= last)) break;
    entries_.push_back(Entry{key, static_cast<uint32_t>(at), length});
    last = key;
    at += length;
  }
  // A stop before the end, such as 5 trailing bytes too short for a header, rejects the whole
  // record; an empty stored value is valid with no entries.
  if (at != stored_.size()) {
    Clear();
    return false;
  }
  return true;
}

void RecordView::Clear() {
  ++generation_;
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
  // The hint becomes the insert point when the key is absent, or the next entry when it is found,
  // so an ascending Get tries there first.
  if (at == entries_.size() || entries_[at].key != key) {
    hint_ = at;
    return {};
  }
  hint_ = at + 1;
  return Value(entries_[at]);
}

std::string_view StoredValue(const FieldDef& def, const void* bytes, size_t n,
                             std::string& scratch) {
  const char* p = static_cast<const char*>(bytes);
  // For a text of width 8, bytes "ab\0cd" give "ab". For a number, more than width bytes give the
  // first width of them.
  size_t take = std::min<size_t>(n, def.size);
  if (IsTextType(def.type)) {
    const void* zero = take == 0 ? nullptr : std::memchr(p, 0, take);
    if (zero != nullptr) take = static_cast<size_t>(static_cast<const char*>(zero) - p);
    return std::string_view(p, take);
  }
  // A number of width 4 from the 2 bytes 01 02 becomes 01 02 00 00 in scratch; all-zero bytes give
  // empty, meaning no entry.
  if (AllZero(std::string_view(p, take))) return {};
  if (take == def.size) return std::string_view(p, take);
  scratch.assign(p, take);
  scratch.resize(def.size, '\0');
  return scratch;
}

void internal::CopyRawValueLong(const FieldDef& def, std::string_view stored, char* out,
                                size_t size) {
  // The value is the fewest of the stored, width and buffer bytes, and zero bytes fill the rest of
  // the buffer.
  size_t value = std::min<size_t>(stored.size(), std::min<size_t>(def.size, size));
  if (value > 0) std::memcpy(out, stored.data(), value);
  if (size > value) std::memset(out + value, 0, size - value);
}

int64_t StoredNumber(std::string_view stored, uint16_t width) {
  // Missing stored bytes read as zero: stored FF with width 2 is 255, while FF FF is -1; widths
  // other than 1 and 2 read four bytes.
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
  // Keeps the low bytes only: 300 at width 1 is the one byte 0x2C, and 256 at width 1 is all zero,
  // so it is stored as no entry.
  for (size_t i = 0; i < width && i < 8; ++i) out[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
  if (AllZero(out)) out.clear();
  return out;
}

}  // namespace korvel::hostlib
