// The import's one-pass reading of the device document against reading its
// whole tree: the same answers and the same errors, in the same order, for
// documents of every shape.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "json/json.h"
#include "platform/error.h"
#include "sync/device_document.h"
#include "sync/import_document.h"
#include "sync/import_ledger.h"
#include "tests/support/sandbox.h"

namespace korvel::sync {
namespace {

// What the import learns of a document, in the order it asks, as text:
// each answer, or the error that ends the reading.
std::string ReadingOf(std::optional<ImportDocument> doc) {
  if (!doc) return "no document";
  std::string out;
  try {
    const json::JsonObject* dbinfo = doc->DbInfo();
    out += dbinfo == nullptr ? "no DBINFO" : "DBID " + IdentityTextOf(*dbinfo, u"DBID", '.');
    out += doc->HasSlipList() ? ", " + std::to_string(doc->SlipListCount()) + " entries:" : ", no list";
    if (!doc->HasSlipList()) return out;
    for (const DeviceEntry& e : doc->TakeEntries()) {
      out += " " + DigestText(EntryDigest("", EntryKind::kSlip, e));
    }
  } catch (const Error& e) {
    out += " error: " + std::string(e.what());
  }
  return out;
}

// The same through the whole tree, as the import read documents before.
std::string TreeReadingOf(const std::string& text) {
  std::optional<json::JsonDocument> doc = json::ParseText(text);
  if (!doc) return "no document";
  std::string out;
  try {
    const json::JsonObject& top = DocumentObject(*doc);
    const json::JsonObject* dbinfo =
        AtPlace("DBINFO", [&] { return json::AsObject(top.FieldByName(u"DBINFO")); });
    out += dbinfo == nullptr ? "no DBINFO" : "DBID " + IdentityTextOf(*dbinfo, u"DBID", '.');
    const json::JsonNode* node = top.FieldByName(u"SLIPS");
    const json::JsonList* slips =
        node != nullptr && node->kind() == json::JsonKind::kList ? json::AsList(node) : nullptr;
    out += slips != nullptr ? ", " + std::to_string(slips->Count()) + " entries:" : ", no list";
    if (slips == nullptr) return out;
    std::vector<DeviceEntry> entries;
    for (int32_t i = 0; i < slips->Count(); ++i) {
      entries.push_back(ReadDeviceEntry(EntryObject(*slips, i), i + 1, '.'));
    }
    for (const DeviceEntry& e : entries) {
      out += " " + DigestText(EntryDigest("", EntryKind::kSlip, e));
    }
  } catch (const Error& e) {
    out += " error: " + std::string(e.what());
  }
  return out;
}

TEST(ImportDocumentTest, ReadsAsTheWholeTreeWould) {
  const char* documents[] = {
      R"({"DBINFO":{"DBID":"5","GZIP":true},"SLIPS":[{"UserID":1,"Desc":"a"},{"UserID":2}]})",
      R"({"SLIPS":[{"UserID":1}],"DBINFO":{"DBID":7}})",                  // list first
      R"({"DBINFO":{"DBID":"1"},"DBINFO":{"DBID":"2"},"SLIPS":[],"SLIPS":[{}]})",  // repeats
      R"({"DBINFO":{},"SLIPS":{"UserID":1}})",                            // not a list
      R"({"DBINFO":{},"SLIPS":"[]"})",
      R"({"DBINFO":5,"SLIPS":[]})",                                       // DBINFO not an object
      R"({"SLIPS":[{"UserID":1}]})",                                      // no DBINFO
      R"([{"DBINFO":{}}])",                                               // not an object
      R"("text")",
      R"({"DBINFO":{},"SLIPS":[{"UserID":1},7,{"UserID":2}]})",           // an entry not an object
      R"({"DBINFO":{},"SLIPS":[{"UserID":1},{"UserID":null},{"UserID":[1]}]})",
      R"({"DBINFO":{},"SLIPS":[{"UserID":1,"UserID":2,"Nested":{"SLIPS":[1]}}]})",
      R"({"DBINFO":{"DBID":{"x":1}},"Other":{"SLIPS":[{"UserID":9}]},"SLIPS":[[1],{}]})",
      R"({"DBINFO":{} "SLIPS":[{"UserID":1} {"UserID":2},]})",           // commas left out
      R"({"DBINFO":{},"SLIPS":[{"UserID":1},{"UserID":2)",               // cut short
      R"({"DBINFO":{},"SLIPS":[{"UserID":null},{"UserID":2}]} trailing)",
      "",
  };
  for (const char* text : documents) {
    EXPECT_EQ(ReadingOf(ImportDocument::Parse(text, '.')), TreeReadingOf(text)) << text;
  }
}

// With an observer: every entry, or its error, in order, as each entry of
// the tree reads on its own; the document keeps none.
TEST(ImportDocumentTest, AnObserverIsGivenEveryEntryAndEveryError) {
  const char* documents[] = {
      R"({"DBINFO":{},"SLIPS":[{"UserID":1},7,{"UserID":null},{"UserID":2,"Hold":3},{}]})",
      R"({"DBINFO":{},"SLIPS":[[1],{"UserID":1,"Desc":"a"}],"SLIPS":[{"UserID":5}]})",
      R"({"DBINFO":{},"SLIPS":{"0":{"UserID":1}}})",  // not a list: no entries
  };
  for (const char* text : documents) {
    std::string observed;
    const EntryObserver observe = [&](int32_t number, const DeviceEntry* e, const Error* error) {
      observed += " " + std::to_string(number) + ": " +
                  (e != nullptr ? DigestText(EntryDigest("", EntryKind::kSlip, *e))
                                : std::string(error->what()));
    };
    std::optional<ImportDocument> doc = ImportDocument::Parse(text, '.', nullptr, nullptr, &observe);
    ASSERT_TRUE(doc) << text;
    EXPECT_TRUE(doc->TakeEntries().empty()) << text;

    std::string tree;
    const std::optional<json::JsonDocument> whole = json::ParseText(text);
    const json::JsonNode* node = DocumentObject(*whole).FieldByName(u"SLIPS");
    if (node->kind() == json::JsonKind::kList) {
      const json::JsonList& slips = *json::AsList(node);
      for (int32_t i = 0; i < slips.Count(); ++i) {
        tree += " " + std::to_string(i + 1) + ": ";
        try {
          tree += DigestText(
              EntryDigest("", EntryKind::kSlip, ReadDeviceEntry(EntryObject(slips, i), i + 1, '.')));
        } catch (const Error& e) {
          tree += e.what();
        }
      }
    }
    EXPECT_EQ(observed, tree) << text;
  }
}

// Each entry of the slip list of `text`, a line each: its digest or its
// error, as the observer of the one-pass reading is given it.
std::string EachEntryRead(const std::string& text, char separator) {
  std::string out;
  const EntryObserver observe = [&](int32_t number, const DeviceEntry* e, const Error* error) {
    out += std::to_string(number) + " " +
           (e != nullptr ? DigestText(EntryDigest("", EntryKind::kSlip, *e)) + " " + e->desc +
                               "|" + e->extra
                         : std::string(error->what())) +
           "\n";
  };
  if (!ImportDocument::Parse(text, separator, nullptr, nullptr, &observe)) return "no document";
  return out;
}

// The same, each entry read from its tree.
std::string EachEntryOfTree(const std::string& text, char separator) {
  const std::optional<json::JsonDocument> whole = json::ParseText(text);
  if (!whole) return "no document";
  const json::JsonList& slips = *json::AsList(DocumentObject(*whole).FieldByName(u"SLIPS"));
  std::string out;
  for (int32_t i = 0; i < slips.Count(); ++i) {
    out += std::to_string(i + 1) + " ";
    try {
      const DeviceEntry e = ReadDeviceEntry(EntryObject(slips, i), i + 1, separator);
      out += DigestText(EntryDigest("", EntryKind::kSlip, e)) + " " + e.desc + "|" + e.extra;
    } catch (const Error& e) {
      out += e.what();
    }
    out += "\n";
  }
  return out;
}

// Entries whose values take every path of the conversions: each kind of
// value under each kind of key, names that are and are not keys, repeated
// and nested members, errors in an order other than the keys'.
TEST(ImportDocumentTest, ReadsEveryEntryAsItsTreeWould) {
  const char* entries[] = {
      // numbers: rounding ties to even, the low 32 bits, beyond the 64-bit range
      R"({"UserID":2.5,"ClientID":-0.5,"ReferenceID":4294967297,"ActivityID":-2147483649})",
      R"({"UserID":1,"Time":1e300})",
      R"({"Rate":0.00005,"Quantity":-1.0005,"Price":214748.3648,"BillingStatus":-1.5})",
      R"({"Rate":1e15,"Price":-0})",
      // texts: regional and plain numbers, truth words, what is neither
      R"({"UserID":"12,5","ClientID":" 7 ","ReferenceID":"+3","ActivityID":"TrUe","Time":"false"})",
      R"({"UserID":"12.5","Rate":"12,5","Quantity":"1e3","Price":" 2 "})",
      R"({"UserID":"yes"})",
      R"({"UserID":"99999999999"})",
      R"({"Rate":"x"})",
      R"({"Rate":"1e400"})",
      R"({"BillingStatus":"0,5","RateSource":"1.5"})",
      // flags, nulls, objects and lists where numbers are read
      R"({"UserID":true,"ClientID":false,"BillingStatus":true,"RateSource":false,"Rate":true})",
      R"({"UserID":null})",
      R"({"ClientID":{"a":1}})",
      R"({"RateSource":[1]})",
      R"({"Price":null})",
      R"({"Hold":1})",
      R"({"Hold":"true"})",
      R"({"TimerOn":null})",
      R"({"ChRateType":{},"IsExpense":true,"ChRate":true,"ChRateLevel":false})",
      R"({"TimerDateTime":5,"ChRateSource":true,"Recurring":true,"Hold":false})",
      // Desc and Extra: every kind of value, the cut, the code page
      R"({"Desc":1.5,"Extra":false})",
      R"({"Desc":true,"Extra":-0.000012345})",
      R"({"Desc":null,"Extra":[1,2]})",
      R"({"Desc":12345678901234567890,"Extra":"0123456789abcdefghij"})",
      R"({"Desc":"R\u00e9sum\u00e9 \"\u20ac\" \u0100","Extra":"\ud83d\ude00 \ud83d x"})",
      "{\"Desc\":\"caf\xC3\xA9 \xE2\x82\xAC\",\"Extra\":\"\xFF bad\"}",
      "{\"Desc\":\"tab\\there\\u0000\x01\",\"Extra\":\"\\/\\'\"}",
      // names: escaped, other letter case, repeated, nested, unknown
      R"({"User\u0049D":4,"userid":9,"Des\u0063":"d","Extra\u0000":"no"})",
      R"({"UserID":1,"UserID":"bad","Desc":"first","Desc":2})",
      R"({"UserID":"bad","UserID":1})",
      R"({"Other":{"UserID":"bad","Desc":[{"Hold":1}]},"ClientID":3,"More":[{"x":null}]})",
      // the first bad key in the keys' order is the one reported
      R"({"ChRateType":1,"Price":"x","UserID":null})",
      R"({"ChRateType":1,"Price":"x"})",
      // not objects
      R"([{"UserID":1}])",
      R"(7)",
      R"("text")",
      R"(null)",
      R"({})",
  };
  std::string text = R"({"DBINFO":{},"SLIPS":[)";
  for (const char* entry : entries) text += std::string(entry) + ",";
  text += "]}";
  for (char separator : {'.', ','}) {
    EXPECT_EQ(EachEntryRead(text, separator), EachEntryOfTree(text, separator)) << separator;
  }
  EXPECT_EQ(ReadingOf(ImportDocument::Parse(text, '.')), TreeReadingOf(text));
}

// A document read from its file a piece at a time gives the entries of its
// whole text, whatever tokens the pieces cut.
TEST(ImportDocumentTest, ADocumentReadInPiecesGivesTheEntriesOfItsWholeText) {
  std::string text = R"({"DBINFO":{"DBID":"1"},"SLIPS":[)";
  for (int i = 0; text.size() < (size_t{5} << 19); ++i) {
    text += R"({"UserID":)" + std::to_string(i % 50) + R"(,"ClientID":")" + std::to_string(i) +
            R"(","Desc":"caf\u00e9 )" + std::to_string(i) + "\xC3\xA9\",\"Extra\":\"" +
            std::string(static_cast<size_t>(i % 40), 'x') + R"(","Rate":)" +
            std::to_string(i) + ".25," + R"("Hold":)" + (i % 3 == 0 ? "true" : "false") + "},";
  }
  text += "]}\n";
  test::TempDir dir;
  test::WriteFile(dir.File("device.json"), text);
  std::optional<ImportDocument> read = ReadImportDocument(dir.File("device.json"), '.', 1 << 30);
  ASSERT_TRUE(read);
  EXPECT_EQ(ReadingOf(std::move(read)), ReadingOf(ImportDocument::Parse(text, '.')));
}

}  // namespace
}  // namespace korvel::sync
