#include "sync/import_entry.h"

#include "platform/regional.h"
#include "sync/device_document.h"

namespace korvel::sync {

namespace {

// A date below 7000 is the device's short day number; adding 36890 (30
// December 2000 in the host's calendar) makes it a host day number.
constexpr int32_t kDeviceDateLimit = 7000;
constexpr int32_t kDeviceDateOffset = 36890;

constexpr size_t kExtraLength = 15;

constexpr uint32_t kDefaultsAlways = 0x21F7;
constexpr uint32_t kDefaultsTimer = 0x4000;
constexpr uint32_t kDefaultsRateChanged = 0x200;
constexpr uint32_t kDefaultsRateValueChanged = 0x400;

int32_t DeviceDate(int32_t value) {
  return value < kDeviceDateLimit ? value + kDeviceDateOffset : value;
}

}  // namespace

DeviceEntry ReadDeviceEntry(const json::JsonObject& entry, int32_t n, char sep) {
  DeviceEntry e;
  e.user = ReadInteger(entry, u"UserID", n, sep);
  e.client = ReadInteger(entry, u"ClientID", n, sep);
  e.reference = ReadInteger(entry, u"ReferenceID", n, sep);
  e.activity = ReadInteger(entry, u"ActivityID", n, sep);
  e.is_expense = ReadFlag(entry, u"IsExpense", n);
  e.desc = ReadText(entry, u"Desc", n, sep);
  e.extra = ReadText(entry, u"Extra", n, sep);
  if (e.extra.size() > kExtraLength) e.extra.resize(kExtraLength);
  e.start_date = DeviceDate(ReadInteger(entry, u"StartDate", n, sep));
  e.end_date = DeviceDate(ReadInteger(entry, u"EndDate", n, sep));
  e.time = ReadInteger(entry, u"Time", n, sep);
  e.unbillable_time = ReadInteger(entry, u"UnbillableTime", n, sep);
  e.billing_status = ReadIntegerPlus(entry, u"BillingStatus", 1, n, sep);
  e.rate_source = ReadIntegerPlus(entry, u"RateSource", 1, n, sep);
  e.rate_level = ReadInteger(entry, u"RateLevel", n, sep);
  e.rate_type = ReadInteger(entry, u"RateType", n, sep);
  e.rate = ReadIntegerTimes(entry, u"Rate", 10000, n, sep);
  e.quantity = ReadIntegerTimes(entry, u"Quantity", 1000, n, sep);
  e.price = ReadIntegerTimes(entry, u"Price", 10000, n, sep);
  e.hold = ReadFlag(entry, u"Hold", n);
  e.recurring = ReadFlag(entry, u"Recurring", n);
  ReadFlag(entry, u"TimerOn", n);  // sent by the device, not stored; must still be a flag
  e.timer_date_time = ReadInteger(entry, u"TimerDateTime", n, sep);
  bool ch_rate_source = ReadFlag(entry, u"ChRateSource", n);
  bool ch_rate_level = ReadFlag(entry, u"ChRateLevel", n);
  bool ch_rate = ReadFlag(entry, u"ChRate", n);
  bool ch_rate_type = ReadFlag(entry, u"ChRateType", n);

  e.defaults_flags = kDefaultsAlways;
  if (e.timer_date_time > 0) e.defaults_flags += kDefaultsTimer;
  if (ch_rate_source || ch_rate_level || ch_rate_type || ch_rate) {
    e.defaults_flags += kDefaultsRateChanged;
  }
  if (ch_rate) e.defaults_flags += kDefaultsRateValueChanged;
  return e;
}

std::string TimerDescription(const platform::DateTimeParts& when,
                             const platform::RegionalFormats& formats) {
  return "Vantro - " + platform::FormatDateTime("mdhnsz", when, formats);
}

}  // namespace korvel::sync
