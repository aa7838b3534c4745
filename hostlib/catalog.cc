/*
 * Builds and queries the field catalog: a vector of (FieldKey, FieldDef) pairs kept sorted by key,
 * plus an open-addressing hash whose slots hold a position + 1 into that vector. HasTable,
 * FieldsOf and Tables binary-search or scan the sorted vector, while Find in the header probes the
 * hash. Set and Remove keep both in step and rebuild the hash whenever positions shift. Default
 * fills a catalog from spans of field ids.
 */
#include "hostlib/catalog.h"

#include <algorithm>
#include <array>
#include <initializer_list>

namespace korvel::hostlib {

bool IsTextType(int32_t type) { return type == kTypeText || type == kTypeLongText; }

// Unlisted types, texts included, yield 0, meaning no default: Default then uses the span's own
// size, and HoldsText falls through to its size test.
uint16_t DefaultWidth(int32_t type) {
  switch (type) {
    case kTypeInteger:
    case kTypeThousandths:
    case kTypeTenThousandths:
    case kTypeDate:
    case kTypeDuration:
    case kTypeTimeOfDay: return 4;
    case kTypeYesNo:
    case kTypeSmallNumber:
    case kTypeByteNumber: return 1;
    default: return 0;
  }
}

bool HoldsText(const FieldDef& def) {
  if (IsTextType(def.type)) return true;
  if (DefaultWidth(def.type) != 0) return false;
  // Example: an unknown type of size 2 holds a number, one of size 8 holds text; type 1 stops at
  // the width check above.
  return def.size != 1 && def.size != 2 && def.size != 4;
}

namespace {

struct Span {
  uint16_t first, last;  // field ids, inclusive
  int32_t type;
  uint16_t size;  // 0: DefaultWidth(type)
};

struct TableFields {
  uint16_t table;
  std::initializer_list<Span> spans;
};

// The default catalog, one line a table.
// clang-format off
const TableFields kDefaultCatalog[] = {
    {21, {{1, 1, 1, 0}, {101, 102, 16, 30}, {103, 103, 16, 60}}},
    {42, {{10001, 10020, 16, 60}}},
    {22, {{1, 1, 1, 0}, {101, 102, 16, 30}, {103, 103, 16, 60}, {108, 108, 2, 0}}},
    {30, {{100, 103, 16, 60}, {104, 104, 16, 40}, {105, 106, 16, 20}, {107, 110, 16, 30},
          {322, 322, 16, 80}}},
    {35, {{100, 101, 1, 0}, {102, 103, 3, 0}}},
    {43, {{10001, 10020, 16, 60}}},
    {46, {{1001, 1001, 1, 0}, {1003, 1003, 1, 0}, {1004, 1004, 2, 0}}},
    {24, {{1, 1, 1, 0}, {101, 102, 16, 30}, {103, 103, 16, 60}}},
    {25, {{1, 1, 1, 0}, {101, 102, 16, 30}, {103, 103, 16, 60}}},
    {31, {{103, 103, 3, 0}, {104, 104, 2, 0}, {105, 105, 16, 250}, {107, 107, 20, 0},
          {109, 109, 9, 0}, {110, 110, 13, 0}, {114, 114, 16, 1000}}},
    {44, {{102, 102, 3, 0}, {10001, 10020, 13, 0}}},
    {45, {{1, 1, 1, 0}, {1001, 1001, 1, 0}, {1002, 1003, 16, 30}, {1004, 1004, 3, 0}}},
    {80, {{10, 10, 16, 8}, {11, 12, 16, 1000}}},
    {60, {{1, 1, 1, 0}, {2001, 2001, 1, 0}, {1004, 1004, 1, 0}, {2003, 2003, 1, 0},
          {2002, 2002, 1, 0}, {2008, 2008, 1, 0}, {1001, 1001, 3, 0}, {1005, 1005, 3, 0},
          {2011, 2011, 3, 0}, {2014, 2015, 3, 0}, {2017, 2017, 3, 0}, {1014, 1014, 16, 250},
          {2025, 2025, 16, 20}, {1003, 1003, 19, 0}, {2004, 2004, 19, 0}, {2005, 2005, 20, 0},
          {2007, 2007, 20, 0}, {2016, 2016, 13, 0}, {2010, 2010, 13, 0}, {2009, 2009, 9, 0},
          {2012, 2013, 2, 0}}},
    {172, {{1, 1, 1, 0}, {105, 108, 1, 0}, {100, 100, 16, 60}, {109, 109, 16, 250},
           {110, 110, 19, 0}, {104, 104, 20, 0}}},
};
// clang-format on

const std::array<uint16_t, 1> kRelated21 = {42};
const std::array<uint16_t, 4> kRelated22 = {30, 35, 43, 46};
const std::array<uint16_t, 2> kRelated24 = {31, 44};
const std::array<uint16_t, 1> kRelated25 = {31};

}  // namespace

Catalog Catalog::Default() {
  Catalog c;
  for (const TableFields& t : kDefaultCatalog) {
    for (const Span& s : t.spans) {
      // {1, 1, 1, 0} gives field 1 type 1 and width 4 from DefaultWidth; {101, 102, 16, 30} gives
      // fields 101 and 102 width 30.
      uint16_t size = s.size != 0 ? s.size : DefaultWidth(s.type);
      // A 32-bit counter, so a span ending at field 65535 ends instead of wrapping to 0.
      for (uint32_t f = s.first; f <= s.last; ++f) {
        c.Set(t.table, static_cast<uint16_t>(f), FieldDef{s.type, size});
      }
    }
  }
  return c;
}

// First entry whose key is not below `key`; for FieldKey(table, 0) that is the table's first
// field, if it has one.
Catalog::Fields::const_iterator Catalog::LowerBound(uint32_t key) const {
  return std::lower_bound(fields_.begin(), fields_.end(), key,
                          [](const auto& entry, uint32_t k) { return entry.first < k; });
}

void Catalog::Set(uint16_t table, uint16_t field, FieldDef def) {
  uint32_t key = FieldKey(table, field);
  auto it = fields_.begin() + (LowerBound(key) - fields_.cbegin());
  if (it != fields_.end() && it->first == key) {
    it->second = def;
    return;
  }
  // Taken before emplace, which invalidates `it`.
  bool last = it == fields_.end();
  fields_.emplace(it, key, def);
  // Stored catalogs come in ascending order: a field added at the end moves
  // no other field, so only a fuller table or an insertion needs the index
  // made again.
  if (last && 2 * fields_.size() <= slots_.size()) {
    // With 16 slots, an 8th field at the end gives 16 <= 16 and is only hashed; a 9th gives 18 >
    // 16, and Reindex grows to 32 slots.
    AddSlot(fields_.size() - 1);
  } else {
    // A middle insertion shifts every later position, leaving the stored indexes stale.
    Reindex();
  }
}

void Catalog::Remove(uint16_t table, uint16_t field) {
  uint32_t key = FieldKey(table, field);
  auto it = LowerBound(key);
  if (it == fields_.end() || it->first != key) return;
  fields_.erase(it);
  // Later positions shift down, and linear probing cannot drop one slot without breaking probe
  // chains, so the hash is rebuilt.
  Reindex();
}

void Catalog::Reindex() {
  // The smallest power of two from 16 up that is at least twice the field count: 9 fields give 32
  // slots, mask 31.
  size_t size = 16;
  while (size < 2 * fields_.size()) size *= 2;
  mask_ = size - 1;
  slots_.assign(size, Slot{});
  for (size_t n = 0; n < fields_.size(); ++n) AddSlot(n);
}

void Catalog::AddSlot(size_t n) {
  // Probes on to the first empty slot; the half-full rule leaves one.
  size_t i = Hash(fields_[n].first);
  while (slots_[i].index != 0) i = (i + 1) & mask_;
  slots_[i] = Slot{fields_[n].first, static_cast<uint32_t>(n + 1)};
}

bool Catalog::HasTable(uint16_t table) const {
  auto it = LowerBound(FieldKey(table, 0));
  return it != fields_.end() && KeyTable(it->first) == table;
}

std::vector<std::pair<uint16_t, FieldDef>> Catalog::FieldsOf(uint16_t table) const {
  std::vector<std::pair<uint16_t, FieldDef>> out;
  for (auto it = LowerBound(FieldKey(table, 0));
       it != fields_.end() && KeyTable(it->first) == table; ++it) {
    out.emplace_back(KeyField(it->first), it->second);
  }
  return out;
}

std::vector<uint16_t> Catalog::Tables() const {
  std::vector<uint16_t> out;
  for (const auto& [key, def] : fields_) {
    // Keys sort by table first, so each table's fields are contiguous and comparing with the last
    // table pushed removes repeats.
    if (out.empty() || out.back() != KeyTable(key)) out.push_back(KeyTable(key));
  }
  return out;
}

std::span<const uint16_t> RelatedTables(uint16_t main_table) {
  switch (main_table) {
    case 21: return kRelated21;
    case 22: return kRelated22;
    case 24: return kRelated24;
    case 25: return kRelated25;
    default: return {};
  }
}

bool IsRelated(uint16_t main_table, uint16_t table) {
  auto related = RelatedTables(main_table);
  return std::find(related.begin(), related.end(), table) != related.end();
}

// Related-only when any main table lists it.
bool IsRelatedOnly(uint16_t table) {
  for (uint16_t owner : {21, 22, 24, 25}) {
    if (IsRelated(owner, table)) return true;
  }
  return false;
}

}  // namespace korvel::hostlib
