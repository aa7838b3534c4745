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

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "hostlib/catalog.h"

namespace korvel::hostlib {

// A record being built (a new record, or one the admin tool writes).
class RecordBuilder {
 public:
  // Sets the field's stored bytes; empty bytes remove its entry.
  void Set(uint16_t table, uint16_t field, std::string_view bytes);
  // The field's stored bytes, empty when it has none.
  std::string_view Get(uint16_t table, uint16_t field) const;
  void Clear() { values_.clear(); }

  // The stored form. Fails only when a value is longer than 65535 bytes,
  // which no catalog width allows; such a value is cut.
  std::string Encode() const;
  // The stored form of the record with the field `key` (a FieldKey) holding
  // `bytes` in place of its own value (no entry when `bytes` is empty).
  std::string EncodeWith(uint32_t key, std::string_view bytes) const;

 private:
  std::vector<std::pair<uint32_t, std::string>> values_;  // ascending by key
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
      return std::string_view(stored_).substr(entries_[at].offset, entries_[at].length);
    }
    return Find(key);
  }

  // Calls f(table, field, bytes) for every entry, ascending.
  template <typename F>
  void ForEach(F&& f) const {
    for (const Entry& e : entries_) {
      f(KeyTable(e.key), KeyField(e.key), std::string_view(stored_).substr(e.offset, e.length));
    }
  }

 private:
  struct Entry {
    uint32_t key;
    uint32_t offset;
    uint16_t length;
  };
  std::string_view Find(uint32_t key) const;

  std::string stored_;
  std::vector<Entry> entries_;
  // Where the last Get ended (0 to the number of entries): fields are
  // mostly read in ascending order, so the next one is most often found
  // right there.
  mutable size_t hint_ = 0;
};

// Appends the stored entry of one field to out. `bytes` longer than 65535
// bytes are cut.
void AppendEntry(std::string& out, uint32_t key, std::string_view bytes);

// The bytes to store for a field of this definition from `n` raw bytes of a
// caller: a text up to its first zero byte and at most the field's width; a
// number as the first min(n, width) bytes, widened with zero bytes to the
// width. Empty when the value is zero or an empty text.
std::string StoredValue(const FieldDef& def, const void* bytes, size_t n);

// Copies a field's raw value into a caller's buffer of `size` bytes: the
// stored bytes padded with zero bytes to the field's width, at most `size`
// of them, and zero bytes in the rest of the buffer. Never writes more than
// `size` bytes.
void CopyRawValue(const FieldDef& def, std::string_view stored, void* buffer, size_t size);

// The little-endian signed value of stored bytes of a 1, 2 or 4 byte field
// (unsigned for 1 byte), zero-padded to `width`.
int64_t StoredNumber(std::string_view stored, uint16_t width);

// The stored bytes of a number for a field of `width` (1, 2 or 4) bytes:
// its low bytes, little-endian; empty for zero.
std::string NumberBytes(int64_t value, uint16_t width);

}  // namespace korvel::hostlib

#endif  // KORVEL_HOSTLIB_RECORD_H_
