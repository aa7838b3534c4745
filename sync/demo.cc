// The demo job: no database. The import counts a device document's entries
// as slips and timers by user, client and activity alone: unlike the real
// import it reads no "IsExpense" (an expense without a client or activity
// counts as a timer) and needs no timers table. The export hands out the
// prepared demo document.
#include "json/json.h"
#include "platform/files.h"
#include "sync/device_document.h"
#include "sync/synch_data.h"

namespace korvel::sync {

void tSynchDataC::ImportDemoSlips(const std::string& path) {
  std::optional<json::JsonDocument> doc = ReadDeviceDocument(path, DocumentLimit(env_.settings));
  if (!doc) return;
  const json::JsonObject& top = DocumentObject(*doc);
  const json::JsonList* slips =
      AtPlace("SLIPS", [&] { return json::AsList(top.FieldByName(u"SLIPS")); });
  if (slips == nullptr) return;

  const char separator = env_.regional.decimal_separator;
  SlipCount = 0;
  TimerCount = 0;
  const int32_t count = slips->Count();
  for (int32_t i = 0; i < count; ++i) {
    const int32_t number = i + 1;
    const json::JsonObject& entry = EntryObject(*slips, i);
    int32_t user = ReadInteger(entry, u"UserID", number, separator);
    int32_t client = ReadInteger(entry, u"ClientID", number, separator);
    int32_t activity = ReadInteger(entry, u"ActivityID", number, separator);
    if (user > 0 && client > 0 && activity > 0) {
      ++SlipCount;
    } else if (user > 0) {
      ++TimerCount;
    }
  }
}

void tSynchDataC::ExportDemoData(const std::string& FileName) {
  // The copy never replaces an existing file, and its outcome is not
  // reported: the device keeps the document it was given before.
  platform::CopyFileNoReplace(env_.executable_folder + "demodata.json", FileName);
  WriteMessageFiles("Success", SlipCount, TimerCount);
}

}  // namespace korvel::sync
