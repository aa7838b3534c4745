/*
 * Reads and writes the text of the import ledger. LedgerParser takes the file in pieces, splits
 * them into lines and checks the header, which sets the format version (1, 2 or 3). Each later
 * line fills the LedgerPart of the database named by the last database line. LoadLedger feeds a
 * file through the parser and turns its verdict into an Error, and LedgerTextProblem does the same
 * for a string. WriteLedgerText always writes the third format, with digests as lowercase
 * hexadecimal that ParseDigest reads back.
 */
#include "sync/ledger_format.h"

#include <charconv>
#include <cstring>
#include <iterator>
#include <string_view>

#include "platform/error.h"

namespace korvel::sync {

namespace {

// WriteLedgerText writes only kHeader. The two older headers are still read; they set version_ to
// 1 or 2, which changes the shape of stored and reported lines.
constexpr std::string_view kHeaderV1 = "korvel import ledger 1";
constexpr std::string_view kHeaderV2 = "korvel import ledger 2";
constexpr std::string_view kHeader = "korvel import ledger 3";
constexpr size_t kDigestLength = 32;
// Bounds carry_, so a line with no end cannot grow memory without limit.
constexpr size_t kLongestLine = 4096;

// The whole text must be the number: "12x", " 12" and "" fail. from_chars takes a leading '-', so
// "-5" gives -5, and callers check the range themselves.
bool ParseNumber(std::string_view text, int64_t& value) {
  if (text.empty()) return false;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return ec == std::errc() && end == text.data() + text.size();
}

// A count or position: 0 to INT32_MAX.
bool ParseCount(std::string_view text, int32_t& value) {
  int64_t v = 0;
  // For example, "2147483648" fails here although ParseNumber accepts it.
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

// Only lowercase digits are accepted, matching what AppendDigestText writes; 'A' gives -1.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

bool ParseDigest(std::string_view text, Digest& digest) {
  if (text.size() != kDigestLength) return false;
  // The size check above keeps indices 2*i+1 within the 32 digits.
  for (size_t i = 0; i < digest.size(); ++i) {
    const int high = HexValue(text[2 * i]);
    const int low = HexValue(text[2 * i + 1]);
    if (high < 0 || low < 0) return false;
    // For example, "a3" gives 10 << 4 | 3 = 163.
    digest[i] = static_cast<uint8_t>(high << 4 | low);
  }
  return true;
}

bool IsWord(std::string_view text) {
  // Rejects the empty words that doubled or trailing spaces leave, and a CR left by CRLF line
  // ends.
  return !text.empty() && text.find_first_of(" \r\n") == std::string_view::npos;
}
// Reads a ledger line by line into parts, in memory that grows with the
// entries it keeps, not with the text.
class LedgerParser {
 public:
  // out must outlive the parser; entries are added to it as lines are read.
  explicit LedgerParser(LedgerParts& out) : out_(out) {}

  // Takes the next piece of the file; false once something is wrong.
  bool Feed(std::string_view piece) {
    // After the first error, the rest of the piece and any later pieces are ignored.
    while (!piece.empty() && wrong_.empty()) {
      const size_t end = piece.find('\n');
      // No line end in this piece: its text waits in carry_ for the next piece.
      if (end == std::string_view::npos) {
        carry_.append(piece);
        if (carry_.size() > kLongestLine) Fail(" is too long");
        break;
      }
      std::string_view line = piece.substr(0, end);
      piece.remove_prefix(end + 1);
      // The line began in an earlier piece. line now views carry_, which is cleared only after
      // Line has used it.
      if (!carry_.empty()) {
        carry_.append(line);
        line = carry_;
      }
      // The length is checked after joining, so a line split across pieces is measured whole.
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
    // line_number_ counts only complete lines, so zero means no line end was ever seen.
    if (line_number_ == 0) return carry_.empty() ? "it is empty" : "its first line is not complete";
    // A run line announced more intents than followed it.
    if (intents_due_ > 0) return "it ends before the last run's intents";
    return std::string();
  }
  // Lets LoadLedger replace the bare error with its own advice when the entry limit was passed.
  bool too_many() const { return too_many_; }

 private:
  void Fail(const std::string& what) {
    // line_number_ + 1 because Fail runs before Line counts the offending line.
    wrong_ = "line " + std::to_string(line_number_ + 1) + what;
  }

  void Line(std::string_view line) {
    ++line_number_;
    // The header must match exactly; a trailing CR or space rejects it.
    if (line_number_ == 1) {
      if (line == kHeader) version_ = 3;
      else if (line == kHeaderV2) version_ = 2;
      else if (line == kHeaderV1) version_ = 1;
      else wrong_ = "line 1 is not \"" + std::string(kHeader) + "\"";
      return;
    }
    // The words of the line; one more than any item has stands for "too many".
    std::string_view w[6];
    size_t words = 0;
    // Splits on each single space, so "a  b" yields an empty middle word. A line with seven words
    // leaves words at 7, which no item accepts.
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
    // Item may set wrong_ to a suffix starting with ": "; the line number is put in front of it
    // here.
    if (!Item(w, words)) {
      wrong_ = "line " + std::to_string(line_number_) +
               (wrong_.empty() ? " does not belong in a ledger" : wrong_);
    }
  }

  // Counts stored entries and announced intents together. A first-format stored line can add many
  // at once.
  bool Count(int64_t more) {
    entries_ += more;
    if (entries_ <= kLedgerMaxEntries) return true;
    too_many_ = true;
    wrong_ = ": more than " + std::to_string(kLedgerMaxEntries) + " entries";
    return false;
  }

  bool Item(const std::string_view* w, size_t n) {
    const std::string_view item = w[0];
    // After "run ... N", the next N lines must all be intent lines.
    if (intents_due_ > 0 && item != "intent") {
      wrong_ = ": an intent is missing";
      return false;
    }
    // On a duplicate, part_ still moves, but false stops parsing.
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
    // Stored lines are: kind, digest, then position and after in format 3, position in format 2,
    // or a repeat count in format 1.
    if (item == "stored" && n == (version_ == 3 ? 5 : 4) && ParseKind(w[1], kind) &&
        ParseDigest(w[2], digest)) {
      if (version_ >= 2) {
        int32_t after = 0;
        if (!ParseCount(w[3], a) || (version_ == 3 && !ParseCount(w[4], after)) || !Count(1)) {
          return false;
        }
        part_->stored.push_back({digest, a, after, kind});
        return true;
      }
      // For example, "stored S <digest> 3" in format 1 adds three entries with position and after
      // 0.
      if (!ParseNumber(w[3], number) || number <= 0 || !Count(number)) return false;
      part_->stored.insert(part_->stored.end(), static_cast<size_t>(number), {digest, 0, 0, kind});
      return true;
    }
    if (item == "mark" && version_ == 1 && n == 3) {
      // Only checked for form; nothing is kept.
      return ParseCount(w[1], a) && ParseCount(w[2], b);  // no longer needed
    }
    // A report of the second format took its moment from the wall clock,
    // which orders nothing: it is left out, as one of another boot.
    if (item == "reported" && version_ == 2 && n == 5 && ParseDigest(w[1], digest) &&
        ParseNumber(w[2], number) && ParseCount(w[3], a) && ParseCount(w[4], b)) {
      return true;
    }
    // Fields in order: document digest, boot id, moment, slips, timers.
    if (item == "reported" && version_ == 3 && n == 6 && ParseDigest(w[1], digest) &&
        IsWord(w[2]) && ParseNumber(w[3], number) && ParseCount(w[4], a) &&
        ParseCount(w[5], b)) {
      part_->reports.push_back({digest, std::string(w[2]), number, a, b});
      return true;
    }
    // The end of the run of a report: the database's part may stand
    // anywhere before it, the mark being appended after another part.
    if (item == "ended" && version_ == 3 && n == 3 && IsWord(w[1]) && ParseDigest(w[2], digest)) {
      auto found = out_.parts.find(std::string(w[1]));
      // An unnamed or not yet seen database makes the line invalid.
      if (found == out_.parts.end()) return false;
      auto& reports = found->second.reports;
      for (auto r = reports.rbegin(); r != reports.rend(); ++r) {
        if (r->document == digest) {
          r->ended = true;
          break;
        }
      }
      return true;  // its report may have been dropped as too old
    }
    // A part may hold only one run. The intent count is added to entries_ before reserve, so the
    // reservation never exceeds kLedgerMaxEntries.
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
      // Intents keep file order, with position 0 and outcome unknown until a note follows.
      part_->run->intents.push_back({digest, 0, kind});
      --intents_due_;
      return true;
    }
    // Notes name an intent by its 1-based index among those read. For example, "saved 2 57" marks
    // intents[1] saved at 57. "saved 2" leaves position 0, and a later note for the same intent
    // overwrites it.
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
  // Points into out_.parts; std::map nodes stay put when later databases are added.
  LedgerPart* part_ = nullptr;
  std::string carry_;
  std::string wrong_;
  int version_ = 0;
  int64_t line_number_ = 0;
  int64_t entries_ = 0;
  size_t intents_due_ = 0;
  bool too_many_ = false;
};

}  // namespace

void AppendDigestText(std::string& text, const Digest& digest) {
  static constexpr char kHex[] = "0123456789abcdef";
  // Ties the 32 text digits to a 16-byte Digest.
  static_assert(kDigestLength == 2 * sizeof(Digest));
  char digits[kDigestLength];
  for (size_t i = 0; i < digest.size(); ++i) {
    // High nibble first, as ParseDigest expects.
    digits[2 * i] = kHex[digest[i] >> 4];
    digits[2 * i + 1] = kHex[digest[i] & 0xF];
  }
  text.append(digits, sizeof digits);
}

// Meant for appending to a ledger file. The parser accepts it after any part, as long as the named
// database's line came earlier.
std::string EndedLine(const std::string& database_id, const Digest& document) {
  std::string line = "ended " + database_id + ' ';
  AppendDigestText(line, document);
  line += '\n';
  return line;
}

std::string DigestText(const Digest& digest) {
  std::string text;
  AppendDigestText(text, digest);
  return text;
}

LedgerParts LoadLedger(const std::string& path) {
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
  // No file gives empty parts; the parser's verdict is not consulted.
  if (!exists) return parts;
  const std::string wrong = parser.Finish();
  // Checked before the damage message, because Count also set wrong_ and this message explains the
  // remedy.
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

void WriteLedgerText(const LedgerParts& ledger, const std::string& last_id,
                     platform::AtomicFileWriter& out) {
  // Lines are built in the writer's buffer; MaybeFlush after each line end lets it write out part
  // of a large ledger.
  std::string& text = out.buffer();
  auto word = [&text](std::string_view w) {
    text += ' ';
    text += w;
  };
  auto number = [&](int64_t n) { word(std::to_string(n)); };
  // Writes the enum's single byte as the kind word; ParseKind reads back only "S" or "T".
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
      number(s.after);
      end_line();
    }
    for (const LedgerReport& r : part.reports) {
      text += "reported";
      digest_word(r.document);
      word(r.boot_id);
      number(r.moment);
      number(r.slips);
      number(r.timers);
      end_line();
      // An ended line goes directly after its report, so the parser finds that report when it
      // reads it.
      if (r.ended) {
        text += "ended";
        word(id);
        digest_word(r.document);
        end_line();
      }
    }
    if (!part.run) return;
    const LedgerRun& run = *part.run;
    text += "run";
    word(run.boot_id);
    number(run.slips_before);
    number(run.timers_before);
    // When to_save is set, this counts to_save, not run.intents.
    number(static_cast<int64_t>(run.IntentCount()));
    end_line();
    auto intent_line = [&](EntryKind k, const Digest& digest) {
      text += "intent";
      kind(k);
      digest_word(digest);
      end_line();
    };
    // While BeginRun writes the run, intent lines come from planned in to_save's order;
    // run.intents are written after them.
    if (run.to_save != nullptr) {
      for (size_t i : *run.to_save) {
        const PlannedEntry& p = (*run.planned)[i];
        intent_line(p.kind(), p.digest);
      }
    }
    for (const LedgerIntent& intent : run.intents) intent_line(intent.kind, intent.digest);
    // Notes use 1-based indices; intents with an unknown outcome get none, and unsaved notes carry
    // no position.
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
  // Parts go in key order with last_id held back, so saved and unsaved lines appended later attach
  // to the last part's run.
  for (const auto& [id, part] : ledger.parts) {
    if (id != last_id) write_part(id, part);
  }
  auto last = ledger.parts.find(last_id);
  if (last != ledger.parts.end()) write_part(last_id, last->second);
}

std::string LedgerTextProblem(std::string_view text) {
  LedgerParts parts;
  LedgerParser parser(parts);
  // Feed's result is not needed, because Finish reports the same error.
  parser.Feed(text);
  return parser.Finish();
}

}  // namespace korvel::sync
