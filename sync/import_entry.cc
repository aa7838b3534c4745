#include "sync/import_entry.h"

#include <cstring>
#include <iterator>

#include "platform/codepage.h"
#include "platform/number_text.h"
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

// The keys of an entry, in the order the device sends them and the order in
// which they are read.
enum EntryKey {
  kUserID, kClientID, kReferenceID, kActivityID, kIsExpense, kDesc, kExtra, kStartDate,
  kEndDate, kTime, kUnbillableTime, kBillingStatus, kRateSource, kRateLevel, kRateType, kRate,
  kQuantity, kPrice, kHold, kRecurring, kTimerOn, kTimerDateTime, kChRateSource, kChRateLevel,
  kChRate, kChRateType, kEntryKeys
};

constexpr std::u16string_view kKeyNames[kEntryKeys] = {
    u"UserID", u"ClientID", u"ReferenceID", u"ActivityID", u"IsExpense", u"Desc", u"Extra",
    u"StartDate", u"EndDate", u"Time", u"UnbillableTime", u"BillingStatus", u"RateSource",
    u"RateLevel", u"RateType", u"Rate", u"Quantity", u"Price", u"Hold", u"Recurring", u"TimerOn",
    u"TimerDateTime", u"ChRateSource", u"ChRateLevel", u"ChRate", u"ChRateType",
};
static_assert(kEntryKeys <= 32, "a bit of DeviceEntryReader::seen_ a key");

// Reads every key of an entry from `in` in the device's order, so that the
// first bad value is the one reported, and composes the entry. `in` gives a
// key's value as an integer (Integer), plus an addend or times a factor
// (Plus, Times), a text (Text) or a flag (Flag), each by the variant's rules.
template <typename Values>
DeviceEntry ComposeEntry(Values& in) {
  DeviceEntry e;
  e.user = in.Integer(kUserID);
  e.client = in.Integer(kClientID);
  e.reference = in.Integer(kReferenceID);
  e.activity = in.Integer(kActivityID);
  e.is_expense = in.Flag(kIsExpense);
  e.desc = in.Text(kDesc);
  e.extra = in.Text(kExtra);
  if (e.extra.size() > kExtraLength) e.extra.resize(kExtraLength);
  e.start_date = DeviceDate(in.Integer(kStartDate));
  e.end_date = DeviceDate(in.Integer(kEndDate));
  e.time = in.Integer(kTime);
  e.unbillable_time = in.Integer(kUnbillableTime);
  e.billing_status = in.Plus(kBillingStatus, 1);
  e.rate_source = in.Plus(kRateSource, 1);
  e.rate_level = in.Integer(kRateLevel);
  e.rate_type = in.Integer(kRateType);
  e.rate = in.Times(kRate, 10000);
  e.quantity = in.Times(kQuantity, 1000);
  e.price = in.Times(kPrice, 10000);
  e.hold = in.Flag(kHold);
  e.recurring = in.Flag(kRecurring);
  in.Flag(kTimerOn);  // sent by the device, not stored; must still be a flag
  e.timer_date_time = in.Integer(kTimerDateTime);
  bool ch_rate_source = in.Flag(kChRateSource);
  bool ch_rate_level = in.Flag(kChRateLevel);
  bool ch_rate = in.Flag(kChRate);
  bool ch_rate_type = in.Flag(kChRateType);

  e.defaults_flags = kDefaultsAlways;
  if (e.timer_date_time > 0) e.defaults_flags += kDefaultsTimer;
  if (ch_rate_source || ch_rate_level || ch_rate_type || ch_rate) {
    e.defaults_flags += kDefaultsRateChanged;
  }
  if (ch_rate) e.defaults_flags += kDefaultsRateValueChanged;
  return e;
}

// The keys of an entry's tree, each read through its variant.
class TreeValues {
 public:
  TreeValues(const json::JsonObject& entry, int32_t number, char separator)
      : entry_(entry), number_(number), separator_(separator) {}
  int32_t Integer(EntryKey key) {
    return ReadInteger(entry_, kKeyNames[key], number_, separator_);
  }
  int32_t Plus(EntryKey key, int32_t addend) {
    return ReadIntegerPlus(entry_, kKeyNames[key], addend, number_, separator_);
  }
  int32_t Times(EntryKey key, int32_t factor) {
    return ReadIntegerTimes(entry_, kKeyNames[key], factor, number_, separator_);
  }
  std::string Text(EntryKey key) {
    return ReadText(entry_, kKeyNames[key], number_, separator_);
  }
  bool Flag(EntryKey key) { return ReadFlag(entry_, kKeyNames[key], number_); }

 private:
  const json::JsonObject& entry_;
  const int32_t number_;
  const char separator_;
};

}  // namespace

DeviceEntry ReadDeviceEntry(const json::JsonObject& entry, int32_t n, char sep) {
  TreeValues values(entry, n, sep);
  return ComposeEntry(values);
}

// ---- the entry read from events

// The slots of a DeviceEntryReader, each converted as its value's variant
// would be (json/variant.h): an absent key as the Byte 0 that stands in for
// it, a number as a Double, a flag as a Boolean (-1 or 0), a text as an
// OleStr, a null (or an object or a list) as a Null. The key being read is
// noted, for the error's place.
class SlotValues {
 public:
  using Kind = DeviceEntryReader::Kind;

  explicit SlotValues(const DeviceEntryReader& reader)
      : slots_(reader.slots_.data()), seen_(reader.seen_), separator_(reader.separator_) {}

  EntryKey key() const { return key_; }

  int32_t Integer(EntryKey key) {
    const DeviceEntryReader::Slot* slot = At(key);
    if (slot == nullptr) return 0;
    switch (slot->kind) {
      case Kind::kNumber: return json::DoubleToInt32(slot->number);
      case Kind::kTrue: return -1;
      case Kind::kFalse: return 0;
      case Kind::kString: return json::AnsiTextToInt32(slot->text, separator_);
      case Kind::kNull: break;
    }
    throw json::EVariantTypeCastError("Null", "Integer");
  }

  int32_t Plus(EntryKey key, int32_t addend) {
    return Arithmetic(key, addend, [](auto a, auto b) { return a + b; });
  }
  int32_t Times(EntryKey key, int32_t factor) {
    return Arithmetic(key, factor, [](auto a, auto b) { return a * b; });
  }

  std::string Text(EntryKey key) {
    const DeviceEntryReader::Slot* slot = At(key);
    if (slot == nullptr) return "0";
    switch (slot->kind) {
      case Kind::kString: return slot->text;
      case Kind::kNumber: return platform::FormatGeneralNumber(slot->number, separator_);
      case Kind::kTrue: return "True";
      case Kind::kFalse: return "False";
      case Kind::kNull: break;
    }
    return std::string();
  }

  bool Flag(EntryKey key) {
    const DeviceEntryReader::Slot* slot = At(key);
    if (slot == nullptr) return false;
    if (slot->kind != Kind::kTrue && slot->kind != Kind::kFalse) throw json::EInvalidCast();
    return slot->kind == Kind::kTrue;
  }

 private:
  // The key's slot, or nullptr when its member did not come.
  const DeviceEntryReader::Slot* At(EntryKey key) {
    key_ = key;
    return (seen_ >> key & 1) != 0 ? &slots_[key] : nullptr;
  }

  // The key's value with `operand` added or multiplied, converted to an
  // integer: a Byte, a Boolean or an Integer by integer arithmetic, a Double
  // or a text (read as a double) in double precision.
  template <typename Op>
  int32_t Arithmetic(EntryKey key, int32_t operand, Op op) {
    const DeviceEntryReader::Slot* slot = At(key);
    int64_t whole;
    if (slot == nullptr) {
      whole = op(int64_t{0}, int64_t{operand});
    } else {
      switch (slot->kind) {
        case Kind::kNumber:
          return json::DoubleToInt32(op(slot->number, static_cast<double>(operand)));
        case Kind::kString:
          return json::DoubleToInt32(op(json::AnsiTextToDouble(slot->text, separator_),
                                        static_cast<double>(operand)));
        case Kind::kTrue:
          whole = op(int64_t{-1}, int64_t{operand});
          break;
        case Kind::kFalse:
          whole = op(int64_t{0}, int64_t{operand});
          break;
        case Kind::kNull:
        default:
          throw json::EVariantTypeCastError("Null", "Integer");
      }
    }
    if (whole < INT32_MIN || whole > INT32_MAX) throw json::EVariantOverflowError("Int64", "Integer");
    return static_cast<int32_t>(whole);
  }

  const DeviceEntryReader::Slot* const slots_;
  const uint32_t seen_;
  const char separator_;
  EntryKey key_ = kUserID;
};

namespace {

template <size_t N>
bool Is(const char* name, const char (&key)[N]) {
  return std::memcmp(name, key, N - 1) == 0;
}

// The key called `name`, or kEntryKeys. A name is a key when its decoded
// text is the key's: keys are ASCII, and bytes other than ASCII never decode
// to ASCII units, so the decoded bytes are compared. By length first, then
// by the few keys of that length, each compared at a length known here.
int KeyOf(std::string_view name) {
  const char* p = name.data();
  switch (name.size()) {
    case 4:
      if (Is(p, "Desc")) return kDesc;
      if (Is(p, "Time")) return kTime;
      if (Is(p, "Rate")) return kRate;
      if (Is(p, "Hold")) return kHold;
      break;
    case 5:
      if (Is(p, "Extra")) return kExtra;
      if (Is(p, "Price")) return kPrice;
      break;
    case 6:
      if (Is(p, "UserID")) return kUserID;
      if (Is(p, "ChRate")) return kChRate;
      break;
    case 7:
      if (Is(p, "EndDate")) return kEndDate;
      if (Is(p, "TimerOn")) return kTimerOn;
      break;
    case 8:
      if (Is(p, "ClientID")) return kClientID;
      if (Is(p, "RateType")) return kRateType;
      if (Is(p, "Quantity")) return kQuantity;
      break;
    case 9:
      if (Is(p, "IsExpense")) return kIsExpense;
      if (Is(p, "StartDate")) return kStartDate;
      if (Is(p, "RateLevel")) return kRateLevel;
      if (Is(p, "Recurring")) return kRecurring;
      break;
    case 10:
      if (Is(p, "ActivityID")) return kActivityID;
      if (Is(p, "RateSource")) return kRateSource;
      if (Is(p, "ChRateType")) return kChRateType;
      break;
    case 11:
      if (Is(p, "ReferenceID")) return kReferenceID;
      if (Is(p, "ChRateLevel")) return kChRateLevel;
      break;
    case 12:
      if (Is(p, "ChRateSource")) return kChRateSource;
      break;
    case 13:
      if (Is(p, "BillingStatus")) return kBillingStatus;
      if (Is(p, "TimerDateTime")) return kTimerDateTime;
      break;
    case 14:
      if (Is(p, "UnbillableTime")) return kUnbillableTime;
      break;
  }
  return kEntryKeys;
}

}  // namespace

void DeviceEntryReader::Start(int32_t entry_number) {
  if (slots_.empty()) slots_.resize(kEntryKeys);
  number_ = entry_number;
  depth_ = 0;
  is_object_ = false;
  complete_ = false;
  pending_ = kNoSlot;
  seen_ = 0;
}

int DeviceEntryReader::FirstOfKey(std::string_view name) {
  const int key = KeyOf(name);
  if (key == kEntryKeys) return kNoSlot;
  // Only the first member of a name counts, as FieldByName finds it.
  const uint32_t bit = uint32_t{1} << key;
  if ((seen_ & bit) != 0) return kNoSlot;
  seen_ |= bit;
  return key;
}

void DeviceEntryReader::StoreText(Slot& slot, const json::JsonStringToken& text) {
  if (text.plain()) {
    // ASCII: the same in UTF-16 and in the code page.
    slot.text.assign(text.bytes());
  } else {
    wide_.resize(text.MaxUnits());
    wide_.resize(text.Decode(wide_.data()));
    slot.text = platform::WideToAnsi(wide_);
  }
}

DeviceEntry DeviceEntryReader::Finish() {
  if (!is_object_) {
    throw Error(EntryPlace(number_, u"") + ": " + json::EInvalidCast().what());
  }
  SlotValues values(*this);
  try {
    return ComposeEntry(values);
  } catch (const Error& e) {
    throw Error(EntryPlace(number_, kKeyNames[values.key()]) + ": " + e.what());
  }
}

std::string TimerDescription(const platform::DateTimeParts& when,
                             const platform::RegionalFormats& formats) {
  return "Vantro - " + platform::FormatDateTime("mdhnsz", when, formats);
}

}  // namespace korvel::sync
