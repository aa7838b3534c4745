#include "sync/import_ledger.h"

#include <xxhash.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <string_view>
#include <tuple>
#include <unordered_set>
#include <utility>

#include "platform/clock.h"
#include "platform/error.h"

namespace korvel::sync {

// ---- what a ledger holds

// An entry stored by an earlier run, and where its record is (0: not known).
struct StoredEntry {
  Digest digest;
  int32_t position;
  EntryKind kind;
};

// An entry a run was about to store, and what its note says.
struct LedgerIntent {
  Digest digest;
  int32_t position = 0;  // of the saved record, when the note gives it
  EntryKind kind;
  enum class Outcome : char { kUnknown, kSaved, kUnsaved } outcome = Outcome::kUnknown;
};

// The intents of the last import run on a database.
struct LedgerRun {
  std::string boot_id;  // "-" when the machine's boot id could not be read
  int32_t slips_before = 0;
  int32_t timers_before = 0;
  std::vector<LedgerIntent> intents;
  // This run's own intents, none saved yet: the entries to_save of planned,
  // written from there rather than copied (a copy is 24 bytes an entry).
  // Set only while BeginRun writes them.
  const std::vector<PlannedEntry>* planned = nullptr;
  const std::vector<size_t>* to_save = nullptr;

  size_t IntentCount() const { return to_save != nullptr ? to_save->size() : intents.size(); }
};

// A document reported with "Success".
struct LedgerReport {
  Digest document;
  int64_t moment;
  int32_t slips;
  int32_t timers;
};

struct LedgerPart {
  std::vector<StoredEntry> stored;
  std::vector<LedgerReport> reports;
  std::optional<LedgerRun> run;
  bool empty() const { return stored.empty() && reports.empty() && !run; }
};

struct LedgerParts {
  std::map<std::string, LedgerPart> parts;

  int64_t Entries() const {
    int64_t n = 0;
    for (const auto& [id, part] : parts) {
      n += static_cast<int64_t>(part.stored.size());
      if (part.run) n += static_cast<int64_t>(part.run->IntentCount());
    }
    return n;
  }
};

namespace {

constexpr std::string_view kHeaderV1 = "korvel import ledger 1";
constexpr std::string_view kHeader = "korvel import ledger 2";
constexpr size_t kDigestLength = 32;
constexpr size_t kLongestLine = 4096;

// ---- digests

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

// ---- the text format

// The digest's 32 hexadecimal digits, appended to text.
void AppendDigestText(std::string& text, const Digest& digest) {
  static constexpr char kHex[] = "0123456789abcdef";
  static_assert(kDigestLength == 2 * sizeof(Digest));
  char digits[kDigestLength];
  for (size_t i = 0; i < digest.size(); ++i) {
    digits[2 * i] = kHex[digest[i] >> 4];
    digits[2 * i + 1] = kHex[digest[i] & 0xF];
  }
  text.append(digits, sizeof digits);
}

bool ParseNumber(std::string_view text, int64_t& value) {
  if (text.empty()) return false;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return ec == std::errc() && end == text.data() + text.size();
}

// A count or position: 0 to INT32_MAX.
bool ParseCount(std::string_view text, int32_t& value) {
  int64_t v = 0;
  if (!ParseNumber(text, v) || v < 0 || v > INT32_MAX) return false;
  value = static_cast<int32_t>(v);
  return true;
}

bool ParseKind(std::string_view text, EntryKind& kind) {
  if (text == "S") kind = EntryKind::kSlip;
  else if (text == "T") kind = EntryKind::kTimer;
  else return false;
  return true;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

bool ParseDigest(std::string_view text, Digest& digest) {
  if (text.size() != kDigestLength) return false;
  for (size_t i = 0; i < digest.size(); ++i) {
    const int high = HexValue(text[2 * i]);
    const int low = HexValue(text[2 * i + 1]);
    if (high < 0 || low < 0) return false;
    digest[i] = static_cast<uint8_t>(high << 4 | low);
  }
  return true;
}

bool IsWord(std::string_view text) {
  return !text.empty() && text.find_first_of(" \r\n") == std::string_view::npos;
}

// Reads a ledger line by line into parts, in memory that grows with the
// entries it keeps, not with the text.
class LedgerParser {
 public:
  explicit LedgerParser(LedgerParts& out) : out_(out) {}

  // Takes the next piece of the file; false once something is wrong.
  bool Feed(std::string_view piece) {
    while (!piece.empty() && wrong_.empty()) {
      const size_t end = piece.find('\n');
      if (end == std::string_view::npos) {
        carry_.append(piece);
        if (carry_.size() > kLongestLine) Fail(" is too long");
        break;
      }
      std::string_view line = piece.substr(0, end);
      piece.remove_prefix(end + 1);
      if (!carry_.empty()) {
        carry_.append(line);
        line = carry_;
      }
      if (line.size() > kLongestLine) {
        Fail(" is too long");
      } else {
        Line(line);
      }
      carry_.clear();
    }
    return wrong_.empty();
  }

  // What is wrong with the ledger, or empty text when it parsed. What stands
  // after the last line end is a note cut short by a crash.
  std::string Finish() {
    if (!wrong_.empty()) return wrong_;
    if (line_number_ == 0) return carry_.empty() ? "it is empty" : "its first line is not complete";
    if (intents_due_ > 0) return "it ends before the last run's intents";
    return std::string();
  }
  bool too_many() const { return too_many_; }

 private:
  void Fail(const std::string& what) {
    wrong_ = "line " + std::to_string(line_number_ + 1) + what;
  }

  void Line(std::string_view line) {
    ++line_number_;
    if (line_number_ == 1) {
      if (line == kHeader) version_ = 2;
      else if (line == kHeaderV1) version_ = 1;
      else wrong_ = "line 1 is not \"" + std::string(kHeader) + "\"";
      return;
    }
    // The words of the line; one more than any item has stands for "too many".
    std::string_view w[6];
    size_t words = 0;
    for (size_t start = 0;;) {
      size_t end = line.find(' ', start);
      if (end == std::string_view::npos) end = line.size();
      if (words == std::size(w)) {
        ++words;
        break;
      }
      w[words++] = line.substr(start, end - start);
      if (end == line.size()) break;
      start = end + 1;
    }
    if (!Item(w, words)) {
      wrong_ = "line " + std::to_string(line_number_) +
               (wrong_.empty() ? " does not belong in a ledger" : wrong_);
    }
  }

  bool Count(int64_t more) {
    entries_ += more;
    if (entries_ <= kLedgerMaxEntries) return true;
    too_many_ = true;
    wrong_ = ": more than " + std::to_string(kLedgerMaxEntries) + " entries";
    return false;
  }

  bool Item(const std::string_view* w, size_t n) {
    const std::string_view item = w[0];
    if (intents_due_ > 0 && item != "intent") {
      wrong_ = ": an intent is missing";
      return false;
    }
    if (item == "database" && n == 2 && IsWord(w[1])) {
      auto [it, added] = out_.parts.try_emplace(std::string(w[1]));
      if (!added) wrong_ = ": database " + std::string(w[1]) + " again";
      part_ = &it->second;
      return added;
    }
    if (part_ == nullptr) {
      wrong_ = ": no database line before it";
      return false;
    }
    EntryKind kind = EntryKind::kSlip;
    Digest digest{};
    int64_t number = 0;
    int32_t a = 0;
    int32_t b = 0;
    if (item == "stored" && n == 4 && ParseKind(w[1], kind) && ParseDigest(w[2], digest)) {
      if (version_ == 2) {
        if (!ParseCount(w[3], a) || !Count(1)) return false;
        part_->stored.push_back({digest, a, kind});
        return true;
      }
      if (!ParseNumber(w[3], number) || number <= 0 || !Count(number)) return false;
      part_->stored.insert(part_->stored.end(), static_cast<size_t>(number), {digest, 0, kind});
      return true;
    }
    if (item == "mark" && version_ == 1 && n == 3) {
      return ParseCount(w[1], a) && ParseCount(w[2], b);  // no longer needed
    }
    if (item == "reported" && version_ == 2 && n == 5 && ParseDigest(w[1], digest) &&
        ParseNumber(w[2], number) && ParseCount(w[3], a) && ParseCount(w[4], b)) {
      part_->reports.push_back({digest, number, a, b});
      return true;
    }
    if (item == "run" && n == 5 && !part_->run && IsWord(w[1]) && ParseCount(w[2], a) &&
        ParseCount(w[3], b) && ParseNumber(w[4], number) && number >= 0) {
      if (!Count(number)) return false;
      part_->run = LedgerRun{std::string(w[1]), a, b, {}};
      part_->run->intents.reserve(static_cast<size_t>(number));
      intents_due_ = static_cast<size_t>(number);
      return true;
    }
    if (item == "intent" && n == 3 && intents_due_ > 0 && ParseKind(w[1], kind) &&
        ParseDigest(w[2], digest)) {
      part_->run->intents.push_back({digest, 0, kind});
      --intents_due_;
      return true;
    }
    if ((item == "saved" && (n == 2 || n == 3)) || (item == "unsaved" && n == 2)) {
      if (!part_->run || !ParseNumber(w[1], number) || number < 1 ||
          static_cast<size_t>(number) > part_->run->intents.size()) {
        return false;
      }
      LedgerIntent& intent = part_->run->intents[static_cast<size_t>(number - 1)];
      if (item == "unsaved") {
        intent.outcome = LedgerIntent::Outcome::kUnsaved;
        return true;
      }
      if (n == 3 && !ParseCount(w[2], intent.position)) return false;
      intent.outcome = LedgerIntent::Outcome::kSaved;
      return true;
    }
    return false;
  }

  LedgerParts& out_;
  LedgerPart* part_ = nullptr;
  std::string carry_;
  std::string wrong_;
  int version_ = 0;
  int64_t line_number_ = 0;
  int64_t entries_ = 0;
  size_t intents_due_ = 0;
  bool too_many_ = false;
};

// The ledger at path; empty when no file is there. Throws korvel::Error
// naming the file when it cannot be read or is not a ledger: skipping it
// could store entries twice.
LedgerParts LoadParts(const std::string& path) {
  LedgerParts parts;
  LedgerParser parser(parts);
  bool exists = false;
  try {
    exists = platform::ReadFileInPieces(
        path, [&](std::string_view piece) { return parser.Feed(piece); }, kLedgerKept);
  } catch (const Error& e) {
    throw Error("the import ledger cannot be read (" + std::string(e.what()) +
                "); nothing was imported");
  }
  if (!exists) return parts;
  const std::string wrong = parser.Finish();
  if (parser.too_many()) {
    throw Error("the import ledger " + path + " holds more than " +
                std::to_string(kLedgerMaxEntries) +
                " entries; nothing was imported. A run that reports \"Success\" for a database "
                "removes its entries: synchronise each device listed in it once, or remove the "
                "file (entries that no run has reported may then be stored twice)");
  }
  if (!wrong.empty()) {
    throw Error("the import ledger " + path + " is damaged: " + wrong + "; nothing was imported");
  }
  return parts;
}

// Writes the ledger's text into out, the part of `last_id` (if there) at
// the end, where the notes of its run are appended.
void WriteText(const LedgerParts& ledger, const std::string& last_id,
               platform::AtomicFileWriter& out) {
  std::string& text = out.buffer();
  auto word = [&text](std::string_view w) {
    text += ' ';
    text += w;
  };
  auto number = [&](int64_t n) { word(std::to_string(n)); };
  auto kind = [&](EntryKind k) { word(std::string_view(reinterpret_cast<const char*>(&k), 1)); };
  auto digest_word = [&text](const Digest& d) {
    text += ' ';
    AppendDigestText(text, d);
  };
  auto end_line = [&] {
    text += '\n';
    out.MaybeFlush();
  };
  text += kHeader;
  end_line();
  auto write_part = [&](const std::string& id, const LedgerPart& part) {
    text += "database";
    word(id);
    end_line();
    for (const StoredEntry& s : part.stored) {
      text += "stored";
      kind(s.kind);
      digest_word(s.digest);
      number(s.position);
      end_line();
    }
    for (const LedgerReport& r : part.reports) {
      text += "reported";
      digest_word(r.document);
      number(r.moment);
      number(r.slips);
      number(r.timers);
      end_line();
    }
    if (!part.run) return;
    const LedgerRun& run = *part.run;
    text += "run";
    word(run.boot_id);
    number(run.slips_before);
    number(run.timers_before);
    number(static_cast<int64_t>(run.IntentCount()));
    end_line();
    auto intent_line = [&](EntryKind k, const Digest& digest) {
      text += "intent";
      kind(k);
      digest_word(digest);
      end_line();
    };
    if (run.to_save != nullptr) {
      for (size_t i : *run.to_save) {
        const PlannedEntry& p = (*run.planned)[i];
        intent_line(p.kind(), p.digest);
      }
    }
    for (const LedgerIntent& intent : run.intents) intent_line(intent.kind, intent.digest);
    for (size_t i = 0; i < run.intents.size(); ++i) {
      const LedgerIntent& intent = run.intents[i];
      if (intent.outcome == LedgerIntent::Outcome::kUnknown) continue;
      const bool saved = intent.outcome == LedgerIntent::Outcome::kSaved;
      text += saved ? "saved" : "unsaved";
      number(static_cast<int64_t>(i + 1));
      if (saved) number(intent.position);
      end_line();
    }
  };
  for (const auto& [id, part] : ledger.parts) {
    if (id != last_id) write_part(id, part);
  }
  auto last = ledger.parts.find(last_id);
  if (last != ledger.parts.end()) write_part(last_id, last->second);
}

// ---- the ledger against the host

// The document's entries by digest, the first of equal ones: sorted pairs,
// a third of the memory of a hash map for the same lookups.
class EntryMap {
 public:
  EntryMap() = default;
  explicit EntryMap(const std::vector<PlannedEntry>& planned) {
    pairs_.reserve(planned.size());
    for (const PlannedEntry& p : planned) pairs_.emplace_back(p.digest, p.entry);
    std::stable_sort(pairs_.begin(), pairs_.end(),
                     [](const Pair& a, const Pair& b) { return a.first < b.first; });
  }

  const DeviceEntry* Find(const Digest& digest) const {
    auto it = std::lower_bound(pairs_.begin(), pairs_.end(), digest,
                               [](const Pair& p, const Digest& d) { return p.first < d; });
    return it != pairs_.end() && it->first == digest ? it->second : nullptr;
  }

 private:
  using Pair = std::pair<Digest, const DeviceEntry*>;
  std::vector<Pair> pairs_;
};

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
  int32_t position = kind == EntryKind::kSlip ? run.slips_before : run.timers_before;
  if (notes_trusted) {
    for (; next < intents.size() && intents[next]->outcome != LedgerIntent::Outcome::kUnknown;
         ++next) {
      const LedgerIntent& intent = *intents[next];
      if (intent.outcome != LedgerIntent::Outcome::kSaved) continue;
      part.stored.push_back({intent.digest, intent.position, kind});
      // A note without its position (the first format) stands for the next
      // record.
      position = intent.position == 0 ? position + 1 : std::max(position, intent.position);
    }
  }
  if (next == intents.size() || !probe.CanProbe(kind)) return;
  // The intents without a note (all of them, when the notes are not
  // trusted): saved in order, so compared in order with the records stored
  // after the noted ones; an intent the host refused to start leaves no
  // record, hence the look ahead. Only the notes that a run had not yet
  // written when it ended are missing, so this is a short tail.
  constexpr size_t kLookAhead = 64;
  const int32_t count = probe.RecordCount(kind);
  for (int32_t p = position + 1; p <= count && next < intents.size(); ++p) {
    const StoredRecord record = probe.Read(kind, p);
    for (size_t j = next; j < intents.size() && j <= next + kLookAhead; ++j) {
      const DeviceEntry* entry = EntryOf(entries, intents[j]->digest);
      if (entry != nullptr && RecordHolds(kind, record, *entry)) {
        part.stored.push_back({intents[j]->digest, p, kind});
        next = j + 1;
        break;
      }
    }
  }
}

// Keeps as stored only the entries of `kind` of the document that a record
// of the host holds, each record standing for one entry: first the record
// at the entry's position, then, for the entries that it does not hold, one
// pass over the table (the candidates of a record found by its numbers).
// Stored entries the document does not hold stay as they are. Returns
// whether anything changed.
bool CheckStored(LedgerPart& part, EntryKind kind, const EntryMap& entries, RecordProbe& probe) {
  if (!probe.CanProbe(kind)) return false;
  const int32_t count = probe.RecordCount(kind);
  std::unordered_set<int32_t> claimed;
  std::vector<std::pair<StoredEntry*, const DeviceEntry*>> unconfirmed;
  for (StoredEntry& s : part.stored) {
    if (s.kind != kind) continue;
    const DeviceEntry* entry = EntryOf(entries, s.digest);
    if (entry == nullptr) continue;
    if (s.position >= 1 && s.position <= count && claimed.count(s.position) == 0 &&
        RecordHolds(kind, probe.Read(kind, s.position), *entry)) {
      claimed.insert(s.position);
    } else {
      unconfirmed.emplace_back(&s, entry);
    }
  }
  if (unconfirmed.empty()) return false;
  using Numbers = std::tuple<int32_t, int32_t, int32_t, int32_t, int32_t, int32_t>;
  std::map<Numbers, std::vector<std::pair<StoredEntry*, const DeviceEntry*>*>> by_numbers;
  for (auto& u : unconfirmed) {
    const DeviceEntry& e = *u.second;
    u.first->position = -1;  // not found yet
    by_numbers[{e.user, e.client, e.reference, e.activity, e.start_date, e.time}].push_back(&u);
  }
  for (int32_t p = 1; p <= count; ++p) {
    if (claimed.count(p) != 0) continue;
    const StoredRecord r = probe.Read(kind, p);
    auto it = by_numbers.find({r.user, r.client, r.reference, r.activity, r.start_date, r.time});
    if (it == by_numbers.end()) continue;
    for (auto* u : it->second) {
      if (u->first->position < 0 && RecordHolds(kind, r, *u->second)) {
        u->first->position = p;
        break;
      }
    }
  }
  std::erase_if(part.stored, [](const StoredEntry& s) { return s.position < 0; });
  return true;
}

// A report of "Success" of the document for the database made after
// `run_started`, or nullptr.
const LedgerReport* FindReport(const LedgerParts& ledger, const std::string& database_id,
                               const Digest& document, int64_t run_started) {
  auto found = ledger.parts.find(database_id);
  if (found == ledger.parts.end()) return nullptr;
  for (const LedgerReport& r : found->second.reports) {
    if (r.document == document && r.moment > run_started) return &r;
  }
  return nullptr;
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

}  // namespace

// ---- digests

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

namespace {

// The digest over the digests of `items` (`digest_of` gives each), in order.
template <typename Items, typename DigestOf>
Digest DigestOfAll(const Items& items, DigestOf digest_of) {
  DigestInput in;
  in.Int(static_cast<int64_t>(items.size()));
  for (const auto& item : items) in.Raw(digest_of(item));
  return in.Hash();
}

}  // namespace

Digest DocumentDigest(const std::vector<Digest>& entry_digests) {
  return DigestOfAll(entry_digests, [](const Digest& d) -> const Digest& { return d; });
}

std::string DigestText(const Digest& digest) {
  std::string text;
  AppendDigestText(text, digest);
  return text;
}

// ---- one run's use of the ledger

// The notes of the saves, appended to the ledger a few hundred at a time:
// a system call for every save would cost as much as a good part of the
// save itself. Notes that a run ends without writing are found again by
// the next run's comparison of its intents with the records.
class ImportLedger::Notes {
 public:
  explicit Notes(const std::string& path) : file_(path, kLedgerKept) {}
  ~Notes() {
    try {
      Flush();
    } catch (const Error&) {
      // The error that ended the import is the one to report; the notes
      // that are missing are made up for by the next run's comparison.
    }
  }

  void Add(std::string_view outcome, size_t intent_number, int32_t position) {
    char number[24];  // an unsigned of 64 bits has at most 20 digits
    pending_.append(outcome);
    pending_ += ' ';
    pending_.append(number, std::to_chars(number, std::end(number), intent_number).ptr);
    if (position > 0) {
      pending_ += ' ';
      pending_.append(number, std::to_chars(number, std::end(number), position).ptr);
    }
    pending_ += '\n';
    if (pending_.size() >= kBatch) Flush();
  }
  // What fails to be written is not tried again.
  void Flush() {
    if (pending_.empty()) return;
    std::string out;
    out.swap(pending_);
    file_.Append(out);
    out.clear();
    pending_.swap(out);  // the room, for the next notes
  }

 private:
  static constexpr size_t kBatch = 4096;
  platform::AppendFile file_;
  std::string pending_;
};

ImportLedger::ImportLedger(const ExchangeFiles& exchange, std::chrono::milliseconds lock_wait)
    : path_(exchange.Ledger()), lock_path_(exchange.LedgerLock()), lock_wait_(lock_wait) {}
ImportLedger::~ImportLedger() = default;
ImportLedger::ImportLedger(ImportLedger&&) noexcept = default;
ImportLedger& ImportLedger::operator=(ImportLedger&&) noexcept = default;

LedgerDecision ImportLedger::BeginRun(const std::string& database_id, int64_t run_started,
                                      const std::vector<PlannedEntry>& planned,
                                      RecordProbe& probe) {
  database_id_ = database_id;
  document_ = DigestOfAll(planned, [](const PlannedEntry& p) -> const Digest& { return p.digest; });
  has_entries_ = !planned.empty();

  lock_ = platform::FileLock::Take(lock_path_, platform::FileLock::Mode::kExclusive,
                                   lock_wait_, "the import ledger lock");
  parts_ = std::make_unique<LedgerParts>(LoadParts(path_));
  const int64_t now = platform::WallClockMicros();
  for (auto& [id, part] : parts_->parts) {
    std::erase_if(part.reports,
                  [now](const LedgerReport& r) { return r.moment < now - kReportRememberedMicros; });
  }

  LedgerDecision decision;
  if (const LedgerReport* r = FindReport(*parts_, database_id, document_, run_started)) {
    // The same synchronisation, reported after this run started.
    reported_already_ = true;
    decision.reported_already = true;
    decision.slips_in_host = r->slips;
    decision.timers_in_host = r->timers;
    return decision;
  }

  LedgerPart& part = parts_->parts[database_id];
  // The entries by digest, only when there is something to compare them
  // with: what earlier runs stored or meant to store in the database.
  EntryMap by_digest;
  if (part.run || !part.stored.empty()) by_digest = EntryMap(planned);
  bool changed = part.run.has_value();
  if (part.run) {
    const LedgerRun run = std::move(*part.run);
    part.run.reset();
    const bool notes_trusted = run.boot_id != "-" && run.boot_id == platform::BootId();
    SettleIntents(part, run, EntryKind::kSlip, notes_trusted, by_digest, probe);
    SettleIntents(part, run, EntryKind::kTimer, notes_trusted, by_digest, probe);
  }
  for (EntryKind kind : {EntryKind::kSlip, EntryKind::kTimer}) {
    changed = CheckStored(part, kind, by_digest, probe) || changed;
  }

  SkipStored(part, planned, by_digest, decision);
  if (!decision.to_save.empty()) {
    part.run = Intents(planned, decision.to_save, probe);
    changed = true;
  }
  if (part.empty()) parts_->parts.erase(database_id);
  if (changed) Write(database_id);
  if (!decision.to_save.empty()) {
    // Written: from here on the run only marks that the part has one (a
    // report of success drops it whole).
    part.run->planned = nullptr;
    part.run->to_save = nullptr;
    notes_ = std::make_unique<Notes>(path_);
  }
  return decision;
}

void ImportLedger::Write(const std::string& last_id) {
  if (parts_->parts.empty()) {
    platform::DeleteFile(path_);
    return;
  }
  if (parts_->Entries() > kLedgerMaxEntries) {
    throw Error("the import would leave more than " + std::to_string(kLedgerMaxEntries) +
                " entries in the import ledger " + path_ +
                "; nothing was imported. Send the device's entries in smaller documents");
  }
  platform::AtomicFileWriter out(path_, platform::WriteTarget::kOwnFile);
  WriteText(*parts_, last_id, out);
  out.Commit(platform::Durability::kSynced);
}

void ImportLedger::NoteSaved(size_t n, int32_t position) {
  if (notes_) notes_->Add("saved", n + 1, position);
}

void ImportLedger::NoteUnsaved(size_t n) {
  if (notes_) notes_->Add("unsaved", n + 1, 0);
}

void ImportLedger::FlushNotes() {
  if (notes_) notes_->Flush();
}

void ImportLedger::DropPartForSuccess(int32_t slips, int32_t timers,
                                      std::optional<platform::AtomicFileWriter>& writer,
                                      std::string& remove) {
  if (!parts_ || reported_already_) return;
  // The notes belong to the part that goes: they need not reach the file.
  notes_.reset();
  auto found = parts_->parts.find(database_id_);
  if (!has_entries_ && (found == parts_->parts.end() ||
                        (found->second.stored.empty() && !found->second.run))) {
    return;
  }
  LedgerPart& part = parts_->parts[database_id_];
  part.stored.clear();
  part.run.reset();
  if (has_entries_) {
    part.reports.push_back({document_, platform::WallClockMicros(), slips, timers});
  }
  if (part.empty()) parts_->parts.erase(database_id_);
  if (parts_->parts.empty()) {
    remove = path_;
    return;
  }
  writer.emplace(path_, platform::WriteTarget::kOwnFile);
  WriteText(*parts_, std::string(), *writer);
}

std::string ImportLedger::TextProblem(std::string_view text) {
  LedgerParts parts;
  LedgerParser parser(parts);
  parser.Feed(text);
  return parser.Finish();
}

int64_t ImportLedger::StoredEntries(const std::string& path, const std::string& database_id) {
  const LedgerParts ledger = LoadParts(path);
  auto found = ledger.parts.find(database_id);
  if (found == ledger.parts.end()) return 0;
  const LedgerPart& part = found->second;
  int64_t n = static_cast<int64_t>(part.stored.size());
  if (part.run) {
    for (const LedgerIntent& intent : part.run->intents) {
      if (intent.outcome == LedgerIntent::Outcome::kSaved) ++n;
    }
  }
  return n;
}

}  // namespace korvel::sync
