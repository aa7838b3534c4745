/*
 * Checks the JSON event parser by recording each callback as a word and comparing the log and the
 * status (complete, malformed or stopped) with those expected. ParseEvents runs on whole texts,
 * also with a handler that refuses at a chosen event, and JsonEventParser is fed the same texts
 * cut into windows, which must give the same events, status and place of a fault. SlipReader
 * passes the events of each "SLIPS" entry to a JsonTreeBuilder over a document that is reset for
 * every entry, and the entries it builds must equal those of the whole parsed tree.
 */
#include "json/events.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "json/parser.h"
#include "json/writer.h"

namespace korvel::json {
namespace {

// Writes each event as a word; stops (returns false) at event number
// `stop_at`, counted from 1, when it is set.
struct Recorder {
  std::string log;
  int events = 0;
  int stop_at = 0;

  bool Note(const std::string& word) {
    log += (log.empty() ? "" : " ") + word;
    // events counts from 1, so a stop_at of 0 never matches and nothing is refused; the refused
    // event is still logged.
    return ++events != stop_at;
  }
  static std::string Describe(const JsonStringToken& t) {
    // "~" marks a token whose bytes are not plain, as when escapes were decoded, so "a\/b" logs as
    // "~a/b".
    return (t.plain() ? "" : "~") + std::string(t.bytes());
  }
  bool BeginObject() { return Note("{"); }
  bool Key(const JsonStringToken& name) { return Note("k:" + Describe(name)); }
  bool EndObject() { return Note("}"); }
  bool BeginList() { return Note("["); }
  bool EndList() { return Note("]"); }
  bool String(const JsonStringToken& text) { return Note("s:" + Describe(text)); }
  // std::to_string gives six decimals, so 1 logs as "n:1.000000".
  bool Number(double value) { return Note("n:" + std::to_string(value)); }
  bool Boolean(bool value) { return Note(value ? "true" : "false"); }
  bool Null() { return Note("null"); }
};

struct Parsed {
  JsonParseStatus status;
  std::string log;
};

Parsed Record(std::string_view text, int stop_at = 0) {
  Recorder recorder;
  recorder.stop_at = stop_at;
  const JsonParseStatus status = ParseEvents(text, recorder);
  return {status, recorder.log};
}

TEST(ParseEventsTest, ReportsValuesInTextOrder) {
  struct Case { std::string text; std::string log; };
  // Text after the top value, as " tail" here and the "x" after true, is left unread and still
  // gives kComplete; a repeated key is reported each time it appears.
  const Case cases[] = {
      {R"({"a":[1,-2.5,true,false,null],"b":{}} tail)",
       "{ k:a [ n:1.000000 n:-2.500000 true false null ] k:b { } }"},
      {R"("plain")", "s:plain"},
      // Escapes are decoded into the token's bytes; raw UTF-8 stays as it is.
      {R"(["K\u00E9y","caf)" "\xC3\xA9" R"(","a\/b"])", "[ s:~K\xC3\xA9y s:~caf\xC3\xA9 s:~a/b ]"},
      // The leniencies: missing and trailing commas, a literal run on.
      {"[1 2,]", "[ n:1.000000 n:2.000000 ]"},
      {"truex", "true"},
      {R"({"a":1,"a":2})", "{ k:a n:1.000000 k:a n:2.000000 }"},
  };
  for (const Case& c : cases) {
    const Parsed parsed = Record(c.text);
    EXPECT_EQ(parsed.status, JsonParseStatus::kComplete) << c.text;
    EXPECT_EQ(parsed.log, c.log) << c.text;
  }
}

TEST(ParseEventsTest, ReportsAFaultAfterTheEventsBeforeIt) {
  struct Case { std::string text; std::string log; };
  // Empty text and a lone byte order mark are faults with no events; "[[[1]]" ends with one list
  // still open.
  const Case cases[] = {
      {"", ""},
      {"\xEF\xBB\xBF", ""},
      {"[1,2,x]", "[ n:1.000000 n:2.000000"},
      {R"({"a":"ok","b":"\u00G1"})", "{ k:a s:ok k:b"},
      {"[[[1]]", "[ [ [ n:1.000000 ] ]"},
      {"[1,,2]", "[ n:1.000000"},
  };
  for (const Case& c : cases) {
    const Parsed parsed = Record(c.text);
    EXPECT_EQ(parsed.status, JsonParseStatus::kMalformed) << c.text;
    EXPECT_EQ(parsed.log, c.log) << c.text;
  }
  // Too deep: refused before the Begin that would pass the limit.
  const Parsed deep = Record(std::string(kMaxParseDepth + 1, '['));
  EXPECT_EQ(deep.status, JsonParseStatus::kMalformed);
  EXPECT_EQ(std::count(deep.log.begin(), deep.log.end(), '['), kMaxParseDepth);
}

TEST(ParseEventsTest, StopsAtTheFirstRefusal) {
  // Nine events in all: { k:a [ n:1 n:2 ] k:b s:x }.
  const std::string text = R"({"a":[1,2],"b":"x"})";
  for (int stop_at = 1; stop_at <= 8; ++stop_at) {
    const Parsed parsed = Record(text, stop_at);
    EXPECT_EQ(parsed.status, JsonParseStatus::kStopped) << stop_at;
    // The refused event is logged too, so the log holds stop_at words, which is its spaces plus
    // one.
    EXPECT_EQ(std::count(parsed.log.begin(), parsed.log.end(), ' ') + 1, stop_at) << parsed.log;
  }
  EXPECT_EQ(Record(text, 10).status, JsonParseStatus::kComplete);  // nine events in all
}

struct PiecewiseParsed {
  JsonParseStatus status;
  std::string log;
  size_t malformed_at;
  bool blank;
};

// The text fed to a JsonEventParser as a file reader does: each window is
// what the parser left of the last one plus the bytes up to the next cut.
PiecewiseParsed RecordInPieces(std::string_view text, const std::vector<size_t>& cuts) {
  Recorder recorder;
  JsonEventParser<Recorder> parser(recorder);
  std::string window;
  size_t next = 0;
  JsonParseStatus status;
  for (size_t i = 0;; ++i) {
    // Cuts past the end are held to it, and after the last cut the window takes the rest of the
    // text.
    const size_t to = i < cuts.size() ? std::min(cuts[i], text.size()) : text.size();
    window.append(text.substr(next, to - next));
    next = to;
    // The second argument tells the parser that no bytes follow, so a text ending inside a token
    // is judged then instead of asking for more.
    status = parser.Parse(window, next == text.size());
    if (status != JsonParseStatus::kNeedMore) break;
    // Only what the parser consumed is dropped; the unread tail, such as half a number, begins the
    // next window.
    window.erase(0, parser.consumed());
  }
  return {status, recorder.log, parser.malformed_at(), parser.blank()};
}

// However the text is cut, the events, the answer and the place of a fault
// are those of the whole text.
TEST(JsonEventParserTest, GivesTheWholeTextsEventsWhereverItIsCut) {
  const std::string cases[] = {
      R"({"a":[1,-2.5,true,false,null],"b":{}} tail)",
      "\xEF\xBB\xBF  {\"k\" : \"v\" , \"n\":1.25e+2}",
      R"(["K\u00E9y","caf)" "\xC3\xA9" R"(","a\/b\"c\\"])",
      "[1 2,] ",
      "truex",
      "[+012, -0.5E-3, 123456789012345678901234]",
      "",
      "   \t\r ",
      "\xEF\xBB\xBF",
      "\xEF\xBB",
      "[1,2,x]",
      R"({"a":"ok","b":"\u00G1"})",
      R"({"a":"ok","b":"\u00G1)",
      R"({"a":"\"quoted\" and \u00)",
      R"(["never closed)",
      R"({"key" )",
      R"({"key" 1})",
      "[1,,2]",
      "[1,",
      "[tru",
      "[1.",
      "[1e+",
      "[[[1]]",
      "{\"a\":nul}",
  };
  for (const std::string& text : cases) {
    const Parsed whole = Record(text);
    size_t whole_at = 0;
    Recorder ignore;
    // The place of a fault in the whole text, which each cutting must report too.
    ParseEvents(text, ignore, &whole_at);
    std::vector<std::vector<size_t>> cuttings;
    // One cutting for each single cut from 0 to the end, then cuttings every 1, 2 and 3 bytes.
    for (size_t cut = 0; cut <= text.size(); ++cut) cuttings.push_back({cut});
    for (size_t step : {1, 2, 3}) {
      std::vector<size_t> cuts;
      for (size_t at = step; at < text.size(); at += step) cuts.push_back(at);
      cuttings.push_back(cuts);
    }
    for (const std::vector<size_t>& cuts : cuttings) {
      const PiecewiseParsed pieces = RecordInPieces(text, cuts);
      const std::string where = text + " cut at " + std::to_string(cuts.empty() ? 0 : cuts[0]) +
                                " (" + std::to_string(cuts.size()) + " cuts)";
      EXPECT_EQ(pieces.status, whole.status) << where;
      EXPECT_EQ(pieces.log, whole.log) << where;
      // The fault's place and blank are compared only for faults; blank must agree with
      // IsBlankText on the whole text, as for "" or only spaces.
      if (whole.status == JsonParseStatus::kMalformed) {
        EXPECT_EQ(pieces.malformed_at, whole_at) << where;
        EXPECT_EQ(pieces.blank, IsBlankText(text)) << where;
      }
    }
  }
}

// Reads a device document's "SLIPS" one entry at a time: each entry is
// built into a small document of its own, read through the tree's typed
// access, and dropped before the next.
class SlipReader {
 public:
  // nesting is +1 for a Begin, -1 for an End and 0 for other events, and depth_ is kept as the
  // depth after each event.
  bool BeginObject() { return Forward([](JsonTreeBuilder& b) { return b.BeginObject(); }, 1); }
  bool EndObject() { return Forward([](JsonTreeBuilder& b) { return b.EndObject(); }, -1); }
  bool BeginList() { return Forward([](JsonTreeBuilder& b) { return b.BeginList(); }, 1); }
  bool EndList() { return Forward([](JsonTreeBuilder& b) { return b.EndList(); }, -1); }
  bool Key(const JsonStringToken& name) {
    // A depth of 1 means a key of the top object, so in_slips_ holds from "SLIPS" until the next
    // top key; the "SLIPS" inside "AFTER" lies at depth 2 and does not set it.
    if (depth_ == 1) in_slips_ = name.bytes() == "SLIPS";
    return Forward([&](JsonTreeBuilder& b) { return b.Key(name); }, 0);
  }
  bool String(const JsonStringToken& t) {
    return Forward([&](JsonTreeBuilder& b) { return b.String(t); }, 0);
  }
  bool Number(double v) { return Forward([&](JsonTreeBuilder& b) { return b.Number(v); }, 0); }
  bool Boolean(bool v) { return Forward([&](JsonTreeBuilder& b) { return b.Boolean(v); }, 0); }
  bool Null() { return Forward([](JsonTreeBuilder& b) { return b.Null(); }, 0); }

  std::vector<std::string> entries;  // each entry as generated text
  std::vector<int32_t> user_ids;
  size_t largest_entry_memory = 0;

 private:
  // Every event at depth 2 or deeper inside "SLIPS" belongs to an entry.
  template <typename Event>
  bool Forward(Event event, int nesting) {
    const int depth_before = depth_;
    depth_ += nesting;
    // A Begin counts by the depth before it and an End by the depth after, so an entry's "{" (2 to
    // 3) and "}" (3 to 2) both count while the list's own "[" and "]" at depth 1 do not.
    const bool in_entry = in_slips_ && (nesting > 0 ? depth_before : depth_) >= 2;
    if (!in_entry) return true;
    // A Begin at depth 2 starts a new entry: the document and builder are emptied, so every entry
    // reuses the same storage.
    if (nesting > 0 && depth_before == 2) {
      entry_doc_.Reset();
      builder_.Clear();
    }
    if (!event(builder_)) return false;
    // The builder is complete after the entry's closing event; its tree is read now, before the
    // next entry resets it.
    if (builder_.complete()) {
      const JsonObject* entry = AsObject(builder_.value());
      entries.push_back(GenerateText(*entry));
      const JsonNode* user = entry->FieldByName(u"UserID");
      // An entry without "UserID" records 0.
      user_ids.push_back(user == nullptr ? 0 : user->Value().ToInt32('.'));
      largest_entry_memory = std::max(largest_entry_memory, entry_doc_.MemoryUsage());
    }
    return true;
  }

  JsonDocument entry_doc_;
  JsonTreeBuilder builder_{entry_doc_};
  int depth_ = 0;
  bool in_slips_ = false;
};

TEST(JsonTreeBuilderTest, BuildsEachEntryOfAStreamAsTheWholeTreeHasIt) {
  std::string text = R"({"DBINFO":{"DBID":"1"},"SLIPS":[)";
  const int kEntries = 2000;
  for (int i = 0; i < kEntries; ++i) {
    text += i == 0 ? "" : ",";
    // Every entry gives "Desc" twice, so the reader's tree must keep the same one of the two as
    // the whole parse does.
    text += R"({"UserID":")" + std::to_string(i) + R"(","Desc":"caf\u00e9 )" +
            std::string(static_cast<size_t>(i % 50), 'x') + R"(","Rate":1.5,"Hold":false,)" +
            R"("Tags":[1,{"k":null}],"Desc":"second"})";
  }
  // The entry under "AFTER" must not be read as a slip.
  text += R"(],"AFTER":{"SLIPS":[{"UserID":"not an entry"}]}})";

  SlipReader reader;
  ASSERT_EQ(ParseEvents(text, reader), JsonParseStatus::kComplete);
  std::optional<JsonDocument> whole = ParseText(text);
  ASSERT_TRUE(whole);
  const JsonList* slips = AsList(AsObject(whole->root())->FieldByName(u"SLIPS"));
  ASSERT_EQ(reader.entries.size(), static_cast<size_t>(slips->Count()));
  for (int32_t i = 0; i < slips->Count(); ++i) {
    EXPECT_EQ(reader.entries[static_cast<size_t>(i)], GenerateText(*slips->Child(i))) << i;
    EXPECT_EQ(reader.user_ids[static_cast<size_t>(i)], i);
  }
  // One entry's memory at a time, reused: far below the whole tree's.
  EXPECT_LT(reader.largest_entry_memory, whole->MemoryUsage() / 20);
}

TEST(JsonTreeBuilderTest, BuildsAScalarAndStartsAgainAfterClear) {
  JsonDocument doc;
  JsonTreeBuilder builder(doc);
  // A lone scalar is a whole value, so one Boolean after Clear is enough to make the builder
  // complete.
  EXPECT_FALSE(builder.complete());
  builder.BeginList();
  builder.Number(1);
  EXPECT_FALSE(builder.complete());
  builder.Clear();  // the partial list is dropped
  builder.Boolean(true);
  ASSERT_TRUE(builder.complete());
  EXPECT_EQ(GenerateText(*builder.value()), "true");
}

}  // namespace
}  // namespace korvel::json
