// Records as the host stores them. A record of a main table carries its own
// fields and those of its related records in one value:
//
//   entry*   entry = table (u16) field (u16) length (u16) bytes[length]
//
// little-endian, entries ascending by (table, field), at most one a field.
// A field with no entry reads as zero or empty; a zero number and an empty
// text are stored as no entry. A number is stored in its field's width, a
// text without its terminating zero.
#ifndef KORVEL_HOSTLIB_RECORD_H_
#define KORVEL_HOSTLIB_RECORD_H_

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "hostlib/catalog.h"

namespace korvel::hostlib {

// A record being built (a new record, or one the admin tool writes). Its
// values live one after the other in one buffer, so that setting a field
// allocates nothing once the buffer has grown, and Clear keeps the room
// for the next record.
class RecordBuilder {
 public:
  // Sets the field's stored bytes; empty bytes remove its entry.
  void Set(uint16_t table, uint16_t field, std::string_view bytes);
  // The field's stored bytes, empty when it has none.
  std::string_view Get(uint16_t table, uint16_t field) const;
  void Clear() {
    entries_.clear();
    bytes_.clear();
    live_ = 0;
  }

  // The stored form. A value is at most 65535 bytes, which every catalog
  // width allows; a longer one is cut.
  std::string Encode() const;
  // The stored form of the record with the field `key` (a FieldKey) holding
  // `bytes` in place of its own value (no entry when `bytes` is empty).
  std::string EncodeWith(uint32_t key, std::string_view bytes) const;
  // The same into `out` (replacing what it held, keeping its room).
  void EncodeWithInto(uint32_t key, std::string_view bytes, std::string& out) const;

 private:
  struct Entry {
    uint32_t key;
    uint32_t offset;  // into bytes_
    uint32_t length;
  };
  std::string_view Value(const Entry& e) const {
    return std::string_view(bytes_.data() + e.offset, e.length);
  }
  // Keeps only the bytes of the entries.
  void Compact();

  std::vector<Entry> entries_;  // ascending by key
  // The values; a value set again is written after the others (or over its
  // old bytes when it fits), so the buffer may hold bytes no entry uses.
  std::string bytes_;
  size_t live_ = 0;  // the bytes of bytes_ that entries use
};

// A stored record, decoded for reading. Reads run no allocation.
class RecordView {
 public:
  // Copies the stored bytes (into the buffer of the record before, so that
  // moving from record to record allocates nothing). Returns false, and
  // leaves the view empty, when they are not a well-formed record.
  bool Assign(std::string_view stored);
  void Clear();

  std::string_view Get(uint16_t table, uint16_t field) const {
    const uint32_t key = FieldKey(table, field);
    const size_t at = hint_;
    // At the hint when the key lies between the entry before it and the
    // entry at it: there, or nowhere.
    if ((at == 0 || entries_[at - 1].key < key) &&
        (at == entries_.size() || entries_[at].key >= key)) {
      if (at == entries_.size() || entries_[at].key != key) return {};
      hint_ = at + 1;
      return Value(entries_[at]);
    }
    return Find(key);
  }

  // Changes whenever the view is assigned or cleared: a caller that keeps
  // views of the bytes knows by it when they are gone.
  uint64_t generation() const { return generation_; }

  // Calls f(table, field, bytes) for every entry, ascending.
  template <typename F>
  void ForEach(F&& f) const {
    for (const Entry& e : entries_) {
      f(KeyTable(e.key), KeyField(e.key), Value(e));
    }
  }

 private:
  struct Entry {
    uint32_t key;
    uint32_t offset;
    uint16_t length;
  };
  std::string_view Find(uint32_t key) const;
  // An entry's bytes: Assign has checked that they lie in stored_.
  std::string_view Value(const Entry& e) const {
    return std::string_view(stored_.data() + e.offset, e.length);
  }

  std::string stored_;
  std::vector<Entry> entries_;
  // Where the last Get ended (0 to the number of entries): fields are
  // mostly read in ascending order, so the next one is most often found
  // right there.
  mutable size_t hint_ = 0;
  uint64_t generation_ = 0;
};

// The bytes to store for a field of this definition from `n` raw bytes of a
// caller: a text up to its first zero byte and at most the field's width; a
// number as the first min(n, width) bytes, widened with zero bytes to the
// width. Empty when the value is zero or an empty text.
// Without a copy where it can: a view of the caller's bytes, or of
// `scratch` for a number shorter than its field.
std::string_view StoredValue(const FieldDef& def, const void* bytes, size_t n,
                             std::string& scratch);

namespace internal {

// Copies n bytes (0 to 64) from s to d in a few whole pieces that may
// overlap, touching no byte outside the n: no call for the short values of
// nearly every field.
inline void CopyShort(char* d, const char* s, size_t n) {
  if (n >= 16) {
    std::memcpy(d, s, 16);
    if (n > 32) std::memcpy(d + 16, s + 16, 16);
    if (n > 48) std::memcpy(d + 32, s + 32, 16);
    std::memcpy(d + n - 16, s + n - 16, 16);
  } else if (n >= 8) {
    std::memcpy(d, s, 8);
    std::memcpy(d + n - 8, s + n - 8, 8);
  } else if (n >= 4) {
    std::memcpy(d, s, 4);
    std::memcpy(d + n - 4, s + n - 4, 4);
  } else if (n > 0) {
    d[0] = s[0];
    d[n / 2] = s[n / 2];
    d[n - 1] = s[n - 1];
  }
}

// Zeroes n bytes (0 to 64) at d, as CopyShort copies.
inline void ZeroShort(char* d, size_t n) {
  static constexpr char kZeros[64] = {};
  CopyShort(d, kZeros, n);
}

void CopyRawValueLong(const FieldDef& def, std::string_view stored, char* out, size_t size);

}  // namespace internal

// Copies a field's raw value into a caller's buffer of `size` bytes: the
// stored bytes padded with zero bytes to the field's width, at most `size`
// of them, and zero bytes in the rest of the buffer. Never writes more than
// `size` bytes. Inline: every field read ends here.
inline void CopyRawValue(const FieldDef& def, std::string_view stored, void* buffer,
                         size_t size) {
  char* out = static_cast<char*>(buffer);
  if (size > 64) {
    internal::CopyRawValueLong(def, stored, out, size);
    return;
  }
  const size_t value = std::min<size_t>(stored.size(), std::min<size_t>(def.size, size));
  internal::ZeroShort(out, size);  // the bytes of the value are written again below
  internal::CopyShort(out, stored.data(), value);
}

// The little-endian signed value of stored bytes of a 1, 2 or 4 byte field
// (unsigned for 1 byte), zero-padded to `width`.
int64_t StoredNumber(std::string_view stored, uint16_t width);

// The stored bytes of a number for a field of `width` (1, 2 or 4) bytes:
// its low bytes, little-endian; empty for zero.
std::string NumberBytes(int64_t value, uint16_t width);

}  // namespace korvel::hostlib

#endif  // KORVEL_HOSTLIB_RECORD_H_
