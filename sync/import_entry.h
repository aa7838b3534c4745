// The import's view of one device entry, read whole before anything is
// written, and the texts and flags the import composes.
#ifndef KORVEL_SYNC_IMPORT_ENTRY_H_
#define KORVEL_SYNC_IMPORT_ENTRY_H_

#include <cstdint>
#include <string>
#include <string_view>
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

// Reads one entry of "SLIPS" straight from the parse events of its value
// (json/events.h), without a tree: the value of each key the device sends
// is kept in its own slot as it comes, every other member is passed over,
// and Finish converts the slots. The entry, or the error, is the one that
// ReadDeviceEntry gives for the tree of the same value (after EntryObject):
// the first member of a name counts, as FieldByName finds it; names are
// compared as their decoded text; an object or a list counts as a null; the
// error is that of the first key in ReadDeviceEntry's order that cannot be
// read, whatever the order of the members.
//
// Tokens are copied as they come: a value may be read from a text given a
// piece at a time.
class DeviceEntryReader {
 public:
  explicit DeviceEntryReader(char decimal_separator) : separator_(decimal_separator) {}
  DeviceEntryReader(const DeviceEntryReader&) = delete;
  DeviceEntryReader& operator=(const DeviceEntryReader&) = delete;

  // Begins entry `entry_number` (from 1): the next event is the first of
  // its value.
  void Start(int32_t entry_number);

  // The event handler (events.h); each call returns true. A member's value
  // is the event right after its name.
  bool BeginObject() { return Open(true); }
  bool BeginList() { return Open(false); }
  bool EndObject() { return Close(); }
  bool EndList() { return Close(); }
  bool Key(const json::JsonStringToken& name) {
    pending_ = depth_ == 1 ? FirstOfKey(name.bytes()) : kNoSlot;
    return true;
  }
  bool String(const json::JsonStringToken& text) {
    if (Slot* slot = Receiver(Kind::kString)) StoreText(*slot, text);
    return true;
  }
  bool Number(double value) {
    if (Slot* slot = Receiver(Kind::kNumber)) slot->number = value;
    return true;
  }
  bool Boolean(bool value) {
    Receiver(value ? Kind::kTrue : Kind::kFalse);
    return true;
  }
  bool Null() {
    Receiver(Kind::kNull);
    return true;
  }

  // Whether the entry's value is whole.
  bool complete() const { return complete_; }

  // The entry converted, once complete(). Throws korvel::Error as
  // ReadDeviceEntry, and "SLIPS entry <n>: Invalid class typecast" when the
  // value is not an object.
  DeviceEntry Finish();

 private:
  friend class SlotValues;  // converts the slots
  static constexpr int kNoSlot = -1;

  // The value of a key, as it came.
  enum class Kind : uint8_t { kNull, kString, kNumber, kTrue, kFalse };
  struct Slot {
    Kind kind = Kind::kNull;  // an object or a list too
    double number = 0;
    std::string text;         // kString: the text through the code page
  };

  bool Open(bool object) {
    if (pending_ != kNoSlot) {
      Take(Kind::kNull);  // an object or a list reads as a null
    } else if (depth_ == 0) {
      is_object_ = object;
    }
    ++depth_;
    return true;
  }
  bool Close() {
    if (--depth_ == 0) complete_ = true;
    return true;
  }
  // The slot that takes a scalar value of `kind` whose event has come, or
  // nullptr when the value is passed over. A scalar that is the entry's
  // whole value (not an object) ends it.
  Slot* Receiver(Kind kind) {
    if (pending_ != kNoSlot) return &Take(kind);
    if (depth_ == 0) complete_ = true;
    return nullptr;
  }
  // The slot of the member whose value has come, given its kind.
  Slot& Take(Kind kind) {
    Slot& slot = slots_[pending_];
    pending_ = kNoSlot;
    slot.kind = kind;
    return slot;
  }
  // The slot of the key called `name` when it is the first member of that
  // name, noting that it has come; otherwise kNoSlot.
  int FirstOfKey(std::string_view name);
  void StoreText(Slot& slot, const json::JsonStringToken& text);

  const char separator_;
  int32_t number_ = 0;
  int depth_ = 0;           // containers open in the entry's value
  bool is_object_ = false;  // the value itself is an object
  bool complete_ = false;
  int pending_ = kNoSlot;   // the slot of the member whose value comes next
  uint32_t seen_ = 0;       // a bit for each slot whose member has come
  std::vector<Slot> slots_;
  std::u16string wide_;     // a string's units, for those that are not ASCII
};

// The name of a new timer: "Vantro - " and the moment as month, day, hour,
// minute, second and millisecond in decimal without leading zeros, run
// together (4 July 09:05:03.007 gives "Vantro - 749537").
std::string TimerDescription(const platform::DateTimeParts& when,
                             const platform::RegionalFormats& formats);

}  // namespace korvel::sync

#endif  // KORVEL_SYNC_IMPORT_ENTRY_H_
