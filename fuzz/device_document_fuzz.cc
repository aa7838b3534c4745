// Feeds the same bytes, as a device document's first line, to the two readers
// of the device document: the tree that the demo job counts, and the
// streaming reader of the import, which reads each entry straight from the
// parse events. They must give the same answer: both no document, or the
// same "DBINFO", slip list and entries (each entry read from the tree by the
// import's rules equals the streamed one, field by field and by its digest),
// or the same error. With an observer, the streaming reader gives every
// entry, or its error, as the tree reads each entry on its own. Where the
// demo's count stands, the import's entries count the same slips and timers
// by user, client and activity.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/json.h"
#include "platform/error.h"
#include "sync/device_document.h"
#include "sync/import_document.h"
#include "sync/import_entry.h"
#include "sync/import_ledger.h"

namespace {

using korvel::sync::DeviceEntry;

// The answer of a reader: what it found, or the text of its first error.
struct Answer {
  bool document = false;
  std::string dbinfo;  // the tree of "DBINFO" as text; "-" when there is none
  bool slip_list = false;
  int32_t slip_count = 0;
  std::vector<DeviceEntry> entries;
  std::string error;
};

bool Same(const DeviceEntry& a, const DeviceEntry& b) {
  return a.user == b.user && a.client == b.client && a.reference == b.reference &&
         a.activity == b.activity && a.is_expense == b.is_expense && a.desc == b.desc &&
         a.extra == b.extra && a.start_date == b.start_date && a.end_date == b.end_date &&
         a.time == b.time && a.unbillable_time == b.unbillable_time &&
         a.billing_status == b.billing_status && a.rate_source == b.rate_source &&
         a.rate_level == b.rate_level && a.rate_type == b.rate_type && a.rate == b.rate &&
         a.quantity == b.quantity && a.price == b.price && a.hold == b.hold &&
         a.recurring == b.recurring && a.timer_date_time == b.timer_date_time &&
         a.defaults_flags == b.defaults_flags &&
         korvel::sync::EntryDigest("1", korvel::sync::EntryKind::kSlip, a) ==
             korvel::sync::EntryDigest("1", korvel::sync::EntryKind::kSlip, b);
}

bool Same(const Answer& a, const Answer& b) {
  if (a.document != b.document || a.error != b.error || a.dbinfo != b.dbinfo ||
      a.slip_list != b.slip_list || a.slip_count != b.slip_count ||
      a.entries.size() != b.entries.size()) {
    return false;
  }
  for (size_t i = 0; i < a.entries.size(); ++i) {
    if (!Same(a.entries[i], b.entries[i])) return false;
  }
  return true;
}

// The whole tree, read in the import's order by the import's rules.
Answer FromTree(std::string_view text, char separator) {
  using namespace korvel;
  Answer answer;
  std::optional<json::JsonDocument> doc = json::ParseText(text);
  if (!doc) return answer;
  answer.document = true;
  try {
    const json::JsonObject& top = sync::DocumentObject(*doc);
    const json::JsonObject* dbinfo =
        sync::AtPlace("DBINFO", [&] { return json::AsObject(top.FieldByName(u"DBINFO")); });
    answer.dbinfo = dbinfo == nullptr ? "-" : json::GenerateText(*dbinfo);
    const json::JsonNode* slips = top.FieldByName(u"SLIPS");
    if (slips == nullptr || slips->kind() != json::JsonKind::kList) return answer;
    const auto& list = static_cast<const json::JsonList&>(*slips);
    answer.slip_list = true;
    answer.slip_count = list.Count();
    for (int32_t i = 0; i < list.Count(); ++i) {
      const json::JsonObject& entry = sync::EntryObject(list, i);
      answer.entries.push_back(sync::ReadDeviceEntry(entry, i + 1, separator));
    }
  } catch (const Error& e) {
    answer.error = e.what();
    answer.entries.clear();
  }
  return answer;
}

// The import's streaming reader, asked in the import's order.
Answer Streamed(std::string_view text, char separator) {
  using namespace korvel;
  Answer answer;
  std::optional<sync::ImportDocument> doc = sync::ImportDocument::Parse(text, separator);
  if (!doc) return answer;
  answer.document = true;
  try {
    const json::JsonObject* dbinfo = doc->DbInfo();
    answer.dbinfo = dbinfo == nullptr ? "-" : json::GenerateText(*dbinfo);
    if (!doc->HasSlipList()) return answer;
    answer.slip_list = true;
    answer.slip_count = doc->SlipListCount();
    sync::DeviceEntries entries = doc->TakeEntries();
    answer.entries.assign(entries.begin(), entries.end());
  } catch (const Error& e) {
    answer.error = e.what();
    answer.entries.clear();
  }
  return answer;
}

// Each entry of the slip list, read on its own from the tree: its digest, or
// its error, a line each; nothing when there is no document or no list.
std::string EachFromTree(std::string_view text, char separator) {
  using namespace korvel;
  std::optional<json::JsonDocument> doc = json::ParseText(text);
  if (!doc || doc->root()->kind() != json::JsonKind::kObject) return std::string();
  const json::JsonNode* slips = sync::DocumentObject(*doc).FieldByName(u"SLIPS");
  if (slips == nullptr || slips->kind() != json::JsonKind::kList) return std::string();
  const auto& list = static_cast<const json::JsonList&>(*slips);
  std::string out;
  for (int32_t i = 0; i < list.Count(); ++i) {
    out += std::to_string(i + 1) + " ";
    try {
      out += sync::DigestText(sync::EntryDigest(
          "", sync::EntryKind::kSlip,
          sync::ReadDeviceEntry(sync::EntryObject(list, i), i + 1, separator)));
    } catch (const Error& e) {
      out += e.what();
    }
    out += "\n";
  }
  return out;
}

// The same from the streaming reader's observer.
std::string EachStreamed(std::string_view text, char separator) {
  using namespace korvel;
  std::string out;
  const sync::EntryObserver observe = [&](int32_t number, const sync::DeviceEntry* entry,
                                          const Error* error) {
    out += std::to_string(number) + " ";
    out += entry != nullptr ? sync::DigestText(sync::EntryDigest("", sync::EntryKind::kSlip, *entry))
                            : std::string(error->what());
    out += "\n";
  };
  std::optional<sync::ImportDocument> doc =
      sync::ImportDocument::Parse(text, separator, nullptr, nullptr, &observe);
  if (!doc) return std::string();
  if (!doc->TakeEntries().empty()) std::abort();  // an observed document keeps none
  return out;
}

// The demo job's count: slips and timers by user, client and activity alone;
// nothing when the document or its slip list is missing, an error text when a
// value cannot be read.
struct DemoCount {
  bool counted = false;
  int32_t slips = 0;
  int32_t timers = 0;
  std::string error;
};

DemoCount Demo(std::string_view text, char separator) {
  using namespace korvel;
  DemoCount count;
  std::optional<json::JsonDocument> doc = json::ParseText(text);
  if (!doc) return count;
  try {
    const json::JsonObject& top = sync::DocumentObject(*doc);
    const json::JsonList* slips =
        sync::AtPlace("SLIPS", [&] { return json::AsList(top.FieldByName(u"SLIPS")); });
    if (slips == nullptr) return count;
    count.counted = true;
    for (int32_t i = 0; i < slips->Count(); ++i) {
      const json::JsonObject& entry = sync::EntryObject(*slips, i);
      const int32_t user = sync::ReadInteger(entry, u"UserID", i + 1, separator);
      const int32_t client = sync::ReadInteger(entry, u"ClientID", i + 1, separator);
      const int32_t activity = sync::ReadInteger(entry, u"ActivityID", i + 1, separator);
      if (user > 0 && client > 0 && activity > 0) {
        ++count.slips;
      } else if (user > 0) {
        ++count.timers;
      }
    }
  } catch (const Error& e) {
    count.error = e.what();
  }
  return count;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  for (char separator : {'.', ','}) {
    const Answer tree = FromTree(text, separator);
    const Answer streamed = Streamed(text, separator);
    if (!Same(tree, streamed)) std::abort();
    if (tree.document && EachFromTree(text, separator) != EachStreamed(text, separator)) {
      std::abort();
    }

    // Where both the demo and the import read the whole slip list, they count
    // the same entries as slips and timers.
    const DemoCount demo = Demo(text, separator);
    if (demo.counted && demo.error.empty() && streamed.slip_list && streamed.error.empty()) {
      int32_t slips = 0, timers = 0;
      for (const korvel::sync::DeviceEntry& e : streamed.entries) {
        if (e.user > 0 && e.client > 0 && e.activity > 0) {
          ++slips;
        } else if (e.user > 0) {
          ++timers;
        }
      }
      if (slips != demo.slips || timers != demo.timers) std::abort();
    }
  }
  return 0;
}
