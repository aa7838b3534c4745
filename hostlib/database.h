// A database object of the host API (a "db" handle) and the tables opened on
// it (the "tbl" handles). Tables keep their current record in memory, so that
// reading fields runs no SQL; moving to a record is one indexed lookup, or
// one step of a walk in name order, which brings the record and all its
// related records.
#ifndef KORVEL_HOSTLIB_DATABASE_H_
#define KORVEL_HOSTLIB_DATABASE_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "hostlib/catalog.h"
#include "hostlib/host_error.h"
#include "hostlib/rank_list.h"
#include "hostlib/record.h"
#include "hostlib/store.h"

namespace korvel::hostlib {

class Database {
 public:
  Database() = default;
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  // Opens the database file at path and reads ABBREV.DB beside it. Returns
  // false, and stays closed, when there is no host database at path. A
  // missing ABBREV.DB gives an empty table 80; one that cannot be read is
  // reported when table 80 is opened. With `read_only` the file is opened
  // for reading alone: a save is refused.
  bool Open(const std::string& path, bool read_only = false);
  void Close() noexcept;
  bool is_open() const { return file_ != nullptr; }

  // The open file; the caller has checked is_open().
  HostFile& file() { return *file_; }
  const HostInfo& info() const { return file_->info(); }

  // The records of table 80 as read at Open. Throws the reason ABBREV.DB
  // could not be read.
  const std::vector<std::string>& Abbreviations() const;

  // The number of records of a table, read once and then kept up to date by
  // NoteAppend and Refresh: records that other processes store count from
  // the next DB_GetTable of the table on. Throws HostError.
  int32_t Count(uint16_t table);
  // Reads the table's count again.
  void Refresh(uint16_t table);
  // A record was stored at `position` (the new count) of the table.
  void NoteAppend(uint16_t table, int32_t position);
  // Changes whenever a record is stored in the table.
  uint64_t Version(uint16_t table) const;

 private:
  std::unique_ptr<HostFile> file_;
  std::vector<std::string> abbreviations_;
  std::optional<HostError> abbreviation_error_;
  std::unordered_map<uint16_t, int32_t> counts_;
  std::unordered_map<uint16_t, uint64_t> versions_;
};

// An open table: a cursor over the records of one table, its view and the
// record being made. Positions run from 1 to the count; 0 is before the
// first record and count + 1 after the last (after DB_Next at the end).
//
// In name order (index 4), position n is the n-th of the table's records by
// name. The table learns the order as it is walked: moving to the next
// position steps a walk of the file in name order, a later position walks
// on to it, an earlier one is looked up by its stored position. Saving a
// record in name order first learns the whole order, once for the life of
// the table, and then puts the record at its rank in logarithmic time.
class Table {
 public:
  // Throws HostError when the table cannot be opened (see Host::GetTable).
  Table(std::shared_ptr<Database> db, uint16_t id);
  // Ends the file's read transaction (see HostFile): a released table reads
  // no more.
  ~Table();
  Table(const Table&) = delete;
  Table& operator=(const Table&) = delete;

  uint16_t id() const { return id_; }
  const std::shared_ptr<Database>& database() const { return db_; }

  int32_t Count();
  int32_t position() const { return position_; }
  // Before the first record; true when there are records. Drops a new
  // record not yet saved, as every move does.
  bool BeforeFirst();
  // To position 1; false (and before the first) when there is none.
  bool First();
  // To the next position; false, and after the last record, at the end.
  bool Next();
  // To `position`; throws kNoRecord, leaving the cursor as it was, when it
  // is not between 1 and the count.
  void SetPosition(int32_t position);
  // index 4: ascending byte order of field 101, ties in stored order (tables
  // 21 to 25); index 0: stored order; range 1: all records. Puts the table
  // before the first record.
  void SetIndex(int32_t index, int32_t range);

  // Joins table_id to the view when it is a related table.
  void AddFieldToView(uint16_t table_id, uint16_t field_id);
  // Raw value of a field of the current or new record. Throws HostError.
  // Inline for a field of the current record, most of every field read.
  void GetField(uint16_t table_id, uint16_t field_id, void* buffer, size_t size) const {
    const FieldDef& def = Visible(table_id, field_id);
    if (!on_record_ || has_new_record_ || (buffer == nullptr && size > 0)) {
      GetOtherField(def, table_id, field_id, buffer, size);
      return;
    }
    CopyRawValue(def, current_.Get(table_id, field_id), buffer, size);
  }
  // A field found visible, and its bytes in the current record while they
  // are matched (MatchVisible).
  struct VisibleField {
    uint32_t key;  // FieldKey
    const FieldDef* def;
    std::string_view value;
  };
  // GetField's short way, for a caller that reads the same fields of
  // record after record: the field of the current record visible at the
  // cursor, with the cursor moved on, when the read is of it into a
  // caller's buffer. Null, having done nothing, for every other read,
  // which then takes GetField.
  const VisibleField* QuickField(uint16_t table_id, uint16_t field_id, const void* buffer) const {
    const size_t at = visible_cursor_;
    if (at >= matched_ || visible_[at].key != FieldKey(table_id, field_id) ||
        matched_generation_ != current_.generation() || !on_record_ || has_new_record_ ||
        buffer == nullptr) {
      return nullptr;
    }
    visible_cursor_ = at + 1;
    return &visible_[at];
  }
  // Sets a field of the new record. Throws HostError.
  void SetField(uint16_t table_id, uint16_t field_id, const void* buffer, size_t size);

  void NewRecord();
  // Stores the new record and makes it the current one; in name order its
  // position is its rank by name.
  void SaveRecord();
  void ApplySlipDefaults(uint32_t flags);

 private:
  // The field's definition when the view has it; throws kNoField or
  // kNotInView. The field after the last one asked for is answered here.
  const FieldDef& Visible(uint16_t table_id, uint16_t field_id) const {
    if (visible_cursor_ < visible_.size() &&
        visible_[visible_cursor_].key == FieldKey(table_id, field_id)) {
      return *visible_[visible_cursor_++].def;
    }
    return FindVisible(table_id, field_id);
  }
  const FieldDef& FindVisible(uint16_t table_id, uint16_t field_id) const;
  // GetField's other cases: a missing buffer, the new record, no record.
  void GetOtherField(const FieldDef& def, uint16_t table_id, uint16_t field_id, void* buffer,
                     size_t size) const;
  void Load(int32_t position);
  // Finds the value of every visible field in the current record, for
  // QuickGetField: one pass over both in key order.
  void MatchVisible();
  void LoadStored(int32_t stored);
  void LoadByName(int32_t rank);
  void SyncOrder();
  bool WalkOn(bool with_data, NamedRef* out);
  // The rank (from 0) of the record just saved at `position` with `name`,
  // learnt into the order; `known` is the number of records the order held
  // before the save.
  size_t RankOfSaved(const std::string& name, int32_t position, size_t known);
  size_t RankOfNew(std::string_view name);
  void DropNewRecord();
  std::string Name() const { return "table " + std::to_string(id_); }

  std::shared_ptr<Database> db_;
  uint16_t id_;
  std::vector<uint16_t> joined_;
  // The fields found visible, in the order of their first reading: a
  // caller reads the same fields in the same order from every record, so
  // Visible looks at visible_cursor_ first. A field stays visible (the view
  // only grows, the catalog does not change). `value` is the field's bytes
  // in the current record, for the first matched_ fields, while the record
  // is the one of generation matched_generation_ (MatchVisible).
  mutable std::vector<VisibleField> visible_;
  mutable size_t visible_cursor_ = 0;
  // The visible fields by key, for MatchVisible: an open table of
  // (index in visible_ + 1), 0 for none, at least four times as many places
  // as fields, found from the key's hash and on, for the first hashed_
  // fields.
  std::vector<uint32_t> by_key_;
  size_t hashed_ = 0;
  int hash_shift_ = 32;
  size_t matched_ = 0;
  uint64_t matched_generation_ = 0;
  bool name_order_ = false;
  // In name order: the stored positions of the first order_.size() ranks,
  // learnt at the table's version order_version_, and the key (name,
  // position) of the last of them, from which the walk goes on.
  RankList order_;
  std::optional<uint64_t> order_version_;
  std::string order_last_name_;
  int32_t order_last_position_ = 0;
  int32_t position_ = 0;
  bool on_record_ = false;
  RecordView current_;
  // The new record while has_new_record_; kept between records for its
  // room, as are the stored form of the last save and a field's bytes.
  bool has_new_record_ = false;
  RecordBuilder new_record_;
  std::optional<uint32_t> new_defaults_;
  std::string stored_;
  std::string value_;
};

}  // namespace korvel::hostlib

#endif  // KORVEL_HOSTLIB_DATABASE_H_
