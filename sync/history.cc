/*
 * Records each run as one JSON line in a history file and reads the newest lines back as a table
 * for a terminal. HistoryLine builds the line with LineWriter, whose strings pass through
 * AppendString, so any bytes become valid JSON text. AppendHistory finds the file through
 * HistoryPath and appends to it, only warning when that fails. LastHistoryLines takes the newest
 * lines, from the rotated older file too when needed; ParseHistoryLine turns each into flat text
 * fields, and HistoryTable pads them into columns after ForTerminal cleans them. DocumentDigest
 * and DocumentDigester give the same XXH3 128-bit digest as hex, in one call or piece by piece.
 */
#include "sync/history.h"

#include <xxhash.h>

#include <cmath>
#include <cstdio>
#include <iostream>
#include <new>

#include "json/events.h"
#include "platform/error.h"
#include "platform/files.h"
#include "platform/log_file.h"
#include "platform/state_folder.h"

namespace korvel::sync {

namespace {

constexpr char kHistoryFileName[] = "history.jsonl";

// The length of the UTF-8 sequence starting at text[i], or 0 when the bytes
// there are not one (overlong forms, surrogates and code points past U+10FFFF
// included).
size_t Utf8Length(std::string_view text, size_t i) {
  // Reads byte k as unsigned so that lead bytes from 0x80 up compare correctly.
  const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byte(i);
  size_t length;
  uint32_t cp;
  if (lead < 0x80) return 1;
  // Starting at 0xC2 rules out the overlong two-byte leads 0xC0 and 0xC1, and stopping at 0xF4
  // rules out every four-byte lead whose code point would pass U+10FFFF.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    cp = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    cp = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    cp = lead & 0x07;
  } else {
    return 0;
  }
  // A sequence cut off by the end of the text is invalid, and this check also keeps the loop below
  // from reading past the end.
  if (i + length > text.size()) return 0;
  for (size_t k = 1; k < length; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
    // Each continuation byte adds its low six bits; for example, E2 82 AC gives 0x2 << 12 | 0x2 <<
    // 6 | 0x2C = 0x20AC.
    cp = cp << 6 | (byte(i + k) & 0x3F);
  }
  // Overlong forms and surrogates are caught only once the whole value is known: E0 80 80 decodes
  // to 0, which is under 0x800, and ED A0 80 decodes to U+D800.
  if ((length == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) ||
      (length == 4 && (cp < 0x10000 || cp > 0x10FFFF))) {
    return 0;
  }
  return length;
}

void AppendString(std::string& out, std::string_view text) {
  out += '"';
  for (size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
      ++i;
    } else if (c < 0x20 || c == 0x7F) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", c);
      out += escape;
      ++i;
    } else if (size_t n = Utf8Length(text, i); n > 0) {
      out.append(text.substr(i, n));
      i += n;
    } else {
      // Each invalid byte is replaced on its own and the scan goes on at the next byte, so 0xFF
      // 0x41 becomes U+FFFD followed by A.
      out += "\xEF\xBF\xBD";  // U+FFFD
      ++i;
    }
  }
  out += '"';
}

// Builds one flat JSON object with keys in the order they are written. Take closes the object and
// empties the writer, so each line is taken once.
class LineWriter {
 public:
  void Text(const char* key, std::string_view value) {
    Key(key);
    AppendString(out_, value);
  }
  void Number(const char* key, int64_t value) {
    Key(key);
    out_ += std::to_string(value);
  }
  std::string Take() {
    out_ += '}';
    return std::move(out_);
  }

 private:
  void Key(const char* key) {
    // The first key opens the object and each later key is preceded by a comma.
    out_ += out_.empty() ? '{' : ',';
    AppendString(out_, key);
    out_ += ':';
  }
  std::string out_;
};

std::string IsoTime(std::chrono::system_clock::time_point when) {
  using namespace std::chrono;
  const auto ms = floor<milliseconds>(when);
  // Both values are floored, so a time before the epoch still falls on the right day, and the
  // hh_mm_ss below always lies within that day.
  const auto day = floor<days>(ms);
  const year_month_day date{day};
  const hh_mm_ss time{ms - day};
  char text[40];
  // Gives the fixed form yyyy-mm-ddThh:mm:ss.mmmZ. HistoryTable depends on this layout when it
  // cuts out the first 19 characters.
  std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02d.%03dZ",
                static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                static_cast<unsigned>(date.day()), static_cast<int>(time.hours().count()),
                static_cast<int>(time.minutes().count()),
                static_cast<int>(time.seconds().count()),
                static_cast<int>(time.subseconds().count()));
  return text;
}

}  // namespace

std::string HistoryLine(const RunRecord& r) {
  LineWriter w;
  w.Text("start", IsoTime(r.start));
  w.Number("duration_ms", r.duration.count());
  w.Text("version", r.version);
  w.Text("mode", r.mode);
  w.Text("jobs", r.jobs);
  // Optional parts are written only when present, so a reader has to treat every key after
  // duration_ms, apart from exit_code, as possibly absent.
  if (r.database) w.Text("database", *r.database);
  if (r.database_id) w.Text("database_id", *r.database_id);
  if (r.document) {
    w.Text("document", r.document->path);
    w.Number("document_size", static_cast<int64_t>(r.document->size));
    w.Text("document_xxh128", r.document->xxh128);
  }
  if (r.import) {
    w.Number("slips_stored", r.import->slips_stored);
    w.Number("timers_stored", r.import->timers_stored);
    w.Number("slips_already_stored", r.import->slips_already_stored);
    w.Number("timers_already_stored", r.import->timers_already_stored);
    w.Number("entries_skipped", r.import->entries_skipped);
    w.Number("entries_refused", r.import->entries_refused);
    // entries_in_doubt is written only when it is above zero; a line without it means none were in
    // doubt.
    if (r.import->entries_in_doubt > 0) w.Number("entries_in_doubt", r.import->entries_in_doubt);
  }
  if (r.exported) {
    w.Text("export", r.exported->path);
    w.Number("export_clients", r.exported->clients);
    w.Number("overflow_files", r.exported->overflow_files);
    if (!r.exported->second_abbrev_left_out.empty()) {
      w.Text("second_abbrev_left_out", r.exported->second_abbrev_left_out);
    }
  }
  w.Number("exit_code", r.exit_code);
  if (r.error) w.Text("error", *r.error);
  return w.Take();
}

namespace {

std::string DigestHex(const XXH128_hash_t& hash) {
  XXH128_canonical_t canonical;
  // The canonical form lays out the 16 digest bytes in a fixed big-endian order, so the text is
  // the same on any machine.
  XXH128_canonicalFromHash(&canonical, hash);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : canonical.digest) {
    // High nibble first: byte 0x3A becomes "3a", and the whole digest becomes 32 lowercase hex
    // characters.
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return out;
}

}  // namespace

std::string DocumentDigest(std::string_view text) {
  return DigestHex(XXH3_128bits(text.data(), text.size()));
}

struct DocumentDigester::State {
  State() : xxh(XXH3_createState()) {
    // XXH3_createState returns null when it cannot allocate, which is reported here as bad_alloc.
    // The reset must come before the first update.
    if (xxh == nullptr) throw std::bad_alloc();
    XXH3_128bits_reset(xxh);
  }
  ~State() { XXH3_freeState(xxh); }
  State(const State&) = delete;
  State& operator=(const State&) = delete;
  XXH3_state_t* xxh;
};

DocumentDigester::DocumentDigester() : state_(std::make_unique<State>()) {}

DocumentDigester::~DocumentDigester() = default;

void DocumentDigester::Add(std::string_view piece) {
  XXH3_128bits_update(state_->xxh, piece.data(), piece.size());
}

// The streamed pieces give the same digest that DocumentDigest gives for their concatenation.
std::string DocumentDigester::Finish() { return DigestHex(XXH3_128bits_digest(state_->xxh)); }

std::string HistoryPath(const platform::Settings& settings) {
  // A history path from the settings takes precedence over every folder rule below.
  if (std::optional<std::string> path = settings.History()) return *path;
  // A root run of an installed program keeps it with its error.txt in the
  // system's log folder; every other run in the user's state folder.
  const platform::ReportFolder reports = platform::RunReportFolder();
  const std::string folder =
      reports.elsewhere && reports.path != platform::UserStateFolder() ? reports.path
                                                                       : platform::UserStateFolder();
  // The folder text is joined to the file name with no separator added. An empty folder yields an
  // empty path, which AppendHistory takes to mean no history is kept.
  return folder.empty() ? std::string() : folder + kHistoryFileName;
}

void AppendHistory(const platform::Settings& settings, const RunRecord& record) {
  std::string path;
  try {
    path = HistoryPath(settings);
    if (path.empty()) return;
    // Folders are made only for a folder text longer than one character, so neither an empty text
    // nor a lone root folder is created.
    if (const std::string folder = platform::PathFolder(path); folder.size() > 1) {
      platform::MakeFolders(folder);
    }
    platform::AppendLogLine(path, HistoryLine(record), kHistoryRotateSize);
  } catch (const std::exception& e) {
    // The run's outcome is committed already and stands.
    std::cerr << "korvel: warning: the run was not added to the history: " << e.what()
              << std::endl;
  }
}

namespace {

// Keeps the members of a flat JSON object as texts; stops at anything else.
class HistoryLineReader {
 public:
  std::map<std::string, std::string>& fields() { return fields_; }

  // Only the outermost object is accepted: a second BeginObject, meaning a nested object, returns
  // false, as do lists.
  bool BeginObject() { return !started_ && (started_ = true); }
  bool EndObject() { return true; }
  bool BeginList() { return false; }
  bool EndList() { return false; }
  bool Key(const json::JsonStringToken& name) {
    key_ = name.bytes();
    return true;
  }
  bool String(const json::JsonStringToken& text) { return Keep(std::string(text.bytes())); }
  bool Number(double value) {
    char text[32];
    // Integral values below 1e18 are kept as integer text, so a count of 3 reads back as "3" and
    // NumberOf can parse it. Other values use %.17g, which keeps a double exactly.
    if (value == std::floor(value) && std::fabs(value) < 1e18) {
      std::snprintf(text, sizeof text, "%lld", static_cast<long long>(value));
    } else {
      std::snprintf(text, sizeof text, "%.17g", value);
    }
    return Keep(text);
  }
  bool Boolean(bool value) { return Keep(value ? "true" : "false"); }
  bool Null() { return Keep("null"); }

 private:
  bool Keep(std::string value) {
    if (!started_) return false;  // a line that is no object
    // A key that repeats keeps its last value.
    fields_[key_] = std::move(value);
    return true;
  }

  bool started_ = false;
  std::string key_;
  std::map<std::string, std::string> fields_;
};

// Bytes read from the end of each history file, at most: a file rotated at
// kHistoryRotateSize holds far less, and a file grown past it by other hands
// costs no more than this.
constexpr uint64_t kHistoryReadLimit = 4 * kHistoryRotateSize;

}  // namespace

std::optional<std::map<std::string, std::string>> ParseHistoryLine(std::string_view line) {
  HistoryLineReader reader;
  // Fields are returned only when the parse ends as kComplete; any other status gives nullopt.
  if (json::ParseEvents(line, reader) != json::JsonParseStatus::kComplete) return std::nullopt;
  return std::move(reader.fields());
}

std::vector<std::string> LastHistoryLines(const std::string& path, size_t count) {
  std::vector<std::string> lines = platform::ReadLastLogLines(path, count, kHistoryReadLimit);
  // When the current file holds fewer lines than asked for, the rest come from the older
  // generation. For example, with count 20 and only 5 current lines, up to 15 older lines are
  // placed in front of them, so the oldest line stays first.
  if (lines.size() < count) {
    // The older generation lies beside the file that the path's links end at.
    const std::string older = platform::RotatedLogPath(platform::FollowLinks(path));
    std::vector<std::string> before =
        platform::ReadLastLogLines(older, count - lines.size(), kHistoryReadLimit);
    lines.insert(lines.begin(), before.begin(), before.end());
  }
  return lines;
}

namespace {

// The text as a terminal may show it: a control character (C0, DEL, or C1
// such as U+009B, which some terminals take for the start of a command)
// becomes a space, and a byte that is not part of UTF-8 a '?'.
std::string ForTerminal(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    const size_t n = Utf8Length(text, i);
    if (n == 0) {
      out += '?';
      ++i;
    } else if (c < 0x20 || c == 0x7F ||
               (n == 2 && c == 0xC2 && static_cast<unsigned char>(text[i + 1]) < 0xA0)) {
      out += ' ';
      i += n;
    } else {
      out.append(text.substr(i, n));
      i += n;
    }
  }
  return out;
}

// Cuts text to `width` code points, ending with "..." when cut.
std::string Shortened(const std::string& text, size_t width, bool keep_end) {
  std::vector<size_t> starts;  // byte offset of each code point
  // Every byte that is not a continuation byte (10xxxxxx) starts a code point.
  for (size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) starts.push_back(i);
  }
  if (starts.size() <= width) return text;
  // The cut keeps width - 3 code points and adds "...". For example, 40 code points cut to width
  // 32 keeps the last 29 (keep_end) or the first 29, for 32 in all.
  if (keep_end) return "..." + text.substr(starts[starts.size() - (width - 3)]);
  return text.substr(0, starts[width - 3]) + "...";
}

size_t Columns(const std::string& text) {
  size_t n = 0;
  // Counts code points, not display columns, so wide characters will misalign the padding.
  for (char c : text) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n;
}

std::string Padded(const std::string& text, size_t width) {
  const size_t columns = Columns(text);
  return columns >= width ? text : text + std::string(width - columns, ' ');
}

int64_t NumberOf(const std::map<std::string, std::string>& f, const char* key) {
  auto it = f.find(key);
  if (it == f.end()) return 0;
  try {
    // A missing key or a text that stoll cannot read counts as 0.
    return std::stoll(it->second);
  } catch (const std::exception&) {
    return 0;
  }
}

std::string TextOf(const std::map<std::string, std::string>& f, const char* key) {
  auto it = f.find(key);
  return it == f.end() ? std::string() : ForTerminal(it->second);
}

}  // namespace

std::string HistoryTable(const std::vector<std::string>& lines) {
  struct Row {
    std::string time, jobs, database, counts, exit, error;
  };
  std::vector<Row> rows;
  // The title row takes part in the width reckoning, so each column is at least as wide as its
  // title.
  rows.push_back({"TIME (UTC)", "JOB", "DATABASE", "SLIPS/TIMERS", "EXIT", "ERROR"});
  for (const std::string& line : lines) {
    auto f = ParseHistoryLine(line);
    if (!f) {
      rows.push_back({"?", "", "", "", "", "(a line that is not a run record)"});
      continue;
    }
    Row row;
    std::string start = TextOf(*f, "start");
    if (start.size() >= 19) {
      // Joins the date and the clock time with a space and drops the "T", the milliseconds and the
      // "Z".
      start = start.substr(0, 10) + " " + start.substr(11, 8);
    }
    row.time = start;
    // The run mode stands before the job letters only when there is one (a
    // local database has none), so that the column starts where its title does.
    const std::string mode = TextOf(*f, "mode");
    const std::string jobs = TextOf(*f, "jobs");
    row.jobs = Shortened(mode.empty() || jobs.empty() ? mode + jobs : mode + " " + jobs, 20, false);
    row.database = Shortened(TextOf(*f, "database"), 32, true);
    // SLIPS/TIMERS adds the newly stored slips and timers to those already stored; a run with no
    // import part shows "-".
    if (f->count("slips_stored") != 0) {
      row.counts = std::to_string(NumberOf(*f, "slips_stored") +
                                  NumberOf(*f, "slips_already_stored")) +
                   "/" +
                   std::to_string(NumberOf(*f, "timers_stored") +
                                  NumberOf(*f, "timers_already_stored"));
    } else {
      row.counts = "-";
    }
    row.exit = TextOf(*f, "exit_code");
    row.error = Shortened(TextOf(*f, "error"), 60, false);
    rows.push_back(std::move(row));
  }
  // Only the first five columns are padded; ERROR comes last and keeps its own length.
  size_t widths[5] = {};
  for (const Row& r : rows) {
    const std::string* cells[5] = {&r.time, &r.jobs, &r.database, &r.counts, &r.exit};
    for (int k = 0; k < 5; ++k) widths[k] = std::max(widths[k], Columns(*cells[k]));
  }
  std::string out;
  for (const Row& r : rows) {
    std::string line = Padded(r.time, widths[0]) + "  " + Padded(r.jobs, widths[1]) + "  " +
                       Padded(r.database, widths[2]) + "  " + Padded(r.counts, widths[3]) + "  " +
                       Padded(r.exit, widths[4]) + "  " + r.error;
    while (!line.empty() && line.back() == ' ') line.pop_back();
    out += line;
    out += '\n';
  }
  return out;
}

}  // namespace korvel::sync
