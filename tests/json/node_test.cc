/*
 * Exercises the node tree that a JsonDocument allocates: each node is created by a document and is
 * added to a container of that same document, at most once. Lookups, typed casts and Value()
 * conversions are compared against fixed expectations. Several tests write their trees with
 * GenerateText, so they depend on the writer as well. Nodes are raw pointers into their document,
 * so each test keeps its JsonDocument alive while it uses them, and the move test shows that those
 * pointers stay valid when the document object itself moves.
 */
#include "json/node.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <vector>

#include "json/writer.h"

namespace korvel::json {
namespace {

// Members keep insertion order and duplicate names are allowed. Each add returns the new member's
// index (0, 1, 2), while a null node is refused with -1 and is not counted, so Count is 3.
// FieldByName compares the whole name case-sensitively and returns the first match: "DBINFO" finds
// "first", while "dbinfo" and the prefix "DBINF" find nothing.
TEST(JsonObjectTest, AddsMembersInOrderAndFindsTheFirstByExactName) {
  JsonDocument doc;
  JsonObject* obj = doc.NewObject();
  EXPECT_EQ(obj->AddString(u"DBINFO", "first"), 0);
  EXPECT_EQ(obj->AddString("DBINFO", "second"), 1);
  EXPECT_EQ(obj->AddMember(u"N", doc.NewNull()), 2);
  EXPECT_EQ(obj->AddMember(u"X", nullptr), -1);
  EXPECT_EQ(obj->AddMember("X", nullptr), -1);
  EXPECT_EQ(obj->Count(), 3);

  ASSERT_NE(obj->FieldByName(u"DBINFO"), nullptr);
  EXPECT_EQ(obj->FieldByName(u"DBINFO")->Value().text(), u"first");
  // The 8-bit and UTF-16 overloads of FieldByName reach the same member node.
  EXPECT_EQ(obj->FieldByName("DBINFO"), obj->FieldByName(u"DBINFO"));
  EXPECT_EQ(obj->FieldByName(u"dbinfo"), nullptr);
  EXPECT_EQ(obj->FieldByName(u"DBINF"), nullptr);
  EXPECT_EQ(obj->FieldByName(u"X"), nullptr);
  EXPECT_EQ(obj->Member(1).name, u"DBINFO");
}

// AddString converts 8-bit names and values through the code page into UTF-16 before storing them,
// as the expected code units show for each byte used here. AddWideString stores UTF-16 text
// unchanged.
TEST(JsonObjectTest, AddStringConvertsTheCodePage) {
  JsonDocument doc;
  JsonObject* obj = doc.NewObject();
  obj->AddString("K\xC9Y", "caf\xE9 \x80 \x81");
  const JsonMember& m = obj->Member(0);
  EXPECT_EQ(m.name, u"K\u00C9Y");
  EXPECT_EQ(static_cast<const JsonString*>(m.node)->text(), u"caf\u00E9 \u20AC \u0081");
  obj->AddWideString(u"W", u"\u4E2D");
  EXPECT_EQ(obj->FieldByName(u"W")->Value().text(), u"\u4E2D");
}

// Child returns nullptr for any index outside 0..Count()-1, negative ones included, and for any
// index of an empty list. AddItem returns the new index or -1 for a null node, and AddObject
// appends at the next index, so a sits at 0 and o at 1.
TEST(JsonListTest, ChildIsNullOutsideTheList) {
  JsonDocument doc;
  JsonList* list = doc.NewList();
  EXPECT_EQ(list->Child(0), nullptr);
  JsonNode* a = doc.NewString(u"a");
  EXPECT_EQ(list->AddItem(a), 0);
  EXPECT_EQ(list->AddItem(nullptr), -1);
  JsonObject* o = list->AddObject();
  EXPECT_EQ(list->Count(), 2);
  EXPECT_EQ(list->Child(0), a);
  EXPECT_EQ(list->Child(1), o);
  EXPECT_EQ(list->Child(2), nullptr);
  EXPECT_EQ(list->Child(-1), nullptr);
}

// A node has at most one parent, and that parent is in its own document. A foreign node, a node
// already placed in a container, or a container added to itself all throw Error. The final counts
// show that each refused call left its container unchanged.
TEST(JsonNodeTest, RefusesANodeOfAnotherDocumentOrAddedTwice) {
  JsonDocument doc;
  JsonDocument other;
  JsonObject* obj = doc.NewObject();
  JsonList* list = doc.NewList();
  JsonNode* s = doc.NewString(u"s");
  EXPECT_THROW(obj->AddMember(u"A", other.NewNull()), Error);
  obj->AddMember(u"A", s);
  EXPECT_THROW(list->AddItem(s), Error);
  EXPECT_THROW(obj->AddMember(u"B", s), Error);
  EXPECT_THROW(obj->AddMember(u"C", obj), Error);
  EXPECT_THROW(list->AddItem(list), Error);
  EXPECT_EQ(obj->Count(), 1);
  EXPECT_EQ(list->Count(), 0);
}

// Filling both documents with 100000 strings spreads each over many arena blocks. The ownership
// check is therefore tested with early from doc's first block and with foreign nodes taken from
// the end of other.
TEST(JsonNodeTest, RefusesNodesOfEveryKindFromAnotherDocument) {
  JsonDocument doc;
  JsonDocument other;
  JsonObject* obj = doc.NewObject();
  JsonNode* early = doc.NewBoolean(true);  // then enough nodes to fill many arena blocks
  for (int i = 0; i < 100000; ++i) other.NewString(u"filler filler filler");
  for (int i = 0; i < 100000; ++i) doc.NewString(u"filler filler filler");
  const std::vector<JsonNode*> foreign = {
      other.NewObject(), other.NewList(),      other.NewString(u"s"), other.NewNumber(1),
      other.NewNumber(0.5), other.NewBoolean(false), other.NewNull()};
  for (JsonNode* node : foreign) {
    EXPECT_THROW(obj->AddMember(u"F", node), Error) << static_cast<int>(node->kind());
    // AddList succeeds and adds a member "L" before AddItem throws, so obj gains one member per
    // foreign node. With 7 foreign nodes, E lands at index 7.
    EXPECT_THROW(obj->AddList(u"L")->AddItem(node), Error) << static_cast<int>(node->kind());
  }
  EXPECT_EQ(obj->AddMember(u"E", early), static_cast<int32_t>(foreign.size()));
  EXPECT_EQ(obj->FieldByName(u"E"), early);
  EXPECT_EQ(obj->FieldByName(u"F"), nullptr);
}

// NewNumber keeps each double bit for bit, but writing is lossy. Both zeros print as 0, integral
// values print without a fraction, 1e300 prints as 1E300, the smallest subnormal prints with 15
// significant digits, and infinity and NaN print as null.
TEST(JsonNodeTest, NumbersKeepTheirExactValue) {
  const double values[] = {0.0,
                           -0.0,
                           1,
                           -1,
                           2147483647.0,
                           -2147483648.0,
                           2147483648.0,
                           -2147483649.0,
                           0.5,
                           -123456.789,
                           1e300,
                           -4.9e-324,
                           std::numeric_limits<double>::infinity(),
                           std::numeric_limits<double>::quiet_NaN()};
  JsonDocument doc;
  for (double v : values) {
    const double got = doc.NewNumber(v)->value();
    // memcmp rather than ==, because -0.0 == 0.0 and NaN never equals itself.
    EXPECT_EQ(std::memcmp(&got, &v, sizeof(v)), 0) << v;
  }
  JsonList* list = doc.NewList();
  for (double v : values) list->AddItem(doc.NewNumber(v));
  EXPECT_EQ(GenerateText(*list),
            "[0,0,1,-1,2147483647,-2147483648,2147483648,-2147483649,0.5,-123456.789,1E300,"
            "-4.94065645841247E-324,null,null]");
}

// AsObject, AsList and AsBoolean return the same pointer for a node of the matching kind and pass
// nullptr through. For any other kind they throw EInvalidCast, and a string whose text reads
// "true" counts as another kind.
TEST(JsonNodeTest, TypedAccessRaisesInvalidClassTypecast) {
  JsonDocument doc;
  JsonNode* object = doc.NewObject();
  JsonNode* list = doc.NewList();
  JsonNode* boolean = doc.NewBoolean(true);
  JsonNode* number = doc.NewNumber(1);
  EXPECT_EQ(AsObject(object), object);
  EXPECT_EQ(AsList(list), list);
  EXPECT_EQ(AsBoolean(boolean), boolean);
  EXPECT_TRUE(AsBoolean(boolean)->value());
  EXPECT_EQ(AsObject(static_cast<JsonNode*>(nullptr)), nullptr);
  EXPECT_EQ(AsList(static_cast<JsonNode*>(nullptr)), nullptr);
  EXPECT_EQ(AsBoolean(static_cast<JsonNode*>(nullptr)), nullptr);
  for (JsonNode* wrong : {list, boolean, number}) {
    // try/catch rather than EXPECT_THROW, so the message text is checked along with the type.
    // ADD_FAILURE reports a call that threw nothing.
    try {
      AsObject(wrong);
      ADD_FAILURE();
    } catch (const EInvalidCast& e) {
      EXPECT_STREQ(e.what(), "Invalid class typecast");
    }
  }
  EXPECT_THROW(AsList(object), EInvalidCast);
  EXPECT_THROW(AsBoolean(number), EInvalidCast);
  EXPECT_THROW(AsBoolean(static_cast<const JsonNode*>(doc.NewString(u"true"))), EInvalidCast);
}

// Value() gives a Variant. A string gives kOleStr, and a number gives its double. A boolean gives
// kBoolean with integer -1 for true and 0 for false. Null, object and list nodes all give a null
// variant.
TEST(JsonNodeTest, ValueOfEachKind) {
  JsonDocument doc;
  EXPECT_EQ(doc.NewString(u"x")->Value().kind(), VariantKind::kOleStr);
  EXPECT_EQ(doc.NewNumber(2.5)->Value().number(), 2.5);
  EXPECT_EQ(doc.NewBoolean(true)->Value().integer(), -1);
  EXPECT_EQ(doc.NewBoolean(false)->Value().integer(), 0);
  EXPECT_EQ(doc.NewBoolean(false)->Value().kind(), VariantKind::kBoolean);
  EXPECT_TRUE(doc.NewNull()->Value().is_null());
  EXPECT_TRUE(doc.NewObject()->Value().is_null());
  EXPECT_TRUE(doc.NewList()->Value().is_null());
}

// Reset drops the tree but keeps the memory. After two warm-up rounds MemoryUsage is taken as the
// steady size, and 100 further rebuilds of the same 40-member object must neither grow it nor
// change the written text.
TEST(JsonDocumentTest, ResetReusesItsMemoryForTheNextTree) {
  JsonDocument doc;
  auto build = [&doc] {
    JsonObject* client = doc.NewObject();
    for (int i = 0; i < 40; ++i) client->AddString(u"FIELD", std::string(50, 'x'));
    return client;
  };
  std::string first = GenerateText(*build());
  for (int warm_up = 0; warm_up < 2; ++warm_up) {
    doc.Reset();
    build();
  }
  const size_t steady = doc.MemoryUsage();
  for (int round = 0; round < 100; ++round) {
    doc.Reset();
    EXPECT_EQ(doc.root(), nullptr);
    EXPECT_EQ(GenerateText(*build()), first);
  }
  EXPECT_EQ(doc.MemoryUsage(), steady);
}

// Moving a document carries its nodes along: root keeps its address, can still be extended, and is
// written through the moved-to document, while the moved-from document reports no root.
TEST(JsonDocumentTest, MovesWithItsNodes) {
  JsonDocument doc;
  JsonObject* root = doc.NewObject();
  root->AddString(u"A", "1");
  doc.set_root(root);
  JsonDocument moved(std::move(doc));
  EXPECT_EQ(moved.root(), root);
  EXPECT_EQ(doc.root(), nullptr);  // NOLINT(bugprone-use-after-move)
  root->AddString(u"B", "2");
  EXPECT_EQ(GenerateText(*moved.root()), R"({"A":"1","B":"2"})");
  doc.Reset();  // a moved-from document is usable again after Reset
  doc.NewObject()->AddString(u"C", "3");
}

}  // namespace
}  // namespace korvel::json
