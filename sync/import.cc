// The import: the device's slips and timers into host tables 60 and 172.
//
// The whole document is read and converted before the first record is
// started. A value the import cannot read therefore ends the job with
// nothing written, and the device, which keeps its entries until an import
// succeeds, can send the mended document again without doubling the
// entries that came before the bad one. Host errors while writing still end
// the job where they happen; what was saved before them stays saved.
#include <cstdint>
#include <string>
#include <vector>

#include "hostdb/api_manager.h"
#include "hostdb/host_ids.h"
#include "platform/clock.h"
#include "platform/error.h"
#include "sync/import_internal.h"
#include "sync/sync_internal.h"
#include "sync/synch_data.h"

namespace korvel::sync {

namespace {

constexpr int kExitOtherDatabase = 10;     // the document of another database, with entries
constexpr int kExitDeviceNotUpdated = 11;  // the user would not update the device from here
constexpr int kExitNoRightToAddSlips = 12;

constexpr char kDifferentCaption[] = "Database is Different";
// The two "\n" pairs are shown as they stand, not as line breaks.
constexpr char kDifferentText[] =
    "The database on the device was not synced with the database you currently have "
    "selected.\\n\\nDo you want to use the current database to update this device?";

// Host field values: width 4 is a little-endian signed 32-bit value, width 1
// the value's low byte.
void SetInt(hostdb::TAPITableC& table, uint16_t field, int32_t value) {
  const auto bits = static_cast<uint32_t>(value);
  const unsigned char raw[4] = {static_cast<unsigned char>(bits), static_cast<unsigned char>(bits >> 8),
                                static_cast<unsigned char>(bits >> 16),
                                static_cast<unsigned char>(bits >> 24)};
  table.SetField(field, raw, sizeof raw);
}

void SetByte(hostdb::TAPITableC& table, uint16_t field, int32_t value) {
  const auto raw = static_cast<unsigned char>(static_cast<uint32_t>(value));
  table.SetField(field, &raw, 1);
}

void WriteSlip(hostdb::TAPIDatabaseMgrC& manager, hostdb::TAPITableC& slips,
               const DeviceEntry& e) {
  using namespace hostdb;
  SetByte(slips, kFieldSlipConstant, 1);
  SetByte(slips, kFieldSlipKind, e.is_expense ? 2 : 1);
  SetInt(slips, kFieldSlipUser, e.user);
  SetInt(slips, kFieldSlipClient, e.client);
  SetInt(slips, kFieldSlipReference, e.reference);
  SetInt(slips, kFieldSlipActivity, e.activity);
  slips.SetFieldText(kFieldSlipDescription, e.desc);
  slips.SetFieldText(kFieldSlipExtra, e.extra);
  SetInt(slips, kFieldSlipStartDate, e.start_date);
  SetInt(slips, kFieldSlipEndDate, e.end_date);
  SetInt(slips, kFieldSlipTime, e.time);
  SetInt(slips, kFieldSlipUnbillableTime, e.unbillable_time);
  SetByte(slips, kFieldSlipBillingStatus, e.billing_status);
  SetByte(slips, kFieldSlipRateSource, e.rate_source);
  SetByte(slips, kFieldSlipRateLevel, e.rate_level);
  SetByte(slips, kFieldSlipRateType, e.rate_type);
  SetInt(slips, kFieldSlipRate, e.rate);
  SetInt(slips, kFieldSlipPrice, e.price);
  SetInt(slips, kFieldSlipQuantity, e.quantity);
  SetByte(slips, kFieldSlipHold, e.hold ? 1 : 0);
  SetByte(slips, kFieldSlipRecurring, e.recurring ? 1 : 0);
  SetInt(slips, kFieldSlipTimerDateTime, e.timer_date_time);
  manager.ApplySlipDefaults(&slips, e.defaults_flags);  // the host decides; its answer is not ours
  slips.SaveRecord();
}

void WriteTimer(hostdb::TAPITableC& timers, const DeviceEntry& e,
                const platform::RegionalFormats& formats) {
  using namespace hostdb;
  timers.SetFieldText(kFieldTimerName, TimerDescription(platform::LocalNow(), formats));
  SetInt(timers, kFieldTimerUser, e.user);
  SetInt(timers, kFieldTimerClient, e.client);
  SetInt(timers, kFieldTimerReference, e.reference);
  SetInt(timers, kFieldTimerActivity, e.activity);
  timers.SetFieldText(kFieldTimerDescription, e.desc);
  SetInt(timers, kFieldTimerStartDate, e.start_date);
  SetInt(timers, kFieldTimerTime, e.time);
  timers.SaveRecord();
}

}  // namespace

std::optional<int> tSynchDataC::ImportSlips(const std::string& path) {
  std::optional<json::JsonDocument> doc = ReadDeviceDocument(path);
  if (!doc) return std::nullopt;  // nothing to import; the job goes on
  const char separator = env_.regional.decimal_separator;
  const json::JsonObject& top = DocumentObject(*doc);

  const json::JsonObject* dbinfo =
      AtPlace("DBINFO", [&] { return json::AsObject(top.FieldByName(u"DBINFO")); });
  if (dbinfo == nullptr) {
    throw Error("device document: \"DBINFO\" is missing; nothing was imported");
  }
  const std::string device_database = IdentityTextOf(*dbinfo, u"DBID", separator);
  DeviceUsesGZip = AtPlace("DBINFO, \"GZIP\"", [&] { return FlagOf(*dbinfo, u"GZIP"); });

  hostdb::TAPIDatabaseMgrC& manager = *DatabaseMgr;
  const std::string open_database = std::to_string(manager.DatabaseUniqueID());

  // Anything but a list counts as no slip list at all.
  const json::JsonNode* slips_node = top.FieldByName(u"SLIPS");
  const json::JsonList* slips = slips_node != nullptr && slips_node->kind() == json::JsonKind::kList
                                    ? json::AsList(slips_node)
                                    : nullptr;

  if (!device_database.empty() && device_database != open_database) {
    if (slips != nullptr && slips->Count() > 0) return kExitOtherDatabase;
    const bool update_device =
        env_.ui != nullptr && env_.ui->AskYesNo(kDifferentCaption, kDifferentText);
    if (!update_device) return kExitDeviceNotUpdated;
  }
  if (slips == nullptr) return std::nullopt;
  if (!manager.TestSecurity(hostdb::kSecurityAddSlipFirst, hostdb::kSecurityAddSlipSecond)) {
    return kExitNoRightToAddSlips;
  }

  const std::vector<DeviceEntry> entries = ReadDeviceEntries(*slips, separator);
  doc.reset();  // everything is read; the tree would only take room while the records are saved

  hostdb::TAPITableC* slip_table = manager.OpenTable(hostdb::kTableSlips);
  const int32_t slips_before = slip_table->RecordCount();

  // A host without a timers table still takes slips. Its error has already
  // been written to the error file. The counts are only set once every
  // record is saved.
  hostdb::TAPITableC* timer_table = nullptr;
  int32_t timers_before = 0;
  try {
    timer_table = manager.OpenTable(hostdb::kTableTimers);
    timers_before = timer_table->RecordCount();
  } catch (const Error&) {
    if (timer_table != nullptr) manager.ReleaseTable(timer_table);
    timer_table = nullptr;
  }

  for (const DeviceEntry& entry : entries) {
    if (entry.IsSlip()) {
      if (slip_table->NewRecord()) WriteSlip(manager, *slip_table, entry);
    } else if (timer_table != nullptr && entry.IsTimer() && timer_table->NewRecord()) {
      WriteTimer(*timer_table, entry, env_.regional);
    }
  }

  SlipCount = slip_table->RecordCount() - slips_before;
  manager.ReleaseTable(slip_table);
  if (timer_table != nullptr) {
    TimerCount = timer_table->RecordCount() - timers_before;
    manager.ReleaseTable(timer_table);
  }
  return std::nullopt;
}

}  // namespace korvel::sync
