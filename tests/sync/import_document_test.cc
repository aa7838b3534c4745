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

}  // namespace
}  // namespace korvel::sync
