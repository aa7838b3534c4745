#include "sync/ledger_settle.h"

#include <xxhash.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <optional>
#include <map>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <unordered_set>

#include "platform/clock.h"

namespace korvel::sync {

namespace {

// The values of an entry in a fixed order and width, texts with their
// length in front, so that no two different entries give the same bytes.
class DigestInput {
 public:
  DigestInput() { bytes_.reserve(256); }
  // Eight bytes, little-endian.
  void Int(int64_t v) {
    const auto u = static_cast<uint64_t>(v);
    char b[8];
    for (int i = 0; i < 8; ++i) b[i] = static_cast<char>((u >> (8 * i)) & 0xFF);
    bytes_.append(b, sizeof b);
  }
  void Text(std::string_view text) {
    Int(static_cast<int64_t>(text.size()));
    bytes_.append(text);
  }
  void Raw(const Digest& d) { bytes_.append(reinterpret_cast<const char*>(d.data()), d.size()); }
  Digest Hash() const {
    const XXH128_hash_t hash = XXH3_128bits(bytes_.data(), bytes_.size());
    XXH128_canonical_t canonical;
    XXH128_canonicalFromHash(&canonical, hash);
    Digest digest;
    static_assert(sizeof canonical.digest == sizeof(Digest));
    std::memcpy(digest.data(), canonical.digest, digest.size());
    return digest;
  }

 private:
  std::string bytes_;
};

// The digest over the digests of `items` (`digest_of` gives each), in order.
template <typename Items, typename DigestOf>
Digest DigestOfAll(const Items& items, DigestOf digest_of) {
  DigestInput in;
  in.Int(static_cast<int64_t>(items.size()));
  for (const auto& item : items) in.Raw(digest_of(item));
  return in.Hash();
}

}  // namespace

Digest EntryDigest(const std::string& database_id, EntryKind kind, const DeviceEntry& e) {
  DigestInput in;
  in.Text(database_id);
  in.Int(static_cast<char>(kind));
  for (int64_t v : {int64_t{e.user}, int64_t{e.client}, int64_t{e.reference}, int64_t{e.activity},
                    int64_t{e.is_expense}}) {
    in.Int(v);
  }
  in.Text(e.desc);
  in.Text(e.extra);
  for (int64_t v : {int64_t{e.start_date}, int64_t{e.end_date}, int64_t{e.time},
                    int64_t{e.unbillable_time}, int64_t{e.billing_status},
                    int64_t{e.rate_source}, int64_t{e.rate_level}, int64_t{e.rate_type},
                    int64_t{e.rate}, int64_t{e.quantity}, int64_t{e.price}, int64_t{e.hold},
                    int64_t{e.recurring}, int64_t{e.timer_date_time},
                    int64_t{e.defaults_flags}}) {
    in.Int(v);
  }
  return in.Hash();
}

Digest DocumentDigest(const std::vector<Digest>& entry_digests) {
  return DigestOfAll(entry_digests, [](const Digest& d) -> const Digest& { return d; });
}


Digest PlannedDocumentDigest(const std::vector<PlannedEntry>& planned) {
  return DigestOfAll(planned, [](const PlannedEntry& p) -> const Digest& { return p.digest; });
}


EntryMap::EntryMap(const std::vector<PlannedEntry>& planned) {
  pairs_.reserve(planned.size());
  for (const PlannedEntry& p : planned) pairs_.emplace_back(p.digest, p.entry);
  std::stable_sort(pairs_.begin(), pairs_.end(),
                   [](const Pair& a, const Pair& b) { return a.first < b.first; });
}

const DeviceEntry* EntryMap::Find(const Digest& digest) const {
  auto it = std::lower_bound(pairs_.begin(), pairs_.end(), digest,
                             [](const Pair& p, const Digest& d) { return p.first < d; });
  return it != pairs_.end() && it->first == digest ? it->second : nullptr;
}

namespace {

const DeviceEntry* EntryOf(const EntryMap& entries, const Digest& digest) {
  return entries.Find(digest);
}

// Whether a stored record of `kind` was made from the entry: the numbers are
// the entry's, and each text is the entry's text or its start cut to the
// host field's size.
bool RecordHolds(EntryKind kind, const StoredRecord& r, const DeviceEntry& e) {
  // A stored text is the text, or its start cut to the field's size (and at
  // a zero byte, where the host's text ends).
  auto holds = [](const std::string& stored, const std::string& text) {
    const std::string_view sent = std::string_view(text).substr(0, text.find('\0'));
    constexpr size_t kShortestTextField = 15;
    return sent.substr(0, stored.size()) == stored &&
           (stored.size() == sent.size() || stored.size() >= kShortestTextField);
  };
  const bool common = r.user == e.user && r.client == e.client && r.reference == e.reference &&
                      r.activity == e.activity && r.start_date == e.start_date &&
                      r.time == e.time && holds(r.desc, e.desc);
  if (kind == EntryKind::kTimer) return common;
  return common && r.kind_field == (e.is_expense ? 2 : 1) && r.end_date == e.end_date &&
         r.unbillable_time == e.unbillable_time && holds(r.extra, e.extra);
}

// Whether a record shows the numbers that place an entry (who, for whom, on
// what, on which day, and for a slip its kind), which an office edit of
// its text or its time leaves as they were.
bool Resembles(EntryKind kind, const StoredRecord& r, const DeviceEntry& e) {
  return r.user == e.user && r.client == e.client && r.reference == e.reference &&
         r.activity == e.activity && r.start_date == e.start_date &&
         (kind == EntryKind::kTimer || r.kind_field == (e.is_expense ? 2 : 1));
}

}  // namespace

// Settles the intents of one kind of the run into part.stored. Within the
// boot the run was noted in, the notes are trusted, and only the intents
// after the last note (saves that a kill may have cut off from their notes)
// are compared, in order, with the records their table gained after the
// noted saves. After a restart every intent is compared so, from the run's
// counts. An intent the current document does not hold counts as not
// stored, as this run will not store it either.
void SettleIntents(LedgerPart& part, const LedgerRun& run, EntryKind kind, bool notes_trusted,
                   const EntryMap& entries, RecordProbe& probe) {
  std::vector<const LedgerIntent*> intents;
  for (const LedgerIntent& intent : run.intents) {
    if (intent.kind == kind) intents.push_back(&intent);
  }
  size_t next = 0;  // the first intent not yet settled
  const int32_t before = kind == EntryKind::kSlip ? run.slips_before : run.timers_before;
  int32_t position = before;
  if (notes_trusted) {
    for (; next < intents.size() && intents[next]->outcome != LedgerIntent::Outcome::kUnknown;
         ++next) {
      const LedgerIntent& intent = *intents[next];
      if (intent.outcome != LedgerIntent::Outcome::kSaved) continue;
      part.stored.push_back({intent.digest, intent.position, before, kind});
      // A note without its position (the first format) stands for the next
      // record.
      position = intent.position == 0 ? position + 1 : std::max(position, intent.position);
    }
  }
  if (next == intents.size() || !probe.CanProbe(kind)) return;
  // The intents without a note (all of them, when the notes are not
  // trusted): saved in order, so compared in order with the records stored
  // after the noted ones. An intent the host refused to start leaves no
  // record, however many of them come before a saved one: each record is
  // looked up among the intents by its numbers, and the first intent from
  // `next` on that it holds is its own. Each intent is passed once.
  using Numbers = std::tuple<int32_t, int32_t, int32_t, int32_t, int32_t, int32_t>;
  std::map<Numbers, std::deque<size_t>> by_numbers;
  for (size_t j = next; j < intents.size(); ++j) {
    const DeviceEntry* e = EntryOf(entries, intents[j]->digest);
    if (e == nullptr) continue;  // not in this document: not stored
    by_numbers[{e->user, e->client, e->reference, e->activity, e->start_date, e->time}]
        .push_back(j);
  }
  const int32_t count = probe.RecordCount(kind);
  std::vector<StoredEntry> edited;
  for (int32_t p = position + 1; p <= count && next < intents.size(); ++p) {
    const std::optional<StoredRecord> r = probe.Read(kind, p);
    if (!r) continue;
    auto it = by_numbers.find({r->user, r->client, r->reference, r->activity, r->start_date,
                               r->time});
    if (it != by_numbers.end()) {
      std::deque<size_t>& candidates = it->second;
      while (!candidates.empty() && candidates.front() < next) candidates.pop_front();
      bool found = false;
      for (size_t j : candidates) {
        if (RecordHolds(kind, *r, *EntryOf(entries, intents[j]->digest))) {
          // A later save of the run: the records taken as edited before it
          // were the run's.
          part.stored.insert(part.stored.end(), edited.begin(), edited.end());
          edited.clear();
          part.stored.push_back({intents[j]->digest, p, before, kind});
          next = j + 1;
          found = true;
          break;
        }
      }
      if (found) continue;
    }
    // The next intent's record as the office may have edited it (its text,
    // its time): taken for it only when a later record holds a later intent
    // whole (else it may be the office's own, made after the run ended),
    // and kept by CheckStored only while another record of the run does.
    const DeviceEntry* expected = EntryOf(entries, intents[next]->digest);
    if (expected != nullptr && Resembles(kind, *r, *expected)) {
      edited.push_back({intents[next]->digest, p, before, kind});
      ++next;
    }
  }
}

// Keeps as stored only the entries of `kind` of the document that a record
// of the host holds, each record standing for one entry: first the record
// at the entry's position, then, for the entries that it does not hold, one
// pass over the table (the candidates of a record found by its numbers).
// A record that was in the table before the run that saved an entry began
// never holds that entry (a database put back from a copy holds an earlier
// run's identical entry there).
// Stored entries the document does not hold stay as they are. Returns
// whether anything changed.
bool CheckStored(LedgerPart& part, EntryKind kind, const EntryMap& entries, RecordProbe& probe,
                 int64_t& in_doubt) {
  if (!probe.CanProbe(kind)) return false;
  const int32_t count = probe.RecordCount(kind);
  std::unordered_set<int32_t> claimed;
  std::vector<std::pair<StoredEntry*, const DeviceEntry*>> unconfirmed;
  // Records at their entries' places that show the entries' numbers but
  // not all their values: edited by the office, or another record there
  // (a database put back from a copy, new records made since). Only the
  // records of a run whose other entries are still held whole tell the
  // first: the run's records are there.
  std::vector<std::pair<StoredEntry*, const DeviceEntry*>> edited;
  std::unordered_set<int32_t> runs_held;  // by the count before the run
  for (StoredEntry& s : part.stored) {
    if (s.kind != kind) continue;
    const DeviceEntry* entry = EntryOf(entries, s.digest);
    if (entry == nullptr) continue;
    const bool placed = s.position > s.after && s.position <= count && claimed.count(s.position) == 0;
    const std::optional<StoredRecord> r =
        placed ? probe.Read(kind, s.position) : std::optional<StoredRecord>();
    if (r && RecordHolds(kind, *r, *entry)) {
      claimed.insert(s.position);
      runs_held.insert(s.after);
    } else if (r && Resembles(kind, *r, *entry)) {
      edited.emplace_back(&s, entry);
    } else {
      unconfirmed.emplace_back(&s, entry);
    }
  }
  std::vector<StoredEntry*> doubtful;
  for (auto& e : edited) {
    if (runs_held.count(e.first->after) != 0 && claimed.insert(e.first->position).second) continue;
    doubtful.push_back(e.first);
    unconfirmed.push_back(e);
  }
  if (unconfirmed.empty()) return false;
  using Numbers = std::tuple<int32_t, int32_t, int32_t, int32_t, int32_t, int32_t>;
  std::map<Numbers, std::vector<std::pair<StoredEntry*, const DeviceEntry*>*>> by_numbers;
  int32_t first = count;
  for (auto& u : unconfirmed) {
    const DeviceEntry& e = *u.second;
    u.first->position = -1;  // not found yet
    first = std::min(first, u.first->after);
    by_numbers[{e.user, e.client, e.reference, e.activity, e.start_date, e.time}].push_back(&u);
  }
  for (int32_t p = first + 1; p <= count; ++p) {
    if (claimed.count(p) != 0) continue;
    const std::optional<StoredRecord> r = probe.Read(kind, p);
    if (!r) continue;
    auto it = by_numbers.find({r->user, r->client, r->reference, r->activity, r->start_date,
                               r->time});
    if (it == by_numbers.end()) continue;
    for (auto* u : it->second) {
      if (u->first->position < 0 && p > u->first->after && RecordHolds(kind, *r, *u->second)) {
        u->first->position = p;
        break;
      }
    }
  }
  for (const StoredEntry* s : doubtful) in_doubt += s->position < 0 ? 1 : 0;
  std::erase_if(part.stored, [](const StoredEntry& s) { return s.position < 0; });
  return true;
}

const LedgerReport* SameSynchronisation(const LedgerParts& ledger, const std::string& database_id,
                                        const Digest& document, int64_t run_started) {
  auto found = ledger.parts.find(database_id);
  if (found == ledger.parts.end()) return nullptr;
  const auto& reports = found->second.reports;
  for (auto r = reports.rbegin(); r != reports.rend(); ++r) {
    if (r->document != document) continue;
    if (!r->ended || r->moment > run_started) return &*r;
    return nullptr;  // an earlier report, of a run that ended, before this run started
  }
  return nullptr;
}

void ForgetOldReports(LedgerParts& ledger, const std::string& boot_id, int64_t now) {
  for (auto& [id, part] : ledger.parts) {
    std::erase_if(part.reports, [&](const LedgerReport& r) {
      return boot_id == "-" || r.boot_id != boot_id || r.moment < now - kReportRememberedMicros;
    });
  }
}

// Decides which planned entries are stored already, each stored entry
// standing for one entry of the document; the others are to be saved.
void SkipStored(const LedgerPart& part, const std::vector<PlannedEntry>& planned,
                const EntryMap& by_digest, LedgerDecision& decision) {
  std::unordered_map<Digest, int64_t, DigestHash> unmatched;
  for (const StoredEntry& s : part.stored) {
    if (by_digest.Find(s.digest) != nullptr) ++unmatched[s.digest];
  }
  decision.to_save.reserve(planned.size());
  for (size_t i = 0; i < planned.size(); ++i) {
    auto it = unmatched.find(planned[i].digest);
    if (it != unmatched.end() && it->second > 0) {
      --it->second;
      ++(planned[i].kind() == EntryKind::kSlip ? decision.slips_in_host : decision.timers_in_host);
    } else {
      decision.to_save.push_back(i);
    }
  }
}

// The intents of a run about to save the entries `to_save` of `planned`,
// which must stay in place until they are written.
LedgerRun Intents(const std::vector<PlannedEntry>& planned, const std::vector<size_t>& to_save,
                  RecordProbe& probe) {
  LedgerRun run;
  run.boot_id = platform::BootId();
  run.slips_before = probe.CanProbe(EntryKind::kSlip) ? probe.RecordCount(EntryKind::kSlip) : 0;
  run.timers_before = probe.CanProbe(EntryKind::kTimer) ? probe.RecordCount(EntryKind::kTimer) : 0;
  run.planned = &planned;
  run.to_save = &to_save;
  return run;
}

}  // namespace korvel::sync
