/*
 * Keeps an open host file with cached record counts and per-table version counters, and gives
 * table cursors that read records into memory. A Table move calls Load, which reads by stored
 * position or by rank in name order; MatchVisible then binds the bytes of each field already read
 * to the new record. The name order is learnt step by step into order_ by WalkOn, and SyncOrder
 * discards it when the table's version changes. SaveRecord appends through the file, bumps the
 * version with NoteAppend, and puts the record at its rank.
 */
#include "hostlib/database.h"

#include <algorithm>
#include <cstring>

#include "hostlib/host_files.h"

namespace korvel::hostlib {

namespace {

// Gives "(60, 2001)" for table 60, field 2001.
std::string FieldName(uint16_t table, uint16_t field) {
  return "(" + std::to_string(table) + ", " + std::to_string(field) + ")";
}

}  // namespace

bool Database::Open(const std::string& path, bool read_only) {
  file_ = HostFile::Open(path, read_only, /*leave_no_files=*/true);
  if (!file_) return false;
  std::string abbrev = AbbrevPathFor(path);
  // An ABBREV.DB that fails to read is kept in abbreviation_error_ and thrown by Abbreviations, so
  // Open still succeeds.
  if (IsMissing(abbrev)) return true;
  try {
    abbreviations_ = ReadAbbrevFile(abbrev);
  } catch (const HostError& e) {
    abbreviation_error_ = e;
  }
  return true;
}

void Database::Close() noexcept {
  file_.reset();
  abbreviations_.clear();
  abbreviation_error_.reset();
  counts_.clear();
}

const std::vector<std::string>& Database::Abbreviations() const {
  if (abbreviation_error_) throw *abbreviation_error_;
  return abbreviations_;
}

int32_t Database::Count(uint16_t table) {
  if (table == kAbbrevTable) return static_cast<int32_t>(Abbreviations().size());
  auto it = counts_.find(table);
  if (it != counts_.end()) return it->second;
  // Cached only after a successful read, so a failed count is tried again next time.
  int32_t count;
  try {
    count = file_->Count(table);
  } catch (const HostError& e) {
    throw e.Within("counting the records of table " + std::to_string(table));
  }
  counts_[table] = count;
  return count;
}

void Database::Refresh(uint16_t table) {
  auto it = counts_.find(table);
  // An uncached count needs no refresh: the next Count reads it fresh.
  if (table == kAbbrevTable || it == counts_.end()) return;
  int32_t before = it->second;
  counts_.erase(it);
  // The version moves only when the count changed: a cached 10 read again as 12 bumps it and
  // discards any learnt name order.
  if (Count(table) != before) ++versions_[table];
}

void Database::NoteAppend(uint16_t table, int32_t position) {
  counts_[table] = position;
  ++versions_[table];
}

uint64_t Database::Version(uint16_t table) const {
  auto it = versions_.find(table);
  return it == versions_.end() ? 0 : it->second;
}

Table::Table(std::shared_ptr<Database> db, uint16_t id) : db_(std::move(db)), id_(id) {
  if (id_ != kAbbrevTable) {
    // Table 80 skips both checks: it has no catalog fields and is read from ABBREV.DB.
    if (IsRelatedOnly(id_)) {
      throw HostError(ErrorCode::kNoTable,
                      Name() +
                          " is a related table: its fields are read through the view "
                          "of its main table");
    }
    if (!db_->info().catalog.HasTable(id_)) {
      throw HostError(ErrorCode::kNoTable, "no table " + std::to_string(id_));
    }
  }
  // Records stored by others since the table was last opened count from now
  // on; an unreadable table or ABBREV.DB is reported now.
  db_->Refresh(id_);
  Count();
}

Table::~Table() {
  // The Database may have been closed while this table still holds it.
  if (db_->is_open()) db_->file().EndRead();
}

int32_t Table::Count() { return db_->Count(id_); }

void Table::DropNewRecord() {
  has_new_record_ = false;
  new_record_.Clear();
  new_defaults_.reset();
}

void Table::Load(int32_t position) {
  if (name_order_) {
    LoadByName(position);
  } else {
    LoadStored(position);
  }
  // Set only after a successful load, so a throwing load leaves position_ as it was.
  position_ = position;
  on_record_ = true;
  MatchVisible();
}

namespace {

// The place of a key in a table of 2^(32 - shift) places.
uint32_t KeyHash(uint32_t key, int shift) { return (key * 0x9E3779B1u) >> shift; }

}  // namespace

void Table::MatchVisible() {
  const size_t count = visible_.size();
  // Rebuilt when fields became visible since the last build. Places are at least 16 and at least
  // four per field: 5 fields give 20, so bits 5 and 32 places; a shift of 32 - bits keeps each
  // hash below 2^bits.
  if (hashed_ != count || by_key_.empty()) {
    int bits = 4;
    while ((size_t{1} << bits) < 4 * count) ++bits;
    hash_shift_ = 32 - bits;
    by_key_.assign(size_t{1} << bits, 0);
    for (uint32_t i = 0; i < count; ++i) {
      uint32_t at = KeyHash(visible_[i].key, hash_shift_);
      while (by_key_[at] != 0) at = (at + 1) & ((1u << bits) - 1);
      by_key_[at] = i + 1;
    }
    hashed_ = count;
  }
  // Cleared first, so a visible field missing from this record reads as empty.
  for (VisibleField& field : visible_) field.value = {};
  const uint32_t mask = static_cast<uint32_t>(by_key_.size() - 1);
  const uint32_t* const places = by_key_.data();
  VisibleField* const fields = visible_.data();
  current_.ForEach([&](uint16_t table, uint16_t field, std::string_view bytes) {
    const uint32_t key = FieldKey(table, field);
    for (uint32_t at = KeyHash(key, hash_shift_);; at = (at + 1) & mask) {
      const uint32_t index = places[at];
      if (index == 0) return;  // not visible
      if (fields[index - 1].key == key) {
        fields[index - 1].value = bytes;
        return;
      }
    }
  });
  matched_ = count;
  matched_generation_ = current_.generation();
  // Resetting matched_ and the generation lets QuickField trust `value` only for this record.
  visible_cursor_ = 0;  // a caller reads a record from its first field on
}

void Table::LoadStored(int32_t stored) {
  bool well_formed;
  if (id_ == kAbbrevTable) {
    // Positions are 1-based, so position 1 is abbreviation 0.
    well_formed = current_.Assign(db_->Abbreviations()[static_cast<size_t>(stored) - 1]);
  } else {
    RecordRef record;
    try {
      if (!db_->file().Load(id_, stored, &record)) {
        throw HostError(ErrorCode::kNoRecord, "it is missing");
      }
    } catch (const HostError& e) {
      throw e.Within("reading record " + std::to_string(stored) + " of " + Name());
    }
    well_formed = current_.Assign(record.data);
  }
  if (!well_formed) {
    on_record_ = false;
    throw HostError(ErrorCode::kStorage,
                    "record " + std::to_string(stored) + " of " + Name() + " is damaged");
  }
}

// Forgets the order learnt when records were stored since (by another table
// object, or another process, counted from a later opening).
void Table::SyncOrder() {
  if (order_version_ == db_->Version(id_)) return;
  order_.Clear();
  order_last_name_.clear();
  order_last_position_ = 0;
  // order_version_ is optional so that a reset never equals a version, forcing this discard.
  order_version_ = db_->Version(id_);
}

// The record of the next rank not learnt yet; false when there is none.
bool Table::WalkOn(bool with_data, NamedRef* out) {
  // Count is passed as a bound and reserved as room, since the order can hold at most that many
  // ranks.
  if (order_.empty()) order_.Reserve(static_cast<size_t>(Count()));
  try {
    if (!db_->file().NextByName(id_, order_last_name_, order_last_position_, Count(), with_data,
                                out)) {
      return false;
    }
  } catch (const HostError& e) {
    throw e.Within("reading " + Name() + " in name order");
  }
  order_.PushBack(out->position);
  order_last_name_.assign(out->name);
  order_last_position_ = out->position;
  return true;
}

void Table::LoadByName(int32_t rank) {
  SyncOrder();
  const auto wanted = static_cast<size_t>(rank);
  // Ranks already learnt map straight to a stored position.
  if (wanted <= order_.size()) {
    LoadStored(order_.At(wanted - 1));
    return;
  }
  NamedRef record;
  while (order_.size() < wanted) {
    // Only the last step fetches data: with 3 ranks learnt and rank 5 wanted, rank 4 is walked
    // without data and rank 5 with it.
    if (!WalkOn(order_.size() + 1 == wanted, &record)) {
      throw HostError(ErrorCode::kNoRecord, "reading " + Name() + " in name order: record " +
                                                std::to_string(rank) + " is missing");
    }
  }
  if (!current_.Assign(record.data)) {
    on_record_ = false;
    throw HostError(ErrorCode::kStorage, "record " + std::to_string(record.position) + " of " +
                                             Name() + " is damaged");
  }
}

// The rank a record named `name` takes when it is stored now: after every
// record of a name up to its own (it has the highest position). A binary
// search over the whole order, which the caller has learnt.
size_t Table::RankOfNew(std::string_view name) {
  size_t low = 0, high = order_.size();
  while (low < high) {
    size_t middle = low + (high - low) / 2;
    // An upper bound by name: ties sort after existing records, since the new one has the highest
    // position. Names A, B, B, C and a new B give 3.
    if (db_->file().NameAt(id_, order_.At(middle)) <= name) {
      low = middle + 1;
    } else {
      high = middle;
    }
  }
  return low;
}

bool Table::BeforeFirst() {
  DropNewRecord();
  position_ = 0;
  on_record_ = false;
  return Count() > 0;
}

bool Table::First() {
  DropNewRecord();
  if (Count() == 0) {
    position_ = 0;
    on_record_ = false;
    return false;
  }
  Load(1);
  return true;
}

bool Table::Next() {
  DropNewRecord();
  int32_t count = Count();
  // At the end, count 3 and position 3 give position 4 and false; from position 0 this loads 1.
  if (position_ >= count) {
    position_ = count + 1;
    on_record_ = false;
    return false;
  }
  Load(position_ + 1);
  return true;
}

void Table::SetPosition(int32_t position) {
  int32_t count = Count();
  if (position < 1 || position > count) {
    throw HostError(ErrorCode::kNoRecord, "no record at position " + std::to_string(position) +
                                              " of " + Name() + ", which has " +
                                              std::to_string(count));
  }
  // Dropped only after the check, so a bad position also keeps the new record.
  DropNewRecord();
  Load(position);
}

void Table::SetIndex(int32_t index, int32_t range) {
  if (range != 1) {
    throw HostError(ErrorCode::kBadArgument, "no range " + std::to_string(range) + " on " + Name());
  }
  if (index == 4 && HasNameIndex(id_)) {
    name_order_ = true;
  } else if (index == 0) {
    name_order_ = false;
  } else {
    throw HostError(ErrorCode::kBadArgument, "no index " + std::to_string(index) + " on " + Name());
  }
  // Forgetting the order and its version makes the next use in name order learn it again.
  order_.Clear();
  order_version_.reset();
  DropNewRecord();
  position_ = 0;
  on_record_ = false;
}

const FieldDef& Table::FindVisible(uint16_t table_id, uint16_t field_id) const {
  const uint32_t key = FieldKey(table_id, field_id);
  const size_t known = visible_.size();
  visible_cursor_ = 0;
  while (visible_cursor_ < known && visible_[visible_cursor_].key != key) ++visible_cursor_;
  if (visible_cursor_ < known) return *visible_[visible_cursor_++].def;
  const FieldDef* def = db_->info().catalog.Find(table_id, field_id);
  if (def == nullptr) {
    throw HostError(ErrorCode::kNoField, "no field " + std::to_string(field_id) + " in table " +
                                             std::to_string(table_id));
  }
  // A field of the table's own catalog is visible without AddFieldToView; another table's field
  // needs its table joined.
  if (table_id != id_ && std::find(joined_.begin(), joined_.end(), table_id) == joined_.end()) {
    throw HostError(ErrorCode::kNotInView,
                    "field " + FieldName(table_id, field_id) + " is not in the view of " + Name());
  }
  // Keeps the catalog's pointer, which Find guarantees only until the catalog's next Set or
  // Remove.
  visible_.push_back(VisibleField{key, def, {}});
  visible_cursor_ = visible_.size();
  return *def;
}

void Table::AddFieldToView(uint16_t table_id, uint16_t field_id) {
  if (db_->info().catalog.Find(table_id, field_id) == nullptr) {
    throw HostError(ErrorCode::kNoField, "no field " + std::to_string(field_id) + " in table " +
                                             std::to_string(table_id));
  }
  if (table_id == id_) return;
  if (!IsRelated(id_, table_id)) {
    throw HostError(ErrorCode::kNotInView, "field " + FieldName(table_id, field_id) +
                                               " cannot join the view of " + Name() + ": table " +
                                               std::to_string(table_id) + " is not related to it");
  }
  if (std::find(joined_.begin(), joined_.end(), table_id) == joined_.end()) {
    joined_.push_back(table_id);
  }
}

void Table::GetOtherField(const FieldDef& def, uint16_t table_id, uint16_t field_id,
                          void* buffer, size_t size) const {
  if (buffer == nullptr && size > 0) {
    throw HostError(ErrorCode::kBadArgument,
                    "no buffer for field " + FieldName(table_id, field_id));
  }
  std::string_view stored;
  // A new record takes precedence over the current one.
  if (has_new_record_) {
    stored = new_record_.Get(table_id, field_id);
  } else if (on_record_) {
    stored = current_.Get(table_id, field_id);
  } else {
    throw HostError(ErrorCode::kNoRecord, "no current record in " + Name());
  }
  CopyRawValue(def, stored, buffer, size);
}

void Table::SetField(uint16_t table_id, uint16_t field_id, const void* buffer, size_t size) {
  // Visible runs first, so an unknown or out-of-view field is reported before a missing new
  // record.
  const FieldDef& def = Visible(table_id, field_id);
  if (!has_new_record_) {
    throw HostError(ErrorCode::kNoRecord, "no new record in " + Name() + " to set field " +
                                              FieldName(table_id, field_id) +
                                              " of (DB_NewRecord starts one)");
  }
  if (buffer == nullptr && size > 0) {
    throw HostError(ErrorCode::kBadArgument,
                    "no buffer for field " + FieldName(table_id, field_id));
  }
  new_record_.Set(table_id, field_id, StoredValue(def, buffer, size, value_));
}

void Table::NewRecord() {
  if (id_ == kAbbrevTable) {
    throw HostError(ErrorCode::kReadOnly,
                    "table 80 cannot be written: it is read from " + std::string(kAbbrevFileName));
  }
  has_new_record_ = true;
  new_record_.Clear();
  new_defaults_.reset();
}

void Table::SaveRecord() {
  if (!has_new_record_) {
    throw HostError(ErrorCode::kNoRecord, "no new record in " + Name() + " to save");
  }
  if (name_order_) {
    // The rank of the new record needs the whole order; a table that was
    // walked to its end, or saved into before, has it already.
    SyncOrder();
    // Walks to the end, so `known` below counts every record when no one else has stored since.
    NamedRef skipped;
    while (WalkOn(false, &skipped)) {
    }
  }
  const size_t known = order_.size();  // every record, when in name order
  // The file gives an id only when the table has field 1 in the catalog.
  bool assign_id = db_->info().catalog.Find(id_, kRecordIdField) != nullptr;
  int32_t position = db_->file().Append(id_, new_record_, assign_id, new_defaults_, &stored_);
  db_->NoteAppend(id_, position);
  // Copied before DropNewRecord clears the builder.
  std::string name(new_record_.Get(id_, kNameField));
  DropNewRecord();
  current_.Assign(stored_);
  on_record_ = true;
  position_ = position;
  if (name_order_) position_ = static_cast<int32_t>(RankOfSaved(name, position, known)) + 1;
}

size_t Table::RankOfSaved(const std::string& name, int32_t position, size_t known) {
  // Any other position means a record was stored between the walk and this save. With 10 known and
  // position 12, the order is learnt again and the rank found by position.
  if (static_cast<size_t>(position) != known + 1) {
    // Another process saved into the table after the order was learnt: learn
    // it again, the new record with the others (a walk of the table, only
    // when saves of two processes meet).
    order_version_.reset();
    SyncOrder();
    size_t rank = 0;
    NamedRef record;
    // PushBack has run, so size - 1 is the 0-based rank of the record just walked.
    while (WalkOn(false, &record)) {
      if (record.position == position) rank = order_.size() - 1;
    }
    return rank;
  }
  size_t rank = RankOfNew(name);
  order_.Insert(rank, position);
  // A record at the end becomes the walk's key, so WalkOn goes on after it.
  if (rank + 1 == order_.size()) {
    order_last_name_ = name;
    order_last_position_ = position;
  }
  // NoteAppend bumped the version; recording it keeps SyncOrder from discarding this order.
  order_version_ = db_->Version(id_);
  return rank;
}

void Table::ApplySlipDefaults(uint32_t flags) {
  if (id_ != kSlipTable) {
    throw HostError(ErrorCode::kBadArgument, "slip defaults apply to table 60, not to " + Name());
  }
  if (!has_new_record_) {
    throw HostError(ErrorCode::kNoRecord,
                    "no new slip to apply defaults to (DB_NewRecord starts one)");
  }
  // Passed to Append at SaveRecord; NewRecord and every move clear it.
  new_defaults_ = flags;
}

}  // namespace korvel::hostlib
