#include "hostdb/api_table.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "hostdb/host_ids.h"
#include "platform/files.h"
#include "platform/state_folder.h"

namespace korvel::hostdb {

namespace {

constexpr uint16_t kErrorMessageSize = 1000;
constexpr size_t kFieldNameSize = 201;

// A zeroed buffer for one raw field value, on the stack up to 4 KiB (every
// field of the host's catalog fits; text fields hold at most 1000 bytes), on
// the heap above that. Only the bytes asked for are zeroed: most fields are
// a few bytes wide.
class FieldBuffer {
 public:
  explicit FieldBuffer(size_t size) {
    if (size <= sizeof stack_) {
      std::memset(stack_, 0, size);
      data_ = stack_;
    } else {
      heap_.assign(size, 0);
      data_ = heap_.data();
    }
  }
  FieldBuffer(const FieldBuffer&) = delete;
  FieldBuffer& operator=(const FieldBuffer&) = delete;

  unsigned char* data() { return data_; }
  char* chars() { return reinterpret_cast<char*>(data_); }

 private:
  unsigned char stack_[4096];
  std::vector<unsigned char> heap_;
  unsigned char* data_;
};

// Writes the report to error.txt. A host without an optional field reports
// the same error for every record read, so a report identical to the one
// the context last wrote there, with the file still in place, is not
// written again. Not synced to disk: the report is a diagnostic, not data.
void WriteErrorReport(const HostContext& context, const std::string& path,
                      const std::string& report) {
  HostContext::LastReport& last = context.last_report;
  if (path == last.path && report == last.report && platform::FileExists(path)) return;
  last.path.clear();  // unknown until the write below has succeeded
  platform::WriteFileWhole(path, report, platform::Durability::kUnsynced);
  last.path = path;
  last.report = report;
}

// The error file of a context: context.error_file, or the default.
std::string ErrorFilePath(const HostContext& context) {
  return context.error_file.empty() ? platform::ExecutableFolder() + "error.txt"
                                    : context.error_file;
}

}  // namespace

void FindErrorFile(HostContext& context) {
  const platform::ReportFolder folder = platform::RunReportFolder();
  context.error_file_elsewhere = folder.elsewhere;
  context.error_file = folder.path + "error.txt";
}

void ReportAPIError(const HostContext& context, int16_t code, int16_t system_id) {
  char message[kErrorMessageSize] = {};
  context.api->DB_ErrMsg(message, kErrorMessageSize);
  std::string report = "Error: " + std::to_string(code) + " System ID: " +
                       std::to_string(system_id) + "\r\n" +
                       std::string(message, strnlen(message, kErrorMessageSize));
  if (!context.write_error_file) throw EHostApiError(code, system_id, report);
  const std::string path = ErrorFilePath(context);
  try {
    if (context.error_file_elsewhere) {
      platform::MakeFolders(platform::PathFolder(path));
    }
    WriteErrorReport(context, path, report);
  } catch (const EInOutError& e) {
    // The host's report is what the user needs; it must not be lost with
    // the file.
    throw EInOutError(report + "\r\n(the report could not be written: " + e.what() + ")");
  }
  if (context.error_file_elsewhere) {
    throw EHostApiError(code, system_id, report + "\r\n(the report is in " + path + ")");
  }
  throw EHostApiError(code, system_id, report);
}

// ---- TAPITableC

TAPITableC::TAPITableC(const HostContext& context, DB_HANDLE database, uint16_t table_id)
    : context_(context), database_(database), table_id_(table_id) {
  const HostApi& api = *context_.api;
  if (table_id_ == kTableAbbreviations &&
      api.DB_HostGetAPIVersion() >= kAbbrevTableAccessVersion) {
    handle_ = api.DB_HostAccessAbbrevTable(database_);
  } else {
    handle_ = api.DB_GetTable(database_, table_id_);
  }
  try {
    CheckAPIError(context_);
  } catch (...) {
    // The destructor does not run for a half-built object; release here.
    api.DB_ReleaseTable(handle_);
    throw;
  }
  money_decimals_ = api.DB_HostMoneyDecimalPlaces(database_);
}

TAPITableC::~TAPITableC() { context_.api->DB_ReleaseTable(handle_); }

int32_t TAPITableC::RecordCount() {
  int32_t result = context_.api->DB_GetNumRecords(handle_);
  CheckAPIError(context_);
  return result;
}

int32_t TAPITableC::GetPosition() {
  int32_t result = context_.api->DB_GetPosition(handle_);
  CheckAPIError(context_);
  return result;
}

int32_t TAPITableC::SetPosition(int32_t position, int32_t mode) {
  int32_t result = context_.api->DB_SetPosition(handle_, position, mode);
  CheckAPIError(context_);
  return result;
}

int32_t TAPITableC::AddFieldToView(uint16_t table_id, uint16_t field_id) {
  int32_t result = context_.api->DB_AddFieldToView(handle_, table_id, field_id);
  CheckAPIError(context_);
  return result;
}

int32_t TAPITableC::GetField(uint16_t table_id, uint16_t field_id, void* buffer, uint16_t size) {
  int32_t result = context_.api->DB_GetField(handle_, table_id, field_id, buffer, size);
  CheckAPIError(context_);
  return result;
}

std::string TAPITableC::GetFieldString(uint16_t table_id, uint16_t field_id,
                                       uint16_t max_length) {
  FieldBuffer buffer(size_t{max_length} + 1);
  GetField(table_id, field_id, buffer.data(), max_length);
  return std::string(buffer.chars(), strnlen(buffer.chars(), max_length));
}

std::string TAPITableC::GetFieldString(uint16_t field_id, uint16_t max_length) {
  return GetFieldString(table_id_, field_id, max_length);
}

TAPITableC::FieldInfo TAPITableC::FindFieldInfo(uint32_t key) {
  const size_t known = field_info_.size();
  field_cursor_ = 0;
  while (field_cursor_ < known && field_info_[field_cursor_].key != key) ++field_cursor_;
  if (field_cursor_ < known) return field_info_[field_cursor_++].info;
  FieldInfo info;
  char name[kFieldNameSize] = {};
  uint16_t unused = 0;
  context_.api->DB_GetFieldInfo(database_, static_cast<uint16_t>(key >> 16),
                                static_cast<uint16_t>(key & 0xFFFF), &info.type, &info.size, name,
                                nullptr, &unused);
  CheckAPIError(context_);  // a field the host does not know is asked again next time
  info.raw = static_cast<uint32_t>(NeededRaw(info.size));
  info.short_text = IsTextFieldType(info.type) && info.raw <= kShortRaw;
  field_info_.push_back(KnownField{key, info});
  field_count_ = field_info_.size();
  field_cursor_ = field_info_.size();
  return info;
}

std::string_view TAPITableC::OtherFieldText(uint16_t table_id, uint16_t field_id, FieldInfo info) {
  if (!IsKnownFieldType(info.type)) return kTypeNotFoundText;
  const size_t needed = info.raw;
  unsigned char* raw;
  if (needed <= kShortRaw) {
    raw = ZeroShortRaw(needed);
  } else {
    if (raw_.size() < needed) raw_.resize(needed);
    raw = raw_.data();
    std::memset(raw, 0, needed);
  }
  // The check is the last thing: no host call follows it here.
  context_.api->DB_GetField(handle_, table_id, field_id, raw, info.size);
  CheckAPIError(context_);
  if (IsTextFieldType(info.type)) return RawText();
  std::string_view text;
  if (PlainFieldValueText(info.type, raw, number_, &text)) return text;
  text_ = FieldValueText(info.type, raw, info.size, context_.regional);
  return text_;
}

std::string TAPITableC::GetFieldText(uint16_t table_id, uint16_t field_id) {
  return std::string(FieldText(table_id, field_id));
}

std::string TAPITableC::GetFieldText(uint16_t field_id) { return GetFieldText(table_id_, field_id); }

bool TAPITableC::SetField(uint16_t table_id, uint16_t field_id, const void* buffer,
                          uint16_t size) {
  DB_BOOL result = context_.api->DB_SetField(handle_, table_id, field_id, buffer, size);
  CheckAPIError(context_);
  return result != 0;
}

bool TAPITableC::SetField(uint16_t field_id, const void* buffer, uint16_t size) {
  return SetField(table_id_, field_id, buffer, size);
}

bool TAPITableC::SetFieldText(uint16_t table_id, uint16_t field_id, std::string_view text) {
  const FieldInfo info = FieldInfoOf(table_id, field_id);
  FieldBuffer buffer(size_t{info.size} + 1);
  std::memcpy(buffer.data(), text.data(), std::min<size_t>(text.size(), info.size));
  return SetField(table_id, field_id, buffer.data(), info.size);
}

bool TAPITableC::SetFieldText(uint16_t field_id, std::string_view text) {
  return SetFieldText(table_id_, field_id, text);
}

bool TAPITableC::BeforeFirst() noexcept {
  // A walk that cannot start is an empty walk: the error file is written
  // by the check, but the caller only sees the API's answer.
  DB_BOOL result = 0;
  try {
    result = context_.api->DB_BeforeFirst(handle_);
    CheckAPIError(context_);
  } catch (...) {
  }
  return result != 0;
}

int32_t TAPITableC::First(int32_t mode) noexcept {
  int32_t result = 0;
  try {
    result = context_.api->DB_First(handle_, mode);
    CheckAPIError(context_);
  } catch (...) {
  }
  return result;
}

bool TAPITableC::BeforeFirstOrThrow() {
  DB_BOOL result = context_.api->DB_BeforeFirst(handle_);
  CheckAPIError(context_);
  return result != 0;
}

int32_t TAPITableC::FirstOrThrow(int32_t mode) {
  int32_t result = context_.api->DB_First(handle_, mode);
  CheckAPIError(context_);
  return result;
}

int32_t TAPITableC::Next(int32_t mode) {
  int32_t position = GetPosition();
  int32_t count = RecordCount();
  int32_t result = 0;
  // On the last record there is nothing to move to: the host is not asked.
  if (position < count) result = context_.api->DB_Next(handle_, mode);
  CheckAPIError(context_);
  return result;
}

bool TAPITableC::NewRecord() {
  DB_BOOL result = context_.api->DB_NewRecord(handle_);
  CheckAPIError(context_);
  return result != 0;
}

int32_t TAPITableC::SaveRecord() {
  int32_t result = context_.api->DB_SaveRecord(handle_);
  CheckAPIError(context_);
  return result;
}

}  // namespace korvel::hostdb
