// Table access: HostContext (what the host access layer shares), the one
// translator of host errors (CheckAPIError) and TAPITableC. The texts that
// GetFieldText makes of field values are in field_text.h.
//
// Cursor: positions run from 1 to RecordCount. A walk is
//   if (t->BeforeFirst()) for (int32_t r = t->First(1); r != 0; r = t->Next(1)) ...
// after the fields it needs were added with AddFieldToView (own fields, or
// fields of related tables, which are then read by the related table's id).
// The current record and the view live in the host library; TAPITableC keeps
// its ids and handles, and the type and size of each field it has read.
#ifndef KORVEL_HOSTDB_API_TABLE_H_
#define KORVEL_HOSTDB_API_TABLE_H_

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "hostdb/field_text.h"
#include "hostdb/hostdbdcl.h"
#include "lists/base.h"
#include "platform/error.h"
#include "platform/regional.h"

namespace korvel::hostdb {

// What the manager and its tables share. The manager keeps one; every table
// it opens points at it.
struct HostContext {
  // The entry points; borrowed, must outlive every user of the context.
  const HostApi* api = nullptr;
  // Where CheckAPIError writes its report, found once a run by
  // FindErrorFile; empty means "error.txt" in platform::ExecutableFolder().
  // Tests point it into a temporary folder.
  std::string error_file;
  // error_file lies outside the executable's folder (the system's log
  // folder, or the user's state folder): that folder is made when the first
  // report is written, and the error names the file.
  bool error_file_elsewhere = false;
  // False: no error.txt is written; the report is the error's message.
  bool write_error_file = true;
  // Formats of the field text (dates, times, decimals).
  platform::RegionalFormats regional;
  // Brings the application and its main form to the front; OpenDatabase
  // calls it just before it opens the file. May be empty.
  std::function<void()> bring_to_front;
  // The report CheckAPIError last wrote through this context, and where;
  // empty until one was written. CheckAPIError keeps it up to date.
  struct LastReport {
    std::string path;
    std::string report;
  };
  mutable LastReport last_report;
};

// Sets where this run's error.txt goes: in platform::RunReportFolder().
// Creates nothing.
void FindErrorFile(HostContext& context);

// A host API error: what() is the report that error.txt holds,
// "Error: <code> System ID: <system id>\r\n<message>", followed by a line
// naming error.txt when it lies outside the executable's folder.
class EHostApiError : public Error {
 public:
  EHostApiError(int16_t code, int16_t system_id, const std::string& report)
      : Error(report), code_(code), system_id_(system_id) {}
  int16_t code() const { return code_; }
  int16_t system_id() const { return system_id_; }

 private:
  int16_t code_;
  int16_t system_id_;
};

// Asks the host for its pending error (DB_ErrCode). Code 0: returns, writes
// nothing. Otherwise fetches the message (DB_ErrMsg, 1000 bytes, up to its
// first zero byte), replaces the error file whole with the report
// "Error: <code> System ID: <system id>\r\n<message>" (no line end after it)
// and throws EHostApiError with the same report; when the file is outside
// the executable's folder, a line naming it follows the report. When the file
// cannot be written, EInOutError is thrown instead, with the report followed
// by a line that says why it is not in the file.
inline void CheckAPIError(const HostContext& context);

// CheckAPIError's work once the host has reported error `code`: the report
// written and thrown. Never returns.
[[noreturn]] void ReportAPIError(const HostContext& context, int16_t code, int16_t system_id);

// Inline: it follows every host call, some hundred a record in an export.
inline void CheckAPIError(const HostContext& context) {
  int16_t system_id = 0;
  const int16_t code = context.api->DB_ErrCode(&system_id);
  if (code != 0) ReportAPIError(context, code, system_id);
}

// One open host table. Created and owned only by TAPIDatabaseMgrC (OpenTable,
// ReleaseTable); callers borrow it. Every operation but the destructor,
// BeforeFirst and First runs CheckAPIError after its host call and lets
// EHostApiError (and EInOutError) reach the caller.
//
// The type and size of a field (DB_GetFieldInfo) are asked once for the
// life of the table and kept: they do not change while a table is open.
class TAPITableC : public lists::tBaseC {
 public:
  // Opens table_id of database: table 80 through DB_HostAccessAbbrevTable
  // when DB_HostGetAPIVersion is 110 or more, else (and for every other
  // table) through DB_GetTable; then CheckAPIError; then reads the money
  // decimals (no check). When the check throws, the handle is released
  // before the error reaches the caller. `context` must outlive the table.
  TAPITableC(const HostContext& context, DB_HANDLE database, uint16_t table_id);

  // Releases the host table (DB_ReleaseTable, no error check).
  ~TAPITableC() override;

  const char* ClassName() const override { return "TAPITableC"; }

  DB_HANDLE Database() const { return database_; }
  uint16_t TableId() const { return table_id_; }
  uint16_t MoneyDecimals() const { return money_decimals_; }
  TBL_HANDLE Handle() const { return handle_; }

  int32_t RecordCount();
  int32_t GetPosition();
  int32_t SetPosition(int32_t position, int32_t mode);
  int32_t AddFieldToView(uint16_t table_id, uint16_t field_id);

  // Copies at most size bytes of the field's raw value into buffer.
  int32_t GetField(uint16_t table_id, uint16_t field_id, void* buffer, uint16_t size);

  // The field read into a zeroed buffer of max_length + 1 bytes, up to its
  // first zero byte: at most max_length characters.
  std::string GetFieldString(uint16_t table_id, uint16_t field_id, uint16_t max_length);
  std::string GetFieldString(uint16_t field_id, uint16_t max_length);

  // The field's display text by its type (DB_GetFieldInfo, checked, the
  // first time the table reads the field; then the read, checked); see
  // FieldValueText. Unknown types read nothing and give kTypeNotFoundText.
  // A field the host has no information on throws EHostApiError each time
  // it is asked for. Throws platform::EConvertError for a time of day that
  // is no time.
  std::string GetFieldText(uint16_t table_id, uint16_t field_id);
  std::string GetFieldText(uint16_t field_id);

  // The same text, in memory of the table's own that the next FieldText
  // call on this table reuses: for a caller that writes the text at once,
  // as the export does some fifty times a record. Inline for a text field
  // of up to kShortRaw - 8 bytes, nearly every field the export reads.
  std::string_view FieldText(uint16_t table_id, uint16_t field_id) {
    const FieldInfo info = FieldInfoOf(table_id, field_id);
    if (!info.short_text) return OtherFieldText(table_id, field_id, info);
    unsigned char* raw = ZeroShortRaw(info.raw);
    // The check is the last thing: no host call follows it here.
    context_.api->DB_GetField(handle_, table_id, field_id, raw, info.size);
    CheckAPIError(context_);
    return RawText();
  }

  // Writes size bytes of buffer as the field's raw value; the API's answer.
  bool SetField(uint16_t table_id, uint16_t field_id, const void* buffer, uint16_t size);
  bool SetField(uint16_t field_id, const void* buffer, uint16_t size);

  // Writes text cut to the field's size (from DB_GetFieldInfo, as in
  // GetFieldText), zero-padded to that size. The API's answer.
  bool SetFieldText(uint16_t table_id, uint16_t field_id, std::string_view text);
  bool SetFieldText(uint16_t field_id, std::string_view text);

  // Puts the cursor before the first record; true when there are records
  // to visit. Never throws: a host error still writes the error file, and
  // the result is then the API's answer (false if the call itself failed).
  bool BeforeFirst() noexcept;

  // Moves to the first record; non-zero when a record is current. Never
  // throws, as BeforeFirst.
  int32_t First(int32_t mode) noexcept;

  // BeforeFirst and First for a caller to whom a walk that cannot start is
  // an error, not an empty table: the same host calls and checks, but a
  // reported host error throws EHostApiError (after the error file is
  // written) instead of being swallowed.
  bool BeforeFirstOrThrow();
  int32_t FirstOrThrow(int32_t mode);

  // Moves to the next record; non-zero when a record is current, 0 at the
  // end. When the position is not below RecordCount, DB_Next is not called
  // and the result is 0.
  int32_t Next(int32_t mode);

  bool NewRecord();
  int32_t SaveRecord();

 private:
  struct FieldInfo {
    int32_t type = 0;
    uint16_t size = 0;
    // What FieldText needs of them, worked out once: NeededRaw(size), and
    // whether the field is a text short enough for its inline way.
    uint32_t raw = 0;
    bool short_text = false;
  };
  struct KnownField {
    uint32_t key;  // table id << 16 | field id
    FieldInfo info;
  };
  // The field's information, asked of the host (and checked) on first use.
  FieldInfo FieldInfoOf(uint16_t table_id, uint16_t field_id) {
    const uint32_t key = static_cast<uint32_t>(table_id) << 16 | field_id;
    if (field_cursor_ < field_count_ && field_info_[field_cursor_].key == key) {
      return field_info_[field_cursor_++].info;
    }
    return FindFieldInfo(key);
  }
  FieldInfo FindFieldInfo(uint32_t key);
  // FieldText of a field of another type, or a longer text.
  std::string_view OtherFieldText(uint16_t table_id, uint16_t field_id, FieldInfo info);

  // The bytes of raw_ FieldText zeroes for a field of `size` bytes: at
  // least 4 for the integer kinds, and a zero after a full text; rounded up
  // to whole 8-byte words, which the text's end is looked for in.
  static size_t NeededRaw(uint16_t size) { return (std::max<size_t>(size, 4) + 8) & ~size_t{7}; }

  // raw_ zeroed as far as `needed` (at most kShortRaw, which raw_ holds),
  // in whole 32-byte stores: no call, no string instruction with its
  // start-up cost.
  unsigned char* ZeroShortRaw(size_t needed) {
    static constexpr unsigned char kZeros[32] = {};
    unsigned char* raw = raw_.data();
    std::memcpy(raw, kZeros, 32);
    if (needed > 32) {
      std::memcpy(raw + 32, kZeros, 32);
      if (needed > 64) std::memcpy(raw + 64, kZeros, 32);
    }
    return raw;
  }

  // The text in raw_ up to its first zero byte, where the host put it:
  // there is one at the latest at the field's size, which the host never
  // writes, and raw_ is zeroed in whole words beyond it. Found a word at a
  // time, as texts are short.
  std::string_view RawText() const {
    static_assert(std::endian::native == std::endian::little, "the first byte is the lowest");
    constexpr uint64_t kOnes = 0x0101010101010101u, kHigh = 0x8080808080808080u;
    const unsigned char* p = raw_.data();
    for (size_t at = 0;; at += 8) {
      uint64_t word;
      std::memcpy(&word, p + at, 8);
      const uint64_t zeros = (word - kOnes) & ~word & kHigh;
      if (zeros != 0) {
        return std::string_view(reinterpret_cast<const char*>(p),
                                at + static_cast<size_t>(std::countr_zero(zeros)) / 8);
      }
    }
  }

  const HostContext& context_;
  DB_HANDLE database_;
  uint16_t table_id_;
  uint16_t money_decimals_ = 0;
  TBL_HANDLE handle_ = 0;
  // The fields asked for, in the order of their first reading, and their
  // number. A walk reads the same fields in the same order from
  // every record, so the next one asked for is most often the one after the
  // last: field_cursor_ is where a lookup looks first.
  std::vector<KnownField> field_info_;
  size_t field_count_ = 0;
  size_t field_cursor_ = 0;
  // FieldText's raw value, kept at the size of the widest field read and
  // never below kShortRaw bytes, and the text of a value that is not a
  // text: of a number in number_, else in text_.
  static constexpr size_t kShortRaw = 96;
  std::vector<unsigned char> raw_ = std::vector<unsigned char>(kShortRaw);
  char number_[kNumberTextSize];
  std::string text_;
};

}  // namespace korvel::hostdb

#endif  // KORVEL_HOSTDB_API_TABLE_H_
