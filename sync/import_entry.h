// The import's view of one device entry, read whole before anything is
// written, and the texts and flags the import composes.
#ifndef KORVEL_SYNC_IMPORT_ENTRY_H_
#define KORVEL_SYNC_IMPORT_ENTRY_H_

#include <cstdint>
#include <string>
#include <vector>

#include "json/json.h"
#include "platform/regional.h"

namespace korvel::sync {

// An entry of "SLIPS" with every key read and converted: the values exactly
// as the slip and timer fields take them (dates moved, status and source
// raised by 1, money scaled, Extra cut). Width-1 fields keep the whole value
// here; their low byte is what is stored. (The flags stand together: an
// import holds every entry of its document at once.)
struct DeviceEntry {
  int32_t user = 0;
  int32_t client = 0;
  int32_t reference = 0;
  int32_t activity = 0;
  std::string desc;
  std::string extra;
  int32_t start_date = 0;
  int32_t end_date = 0;
  int32_t time = 0;
  int32_t unbillable_time = 0;
  int32_t billing_status = 0;
  int32_t rate_source = 0;
  int32_t rate_level = 0;
  int32_t rate_type = 0;
  int32_t rate = 0;
  int32_t quantity = 0;
  int32_t price = 0;
  bool is_expense = false;
  bool hold = false;
  bool recurring = false;
  int32_t timer_date_time = 0;
  uint32_t defaults_flags = 0;  // for ApplySlipDefaults

  // User, client and activity all above 0: the entry is a slip.
  bool IsSlip() const { return user > 0 && client > 0 && activity > 0; }
  // Otherwise a timer, when the timers table is there: a user, no expense.
  bool IsTimer() const { return !IsSlip() && user > 0 && !is_expense; }
};

// Reads every key of an entry in the device's order (UserID, ClientID, ...,
// ChRateType), so that the first bad value is the one reported. Throws
// korvel::Error naming the entry (entry_number, from 1) and the key.
DeviceEntry ReadDeviceEntry(const json::JsonObject& entry, int32_t entry_number,
                            char decimal_separator);

// The name of a new timer: "Vantro - " and the moment as month, day, hour,
// minute, second and millisecond in decimal without leading zeros, run
// together (4 July 09:05:03.007 gives "Vantro - 749537").
std::string TimerDescription(const platform::DateTimeParts& when,
                             const platform::RegionalFormats& formats);

}  // namespace korvel::sync

#endif  // KORVEL_SYNC_IMPORT_ENTRY_H_
