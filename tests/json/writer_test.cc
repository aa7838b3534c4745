#include "json/writer.h"

#include <gtest/gtest.h>

#include <limits>

#include "json/parser.h"
#include "platform/codepage.h"

namespace korvel::json {
namespace {

// The text of a one-member object {"V":<value>} whose value is the 8-bit text.
std::string Generated(std::string_view ansi_value) {
  JsonDocument doc;
  JsonObject* obj = doc.NewObject();
  obj->AddString(u"V", ansi_value);
  return GenerateText(*obj);
}

// The length check pins the text at 57 bytes, so no spaces or line breaks may appear between
// tokens.
TEST(GenerateTextTest, WritesTheMessageDocument) {
  JsonDocument doc;
  JsonObject* root = doc.NewObject();
  JsonObject* msgs = root->AddObject(u"MSGS");
  msgs->AddString(u"MSG", "Success");
  msgs->AddString(u"NUMSLIPS", "3");
  msgs->AddString(u"NUMTIMERS", "1");
  std::string text = GenerateText(*root);
  EXPECT_EQ(text, R"({"MSGS":{"MSG":"Success","NUMSLIPS":"3","NUMTIMERS":"1"}})");
  EXPECT_EQ(text.size(), 57u);
}

// Only '"', '/', '\\' and control bytes are escaped, so the apostrophe and 0x7F pass unchanged.
// Bytes from 0x80 up are converted through the code page and written as UTF-8, as the expected
// bytes show.
TEST(GenerateTextTest, EscapesBytesByTheTable) {
  struct Case { std::string ansi; std::string json; };
  const Case cases[] = {
      {"Hourly \"A\" / B", R"({"V":"Hourly \"A\" \/ B"})"},
      {"caf\xE9", "{\"V\":\"caf\xC3\xA9\"}"},
      {"a\r\nb", R"({"V":"a\r\nb"})"},
      {"back\\slash", R"({"V":"back\\slash"})"},
      {"it's", R"({"V":"it's"})"},
      {"\x7F", "{\"V\":\"\x7F\"}"},
      {"\x80\x81\x9F\xFF", "{\"V\":\"\xE2\x82\xAC\xC2\x81\xC5\xB8\xC3\xBF\"}"},
      {"", R"({"V":""})"},
  };
  for (const Case& c : cases) EXPECT_EQ(Generated(c.ansi), c.json) << c.ansi;
}

TEST(GenerateTextTest, EscapesEveryControlByte) {
  std::string controls;
  for (char c = 1; c < 0x20; ++c) controls.push_back(c);
  EXPECT_EQ(Generated(controls),
            R"({"V":"\u0001\u0002\u0003\u0004\u0005\u0006\u0007\b\t\n\u000B\f\r)"
            R"(\u000E\u000F\u0010\u0011\u0012\u0013\u0014\u0015\u0016\u0017\u0018)"
            R"(\u0019\u001A\u001B\u001C\u001D\u001E\u001F"})");
  EXPECT_EQ(Generated(std::string(1, '\0')), R"({"V":"\u0000"})");
}

// Surrogate pairs are not joined: U+1F600 is two units and each becomes three bytes, and a lone
// low surrogate is written the same way, so every UTF-16 text has a byte form.
TEST(GenerateTextTest, EncodesEachCodeUnitOnItsOwn) {
  JsonDocument doc;
  JsonList* list = doc.NewList();
  list->AddItem(doc.NewString(u"\u007F\u0080\u07FF\u0800\uFFFF"));
  list->AddItem(doc.NewString(u"\U0001F600"));  // a surrogate pair: two 3-byte units
  list->AddItem(doc.NewString(std::u16string(1, char16_t{0xDC00})));
  EXPECT_EQ(GenerateText(*list),
            "[\"\x7F\xC2\x80\xDF\xBF\xE0\xA0\x80\xEF\xBF\xBF\","
            "\"\xED\xA0\xBD\xED\xB8\x80\",\"\xED\xB0\x80\"]");
}

// Doubles print with an 'E' exponent (1E20, -1E-5) and NaN prints as null. The overload that takes
// a string appends to it and keeps what it held.
TEST(GenerateTextTest, WritesContainersAndScalars) {
  JsonDocument doc;
  JsonObject* root = doc.NewObject();
  EXPECT_EQ(GenerateText(*root), "{}");
  root->AddList(u"USERS");
  EXPECT_EQ(GenerateText(*root), R"({"USERS":[]})");
  root->AddString(u"A", "1");
  root->AddString(u"A", "2");
  JsonList* values = root->AddList(u"L");
  values->AddItem(doc.NewNumber(1.5));
  values->AddItem(doc.NewNumber(1e20));
  values->AddItem(doc.NewNumber(-0.00001));
  values->AddItem(doc.NewNumber(std::numeric_limits<double>::quiet_NaN()));
  values->AddItem(doc.NewBoolean(true));
  values->AddItem(doc.NewBoolean(false));
  values->AddItem(doc.NewNull());
  values->AddList()->AddObject();
  EXPECT_EQ(GenerateText(*root),
            R"({"USERS":[],"A":"1","A":"2","L":[1.5,1E20,-1E-5,null,true,false,null,[{}]]})");
  std::string out = "prefix";
  GenerateText(*doc.NewString(u"x"), out);
  EXPECT_EQ(out, "prefix\"x\"");
}

// A chain of 200000 nested lists is written in full, far past the parser's kMaxParseDepth.
TEST(GenerateTextTest, WritesATreeOfAnyDepth) {
  JsonDocument doc;
  JsonList* root = doc.NewList();
  JsonList* inner = root;
  const int depth = 200000;
  for (int i = 1; i < depth; ++i) inner = inner->AddList();
  std::string text = GenerateText(*root);
  EXPECT_EQ(text, std::string(depth, '[') + std::string(depth, ']'));
}

// AnsiMember writes a name and an 8-bit value straight to text. For every byte from 0 to 255 and
// for plain and quoted samples, its output must match AddString followed by GenerateText byte for
// byte.
TEST(JsonTextWriterTest, AnsiFastPathMatchesTheTreeForEveryByte) {
  std::string all;
  for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
  all += "plain tail";
  for (std::string_view text : {std::string_view(all), std::string_view("only plain"),
                                std::string_view("\x93quoted\x94 / \\ \"")}) {
    std::string fast;
    JsonTextWriter writer(fast);
    writer.BeginObject();
    writer.AnsiMember(u"V", text);
    writer.EndObject();
    EXPECT_EQ(fast, Generated(text));
  }
}

TEST(JsonTextWriterTest, AnsiAndWideTextsOfEveryLengthGiveTheSameBytes) {
  // Lengths around the word size and the writer's chunk and buffer sizes,
  // plain or with a byte that needs an escape or a multi-byte form at
  // several places, so that every path through a string is taken.
  const std::string_view specials[] = {"", "\"", "/", "\\", "\x01", "\x1F", "\x7F", "\xE9", "\x80"};
  for (size_t length : {1u, 3u, 4u, 7u, 8u, 9u, 15u, 16u, 17u, 254u, 255u, 256u, 679u, 680u, 681u,
                        1400u, 5000u}) {
    for (std::string_view special : specials) {
      // at is the start, middle or end of the text. An empty special leaves the text plain, and
      // any other special replaces the one byte at at.
      for (size_t at : {size_t{0}, length / 2, length - 1}) {
        std::string ansi;
        for (size_t i = 0; i < length; ++i) ansi.push_back(static_cast<char>('a' + i % 26));
        ansi.replace(at, special.empty() ? 0 : 1, special);
        // {"<text>":["<text>"]} written from both forms of the text.
        auto write = [](auto text) {
          std::string out;
          JsonTextWriter writer(out);
          writer.BeginObject();
          writer.Key(text);
          writer.BeginList();
          // The auto parameter makes the lambda generic, and if constexpr picks the 8-bit or the
          // UTF-16 write call for the type it receives.
          if constexpr (std::is_same_v<decltype(text), std::string_view>) {
            writer.WriteAnsiString(text);
          } else {
            writer.WriteString(text);
          }
          writer.EndList();
          writer.EndObject();
          return out;
        };
        const std::u16string wide = platform::AnsiToWide(ansi);
        const std::string text = write(std::string_view(ansi));
        ASSERT_EQ(text, write(std::u16string_view(wide))) << length << " " << at;
        // The same member in one call, after another member; its name and
        // value together may or may not fit the writer's buffer.
        std::string member;
        {
          JsonTextWriter writer(member);
          writer.BeginObject();
          writer.AnsiMember(std::string_view("first"), ansi);
          writer.AnsiMember(std::string_view(ansi), ansi);
          writer.EndObject();
        }
        // value is the quoted text followed by the list's and object's "]}", so dropping its last
        // two bytes leaves the quoted text. text.substr(1, find(":[")) is the quoted key with its
        // colon, so the expected two-member text is rebuilt from the first write.
        const std::string value = text.substr(text.find(":[") + 2);  // "<text>"]}
        ASSERT_EQ(member, "{\"first\":" + value.substr(0, value.size() - 2) + "," +
                              text.substr(1, text.find(":[")) + value.substr(0, value.size() - 2) +
                              "}")
            << length << " " << at;
        // Parsing the written text gives back the UTF-16 name, and ToAnsi of the value gives the
        // original bytes, so the writer's code-page conversion is undone.
        std::optional<JsonDocument> doc = ParseText(text);
        ASSERT_TRUE(doc) << length << " " << at;
        const JsonObject* obj = AsObject(doc->root());
        EXPECT_EQ(obj->Member(0).name, wide) << length << " " << at;
        EXPECT_EQ(AsList(obj->Member(0).node)->Child(0)->Value().ToAnsi('.'), ansi);
      }
    }
  }
}

TEST(JsonTextWriterTest, ShortTextsGiveTheTreesBytesAtEveryLengthAndPlace) {
  // The texts of up to 32 bytes are taken in a few overlapping pieces: every
  // length around them, with a byte that is not plain at every place.
  for (size_t length = 0; length <= 40; ++length) {
    for (std::string_view special : {"", "\"", "/", "\x1F", "\x7F", "\xE9", "\x80"}) {
      // std::max keeps a single pass when length is 0, where no byte is replaced.
      for (size_t at = 0; at < std::max<size_t>(length, 1); ++at) {
        std::string ansi;
        for (size_t i = 0; i < length; ++i) ansi.push_back(static_cast<char>('A' + i % 26));
        if (length > 0 && !special.empty()) ansi.replace(at, 1, special);
        std::string text;
        {
          JsonTextWriter writer(text);
          writer.BeginObject();
          writer.Member("V", ansi);
          writer.EndObject();
        }
        ASSERT_EQ(text, Generated(ansi)) << length << " " << at;
      }
    }
  }
}

TEST(JsonTextWriterTest, MemberOfAFixedNameWritesWhatAnsiMemberWrites) {
  // Names up to the longest; values of lengths around the word, the
  // sixteen-byte step and the writer's buffer, plain or not, so that a
  // value too long for one step is written as a key and a string.
  constexpr MemberName kNames[] = {"", "A", "NN1", "RECID", "DEFNOCHARGE", "ABCDEFGHIJKL"};
  for (size_t length : {0u, 1u, 7u, 8u, 15u, 16u, 17u, 31u, 33u, 677u, 678u, 679u, 1400u}) {
    for (std::string_view special : {std::string_view(), std::string_view("\xE9"),
                                     std::string_view("/"), std::string_view("\x01")}) {
      std::string value;
      for (size_t i = 0; i < length; ++i) value.push_back(static_cast<char>('a' + i % 26));
      if (length > 0 && !special.empty()) value.replace(length / 2, 1, special);
      for (const MemberName& name : kNames) {
        std::string fixed, general;
        {
          JsonTextWriter writer(fixed);
          writer.BeginObject();
          writer.Member(name, value);
          writer.Member(name, value);  // after a member: with a comma
          writer.EndObject();
        }
        {
          JsonTextWriter writer(general);
          writer.BeginObject();
          writer.AnsiMember(name.name(), value);
          writer.AnsiMember(name.name(), value);
          writer.EndObject();
        }
        ASSERT_EQ(fixed, general) << name.name() << " " << length;
      }
    }
  }
}

TEST(JsonTextWriterTest, TextReachesTheSinkByTheTimeTheDocumentIsComplete) {
  std::string sink;
  JsonTextWriter writer(sink);
  writer.BeginObject();
  writer.Key(u"A");
  writer.WriteAnsiString("1");
  // Mid-document the sink holds a prefix; sink() and Flush() hand over the rest.
  EXPECT_EQ(std::string_view(R"({"A":"1")").substr(0, sink.size()), sink);
  EXPECT_EQ(writer.sink(), R"({"A":"1")");
  sink.clear();  // taken out, as a file writer does
  writer.Key(u"B");
  writer.BeginList();
  writer.WriteNumber(2);
  writer.EndList();
  writer.EndObject();
  EXPECT_EQ(sink, R"(,"B":[2]})");  // complete: all of it, without asking

  // A lone scalar is a complete document, so it reaches the sink at once.
  std::string scalar;
  JsonTextWriter top(scalar);
  top.WriteBoolean(true);
  EXPECT_EQ(scalar, "true");

  // Destroying the writer mid-document still delivers what was written, and nothing is closed for
  // it.
  std::string partial;
  {
    JsonTextWriter dropped(partial);
    dropped.BeginList();
    dropped.WriteNull();
  }
  EXPECT_EQ(partial, "[null");  // what was written before the writer went
}

// The streamed text must equal GenerateText of the whole tree. The writer inserts commas between
// members and items itself, WriteNode writes a subtree from another document in place, and
// draining the sink every seventh client must neither lose nor repeat text.
TEST(JsonTextWriterTest, StreamedDocumentMatchesTheWholeTree) {
  auto fill_client = [](JsonObject* client, int i) {
    client->AddString(u"CLIENTID", std::to_string(i));
    client->AddString(u"NAME", "Client \xE9 \"" + std::to_string(i) + "\"");
    // AddItem(nullptr) is refused, so PHONES stays an empty list in both versions.
    client->AddList(u"PHONES")->AddItem(nullptr);
  };
  const int kClients = 50;

  JsonDocument whole;
  JsonObject* root = whole.NewObject();
  root->AddObject(u"GENERAL")->AddString(u"COMPNAME", "Acme / Co");
  JsonList* clients = root->AddList(u"CLIENTS");
  for (int i = 0; i < kClients; ++i) fill_client(clients->AddObject(), i);
  root->AddList(u"EMPTY");
  const std::string expected = GenerateText(*root);

  // Written piece by piece; the sink is drained now and then, as a file
  // writer would.
  std::string file, sink;
  JsonTextWriter writer(sink);
  JsonDocument scratch;
  writer.BeginObject();
  writer.Key(u"GENERAL");
  writer.BeginObject();
  writer.AnsiMember(u"COMPNAME", "Acme / Co");
  writer.EndObject();
  writer.Key("CLIENTS");
  writer.BeginList();
  for (int i = 0; i < kClients; ++i) {
    // Reset lets scratch reuse its memory for each client, since WriteNode has already written the
    // previous one.
    scratch.Reset();
    JsonObject* client = scratch.NewObject();
    fill_client(client, i);
    writer.WriteNode(*client);
    if (i % 7 == 0) {
      file += sink;
      sink.clear();
    }
  }
  writer.EndList();
  writer.Key(u"EMPTY");
  writer.BeginList();
  writer.EndList();
  writer.EndObject();
  // Depth 0 after the final EndObject shows that every container opened was closed.
  EXPECT_EQ(writer.depth(), 0);
  file += sink;
  EXPECT_EQ(file, expected);
}

// Inside a list the writer places a comma before each value of any kind, the object included, and
// inside that object before its second key.
TEST(JsonTextWriterTest, SeparatesTopLevelScalarsInLists) {
  std::string out;
  JsonTextWriter writer(out);
  writer.BeginList();
  writer.WriteString(u"a");
  writer.WriteAnsiString("b");
  writer.WriteNumber(2);
  writer.WriteBoolean(true);
  writer.WriteNull();
  writer.BeginObject();
  writer.Key(u"k");
  writer.WriteNull();
  writer.Key("j");
  writer.BeginList();
  writer.EndList();
  writer.EndObject();
  writer.EndList();
  EXPECT_EQ(out, R"(["a","b",2,true,null,{"k":null,"j":[]}])");
}

}  // namespace
}  // namespace korvel::json
