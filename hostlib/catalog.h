// The host's catalog: the type and size of every field of every table, and
// which tables are related to which. A database keeps its own catalog (the
// default one, changed by its fixture); the relations are fixed.
#ifndef KORVEL_HOSTLIB_CATALOG_H_
#define KORVEL_HOSTLIB_CATALOG_H_

#include <cstdint>
#include <span>
#include <utility>
#include <vector>

namespace korvel::hostlib {

// Field type codes.
inline constexpr int32_t kTypeInteger = 1;
inline constexpr int32_t kTypeYesNo = 2;
inline constexpr int32_t kTypeSmallNumber = 3;
inline constexpr int32_t kTypeThousandths = 9;
inline constexpr int32_t kTypeTenThousandths = 13;
inline constexpr int32_t kTypeByteNumber = 15;
inline constexpr int32_t kTypeText = 16;
inline constexpr int32_t kTypeLongText = 17;
inline constexpr int32_t kTypeDate = 19;
inline constexpr int32_t kTypeDuration = 20;
inline constexpr int32_t kTypeTimeOfDay = 22;

// Tables with a meaning of their own to the host.
inline constexpr uint16_t kSlipTable = 60;
inline constexpr uint16_t kAbbrevTable = 80;

// Fields with a meaning of their own to the host.
inline constexpr uint16_t kRecordIdField = 1;  // given by DB_SaveRecord
inline constexpr uint16_t kNameField = 101;    // the key of the name index

// True for the text types 16 and 17: their values are zero-terminated
// 8-bit texts of at most the field's size.
bool IsTextType(int32_t type);

// The width of a field of this type when its catalog entry gives no size:
// 4 for the integer kinds (1, 9, 13, 19, 20, 22), 1 for yes/no and small
// numbers (2, 3, 15), 0 for texts and unknown types, which need a size.
uint16_t DefaultWidth(int32_t type);

struct FieldDef {
  int32_t type = 0;
  uint16_t size = 0;  // the field's width in bytes
};

// True when the field's values are texts (fixtures give them as strings):
// the text types, and fields of unknown types that are not 1, 2 or 4 bytes
// wide. The others hold little-endian numbers.
bool HoldsText(const FieldDef& def);

// (table, field) as one number, ordered by table and then field.
inline uint32_t FieldKey(uint16_t table, uint16_t field) {
  return static_cast<uint32_t>(table) << 16 | field;
}
inline uint16_t KeyTable(uint32_t key) { return static_cast<uint16_t>(key >> 16); }
inline uint16_t KeyField(uint32_t key) { return static_cast<uint16_t>(key & 0xFFFF); }

class Catalog {
 public:
  // The catalog every new database starts with.
  static Catalog Default();

  // The field's entry, or null when the catalog has no such field. Valid
  // until the next Set or Remove.
  const FieldDef* Find(uint16_t table, uint16_t field) const {
    uint32_t key = FieldKey(table, field);
    for (size_t i = Hash(key);; i = (i + 1) & mask_) {
      const Slot& slot = slots_[i];
      if (slot.index == 0) return nullptr;
      if (slot.key == key) return &fields_[slot.index - 1].second;
    }
  }
  // True when the catalog has at least one field of the table.
  bool HasTable(uint16_t table) const;
  // The table's fields in ascending order of field id.
  std::vector<std::pair<uint16_t, FieldDef>> FieldsOf(uint16_t table) const;
  // The tables that have fields, ascending.
  std::vector<uint16_t> Tables() const;

  void Set(uint16_t table, uint16_t field, FieldDef def);
  void Remove(uint16_t table, uint16_t field);

  // Every field as (FieldKey, definition), ascending by key.
  const std::vector<std::pair<uint32_t, FieldDef>>& fields() const { return fields_; }

 private:
  using Fields = std::vector<std::pair<uint32_t, FieldDef>>;
  struct Slot {
    uint32_t key = 0;
    uint32_t index = 0;  // 1 + the position in fields_; 0: an empty slot
  };

  Fields::const_iterator LowerBound(uint32_t key) const;
  size_t Hash(uint32_t key) const { return (key * 0x9E3779B1u >> 16) & mask_; }
  void Reindex();
  void AddSlot(size_t n);  // adds fields_[n] to the hash

  Fields fields_;  // ascending by key
  // An open-addressing hash of fields_, at most half full: Find runs twice
  // for every field a caller reads, and a probe or two costs less than the
  // mispredicted branches of a binary search.
  std::vector<Slot> slots_ = std::vector<Slot>(16);
  size_t mask_ = 15;
};

// The tables related to a main table, ascending: 21 -> 42; 22 -> 30, 35,
// 43, 46; 24 -> 31, 44; 25 -> 31. Empty for every other table.
std::span<const uint16_t> RelatedTables(uint16_t main_table);
bool IsRelated(uint16_t main_table, uint16_t table);
// True for the tables that exist only as related tables (30, 31, 35, 42,
// 43, 44, 46): their records belong to a record of a main table.
bool IsRelatedOnly(uint16_t table);
// True for the tables that DB_HostNameIndexAndRange can put in name order.
inline bool HasNameIndex(uint16_t table) { return table >= 21 && table <= 25; }

}  // namespace korvel::hostlib

#endif  // KORVEL_HOSTLIB_CATALOG_H_
