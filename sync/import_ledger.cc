#include "sync/import_ledger.h"

#include <xxhash.h>

#include <algorithm>
#include <charconv>
#include <initializer_list>
#include <tuple>
#include <cstring>
#include <string_view>

#include "platform/error.h"
#include "platform/small_files.h"

namespace korvel::sync {

namespace {

constexpr std::string_view kHeader = "korvel import ledger 1";
constexpr size_t kDigestLength = 32;

// The values of an entry in a fixed order and width, texts with their
// length in front, so that no two different entries give the same bytes.
class DigestInput {
 public:
  void Int(int64_t v) {
    for (int i = 0; i < 8; ++i) bytes_.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  }
  void Text(std::string_view text) {
    Int(static_cast<int64_t>(text.size()));
    bytes_.append(text);
  }
  const std::string& bytes() const { return bytes_; }

 private:
  std::string bytes_;
};

std::vector<std::string_view> Words(std::string_view line) {
  std::vector<std::string_view> words;
  size_t start = 0;
  while (start <= line.size()) {
    size_t end = line.find(' ', start);
    if (end == std::string_view::npos) end = line.size();
    words.push_back(line.substr(start, end - start));
    start = end + 1;
  }
  return words;
}

bool ParseNumber(std::string_view text, int64_t& value) {
  if (text.empty()) return false;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return ec == std::errc() && end == text.data() + text.size();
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

// Reads the lines of a ledger into parts. Returns an empty text when it
// parsed, else what is wrong with which line.
std::string ParseLedger(std::string_view text, std::map<std::string, LedgerPart>& parts) {
  // What stands after the last line end is a note cut short by a crash.
  const size_t complete = text.rfind('\n');
  if (complete == std::string_view::npos) {
    return text.empty() ? "it is empty" : "its first line is not complete";
  }
  text = text.substr(0, complete + 1);
  LedgerPart* part = nullptr;
  size_t intents_due = 0;
  int line_number = 0;
  size_t start = 0;
  while (start < text.size()) {
    const size_t end = text.find('\n', start);
    const std::string_view line = text.substr(start, end - start);
    start = end + 1;
    ++line_number;
    const std::string where = "line " + std::to_string(line_number);
    if (line_number == 1) {
      if (line != kHeader) return where + " is not \"" + std::string(kHeader) + "\"";
      continue;
    }
    const std::vector<std::string_view> w = Words(line);
    const std::string_view item = w[0];
    if (intents_due > 0 && item != "intent") return where + ": an intent is missing";
    int64_t number = 0;
    int64_t before_slips = 0;
    int64_t before_timers = 0;
    EntryKind kind = EntryKind::kSlip;
    Digest digest{};
    if (item == "database" && w.size() == 2 && IsWord(w[1])) {
      if (parts.count(std::string(w[1])) != 0) return where + ": database " + std::string(w[1]) + " again";
      part = &parts[std::string(w[1])];
    } else if (part == nullptr) {
      return where + ": no database line before it";
    } else if (item == "mark" && w.size() == 3 && ParseNumber(w[1], before_slips) &&
               ParseNumber(w[2], before_timers) && before_slips >= 0 && before_timers >= 0 &&
               before_slips <= INT32_MAX && before_timers <= INT32_MAX) {
      part->slips_mark = static_cast<int32_t>(before_slips);
      part->timers_mark = static_cast<int32_t>(before_timers);
    } else if (item == "stored" && w.size() == 4 && ParseKind(w[1], kind) &&
               ParseDigest(w[2], digest) && ParseNumber(w[3], number) && number > 0) {
      part->stored[{kind, digest}] += number;
    } else if (item == "run" && w.size() == 5 && !part->run && IsWord(w[1]) &&
               ParseNumber(w[2], before_slips) && ParseNumber(w[3], before_timers) &&
               ParseNumber(w[4], number) && number >= 0 && before_slips >= 0 &&
               before_timers >= 0 && before_slips <= INT32_MAX && before_timers <= INT32_MAX) {
      LedgerRun run;
      run.boot_id = std::string(w[1]);
      run.slips_before = static_cast<int32_t>(before_slips);
      run.timers_before = static_cast<int32_t>(before_timers);
      run.intents.reserve(static_cast<size_t>(std::min<int64_t>(number, 1 << 20)));
      part->run = std::move(run);
      intents_due = static_cast<size_t>(number);
    } else if (item == "intent" && w.size() == 3 && intents_due > 0 && ParseKind(w[1], kind) &&
               ParseDigest(w[2], digest)) {
      part->run->intents.push_back({kind, digest});
      --intents_due;
    } else if ((item == "saved" || item == "unsaved") && w.size() == 2 && part->run &&
               ParseNumber(w[1], number) && number >= 1 &&
               static_cast<size_t>(number) <= part->run->intents.size()) {
      LedgerIntent& intent = part->run->intents[static_cast<size_t>(number - 1)];
      intent.outcome = item == "saved" ? LedgerIntent::Outcome::kSaved
                                       : LedgerIntent::Outcome::kUnsaved;
    } else {
      return where + " does not belong in a ledger";
    }
  }
  if (intents_due > 0) return "it ends before the last run's intents";
  return std::string();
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
  const XXH128_hash_t hash = XXH3_128bits(in.bytes().data(), in.bytes().size());
  XXH128_canonical_t canonical;
  XXH128_canonicalFromHash(&canonical, hash);
  Digest digest;
  static_assert(sizeof canonical.digest == sizeof(Digest));
  std::memcpy(digest.data(), canonical.digest, digest.size());
  return digest;
}

std::string DigestText(const Digest& digest) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text(kDigestLength, '0');
  for (size_t i = 0; i < digest.size(); ++i) {
    text[2 * i] = kHex[digest[i] >> 4];
    text[2 * i + 1] = kHex[digest[i] & 0xF];
  }
  return text;
}

ImportLedger ImportLedger::Load(const std::string& path) {
  ImportLedger ledger;
  std::optional<std::string> text;
  try {
    text = platform::ReadWholeFileIfExists(path);
  } catch (const Error& e) {
    throw Error("the import ledger cannot be read (" + std::string(e.what()) +
                "); nothing was imported");
  }
  if (!text) return ledger;
  const std::string wrong = ParseLedger(*text, ledger.parts_);
  if (!wrong.empty()) {
    throw Error("the import ledger " + path + " is damaged: " + wrong +
                "; nothing was imported");
  }
  return ledger;
}

const LedgerPart* ImportLedger::FindPart(const std::string& database_id) const {
  auto it = parts_.find(database_id);
  return it == parts_.end() ? nullptr : &it->second;
}

std::string ImportLedger::Text(const std::string& last_id) const {
  std::string text;
  // One item: its words separated by blanks, then the line end.
  auto line = [&text](std::initializer_list<std::string_view> words) {
    bool first = true;
    for (std::string_view word : words) {
      if (!first) text += ' ';
      text += word;
      first = false;
    }
    text += '\n';
  };
  auto number = [](int64_t n) { return std::to_string(n); };
  auto kind = [](EntryKind k) { return std::string(1, static_cast<char>(k)); };
  line({kHeader});
  auto write_part = [&](const std::string& id, const LedgerPart& part) {
    line({"database", id});
    if (part.slips_mark != 0 || part.timers_mark != 0) {
      line({"mark", number(part.slips_mark), number(part.timers_mark)});
    }
    for (const auto& [key, times] : part.stored) {
      line({"stored", kind(key.first), DigestText(key.second), number(times)});
    }
    if (!part.run) return;
    const LedgerRun& run = *part.run;
    line({"run", run.boot_id, number(run.slips_before), number(run.timers_before),
          number(static_cast<int64_t>(run.intents.size()))});
    for (const LedgerIntent& intent : run.intents) {
      line({"intent", kind(intent.kind), DigestText(intent.digest)});
    }
    for (size_t i = 0; i < run.intents.size(); ++i) {
      const LedgerIntent::Outcome outcome = run.intents[i].outcome;
      if (outcome == LedgerIntent::Outcome::kUnknown) continue;
      line({outcome == LedgerIntent::Outcome::kSaved ? "saved" : "unsaved",
            number(static_cast<int64_t>(i + 1))});
    }
  };
  for (const auto& [id, part] : parts_) {
    if (id != last_id) write_part(id, part);
  }
  auto last = parts_.find(last_id);
  if (last != parts_.end()) write_part(last_id, last->second);
  return text;
}

namespace {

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

const DeviceEntry* EntryOf(const EntryMap& entries, const Digest& digest) {
  auto it = entries.find(digest);
  return it == entries.end() ? nullptr : it->second;
}

// Settles the intents of one kind; returns how many of them are stored.
int32_t SettleIntents(LedgerPart& part, const LedgerRun& run, EntryKind kind, bool notes_trusted,
                      const EntryMap& entries, RecordProbe& probe) {
  std::vector<const LedgerIntent*> intents;
  for (const LedgerIntent& intent : run.intents) {
    if (intent.kind == kind) intents.push_back(&intent);
  }
  int32_t stored = 0;
  auto store = [&](const LedgerIntent& intent) {
    ++part.stored[{intent.kind, intent.digest}];
    ++stored;
  };
  size_t next = 0;  // the first intent not yet settled
  int32_t position = kind == EntryKind::kSlip ? run.slips_before : run.timers_before;
  if (notes_trusted) {
    for (; next < intents.size() && intents[next]->outcome != LedgerIntent::Outcome::kUnknown;
         ++next) {
      if (intents[next]->outcome != LedgerIntent::Outcome::kSaved) continue;
      store(*intents[next]);
      ++position;
    }
  }
  if (next == intents.size() || !probe.CanProbe(kind)) return stored;
  // The intents without a note (all of them, when the notes are not
  // trusted): saved in order, so compared in order with the records stored
  // after the noted ones; an intent the host refused to start leaves no
  // record, hence the look ahead. Only the notes that a run had not yet
  // written when it ended are missing, so this is a short tail.
  const size_t end = intents.size();
  constexpr size_t kLookAhead = 64;
  const int32_t count = probe.RecordCount(kind);
  for (int32_t p = position + 1; p <= count && next < end; ++p) {
    const StoredRecord record = probe.Read(kind, p);
    for (size_t j = next; j < end && j <= next + kLookAhead; ++j) {
      const DeviceEntry* entry = EntryOf(entries, intents[j]->digest);
      if (entry != nullptr && RecordHolds(kind, record, *entry)) {
        store(*intents[j]);
        next = j + 1;
        break;
      }
    }
  }
  return stored;
}

// Keeps as stored only the entries of `kind` of the document that one of
// the table's records holds (each record standing for one entry); stored
// entries the document does not hold stay as they are. One pass over the
// table, the candidates of a record found by its numbers.
void VerifyStored(LedgerPart& part, EntryKind kind, const EntryMap& entries, RecordProbe& probe) {
  using Numbers = std::tuple<int32_t, int32_t, int32_t, int32_t, int32_t, int32_t>;
  struct Wanted {
    const DeviceEntry* entry;
    int64_t* times;  // the stored count, to become the count found
    int64_t unfound;
  };
  std::vector<Wanted> wanted;
  for (auto& [key, times] : part.stored) {
    if (key.first != kind) continue;
    if (const DeviceEntry* entry = EntryOf(entries, key.second)) {
      wanted.push_back({entry, &times, times});
    }
  }
  if (wanted.empty()) return;
  std::map<Numbers, std::vector<Wanted*>> by_numbers;
  for (Wanted& w : wanted) {
    const DeviceEntry& e = *w.entry;
    by_numbers[{e.user, e.client, e.reference, e.activity, e.start_date, e.time}].push_back(&w);
  }
  const int32_t count = probe.RecordCount(kind);
  for (int32_t p = 1; p <= count; ++p) {
    const StoredRecord r = probe.Read(kind, p);
    auto it = by_numbers.find({r.user, r.client, r.reference, r.activity, r.start_date, r.time});
    if (it == by_numbers.end()) continue;
    for (Wanted* w : it->second) {
      if (w->unfound > 0 && RecordHolds(kind, r, *w->entry)) {
        --w->unfound;
        break;
      }
    }
  }
  for (Wanted& w : wanted) *w.times -= w.unfound;
  std::erase_if(part.stored, [](const auto& item) { return item.second <= 0; });
}

}  // namespace

void SettleRun(LedgerPart& part, const std::string& boot_id, const EntryMap& entries,
               RecordProbe& probe) {
  if (part.run) {
    const LedgerRun run = std::move(*part.run);
    part.run.reset();
    const bool notes_trusted = run.boot_id != "-" && run.boot_id == boot_id;
    const int32_t slips = SettleIntents(part, run, EntryKind::kSlip, notes_trusted, entries, probe);
    const int32_t timers =
        SettleIntents(part, run, EntryKind::kTimer, notes_trusted, entries, probe);
    part.slips_mark = std::max(part.slips_mark, run.slips_before + slips);
    part.timers_mark = std::max(part.timers_mark, run.timers_before + timers);
  }
  for (EntryKind kind : {EntryKind::kSlip, EntryKind::kTimer}) {
    int32_t& mark = kind == EntryKind::kSlip ? part.slips_mark : part.timers_mark;
    if (!probe.CanProbe(kind)) continue;
    const int32_t count = probe.RecordCount(kind);
    if (count >= mark) continue;
    VerifyStored(part, kind, entries, probe);
    mark = count;
  }
}

}  // namespace korvel::sync
