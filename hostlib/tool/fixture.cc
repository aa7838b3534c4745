/*
 * Reads a fixture file into a Fixture and stops at the first fault, with a message that says where
 * it is. ParseJson first locates any syntax error itself to give a line and column. It then has
 * SQLite's json_tree flatten the text into a vector of nodes whose children are indexes, refusing
 * repeated member names. FixtureReader walks those nodes from the root, checking each key and
 * type, applying settings to a default catalog and HostInfo, and turning record values into stored
 * bytes. ReadFixture puts the path in front of any HostError from below.
 */
#include "hostlib/tool/fixture.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>

#include "hostlib/host_files.h"
#include "hostlib/tool/host_text.h"
#include "hostlib/tool/json_syntax.h"

namespace korvel::hostlib {

namespace {

// One value of the JSON document, as SQLite's json_tree lists it.
struct JsonNode {
  // These are the type names json_tree reports. A JSON 2.0 is "real", so it is refused wherever a
  // whole number is expected.
  std::string type;  // null, true, false, integer, real, text, array, object
  std::string key;   // the member's name, for members of objects
  // Taken from json_tree's fullkey and used as the place in error messages.
  std::string path;  // e.g. $.records."22"[0]
  int64_t integer = 0;
  std::string text;
  std::vector<size_t> children;
};

std::string ReadWholeFile(const std::string& path) {
  // Binary mode keeps the bytes as they are, and errno names the reason when the file cannot be
  // opened.
  std::ifstream in(StreamPath(path), std::ios::binary);
  if (!in) throw ToolError("cannot read " + path + ": " + std::strerror(errno));
  std::ostringstream out;
  out << in.rdbuf();
  if (in.bad()) throw ToolError("cannot read " + path);
  return out.str();
}

// The document as nodes; nodes[0] is the root.
std::vector<JsonNode> ParseJson(const std::string& file, const std::string& text) {
  // FindJsonSyntaxError gives the place of a fault. json_valid then makes sure SQLite also accepts
  // the text before json_tree reads it.
  if (auto error = FindJsonSyntaxError(text)) {
    throw ToolError(file + ": not valid JSON at " + LineAndColumn(text, error->offset) + ": " +
                    error->reason);
  }
  Connection db = Connection::OpenMemory();
  Statement valid(db, "SELECT json_valid(?1)");
  valid.BindText(1, text);
  if (!valid.Step() || valid.Int(0) != 1) throw ToolError(file + ": not valid JSON");

  // atom is the value of a scalar and is null for arrays and objects; only integer and text atoms
  // are kept.
  Statement tree(db, "SELECT id, parent, type, key, atom, fullkey FROM json_tree(?1)");
  tree.BindText(1, text);
  std::vector<JsonNode> nodes;
  std::map<int64_t, size_t> by_id;
  // The loop relies on json_tree listing each parent before its children, since by_id.at must
  // already hold the parent's id.
  while (tree.Step()) {
    JsonNode node;
    node.type = std::string(tree.Blob(2));
    node.path = std::string(tree.Blob(5));
    if (node.type == "integer") node.integer = tree.Int(4);
    if (node.type == "text") node.text = std::string(tree.Blob(4));
    size_t index = nodes.size();
    by_id[tree.Int(0)] = index;
    if (!tree.IsNull(1)) {
      // This reference is used only before nodes grows at the push_back below, so it cannot
      // dangle.
      JsonNode& parent = nodes[by_id.at(tree.Int(1))];
      if (parent.type == "object") {
        node.key = std::string(tree.Blob(3));
        // Compares the name against the members already read. For example, {"a":1,"a":2} fails
        // with the object's path and "a" appearing twice. Array elements keep an empty key and are
        // not compared.
        for (size_t sibling : parent.children) {
          if (nodes[sibling].key == node.key) {
            throw ToolError(file + ": " + parent.path + ": the name \"" + node.key +
                            "\" appears twice");
          }
        }
      }
      parent.children.push_back(index);
    }
    nodes.push_back(std::move(node));
  }
  // An empty result counts as invalid JSON, so nodes[0] always exists for the reader.
  if (nodes.empty()) throw ToolError(file + ": not valid JSON");
  return nodes;
}

// A decimal id of 0 to 65535 ("22", "104"), or nothing.
std::optional<uint16_t> ParseId(const std::string& s) {
  // At most five decimal digits are allowed, so stoul can neither overflow nor throw. "0" passes,
  // but a leading zero such as "065" does not, and neither does "65536".
  if (s.empty() || s.size() > 5 || s.find_first_not_of("0123456789") != std::string::npos) {
    return std::nullopt;
  }
  unsigned long v = std::stoul(s);
  if (v > 0xFFFF || (s.size() > 1 && s[0] == '0')) return std::nullopt;
  return static_cast<uint16_t>(v);
}

class FixtureReader {
 public:
  FixtureReader(std::string file, std::vector<JsonNode> nodes)
      : file_(std::move(file)), nodes_(std::move(nodes)) {}

  // Read moves fixture_ out at the end, so one reader serves one call.
  Fixture Read() {
    const JsonNode& root = nodes_[0];
    Expect(root, "object", root.path, "the fixture must be a JSON object");
    fixture_.info.catalog = Catalog::Default();
    // Every top-level key is checked before any is applied, so a misspelt key is reported before
    // any error in the settings.
    static const std::set<std::string> kKeys = {"uniqueId",     "moneyDecimals", "terminology",
                                                "security",     "fields",        "records",
                                                "abbreviations"};
    for (size_t c : root.children) {
      if (kKeys.count(nodes_[c].key) == 0) Fail(nodes_[c].path, "unknown key");
    }
    // Fields first: the records are checked against the changed catalog.
    if (const JsonNode* n = Member(root, "uniqueId")) {
      fixture_.info.unique_id = static_cast<int32_t>(Integer(*n, n->path, INT32_MIN, INT32_MAX));
      // Marks the id as given, so CreateFromFixture keeps it instead of drawing a random one; a
      // given 0 counts too.
      fixture_.has_unique_id = true;
    }
    if (const JsonNode* n = Member(root, "moneyDecimals")) {
      fixture_.info.money_decimals = static_cast<uint16_t>(Integer(*n, n->path, 0, 0xFFFF));
    }
    if (const JsonNode* n = Member(root, "terminology")) ReadTerminology(*n);
    if (const JsonNode* n = Member(root, "security")) ReadSecurity(*n);
    if (const JsonNode* n = Member(root, "fields")) ReadFields(*n);
    if (const JsonNode* n = Member(root, "records")) ReadRecords(*n);
    if (const JsonNode* n = Member(root, "abbreviations")) ReadAbbreviations(*n);
    return std::move(fixture_);
  }

 private:
  [[noreturn]] void Fail(const std::string& where, const std::string& what) const {
    throw ToolError(file_ + ": " + where + ": " + what);
  }

  void Expect(const JsonNode& n, const char* type, const std::string& where,
              const std::string& what) const {
    if (n.type != type) Fail(where, what);
  }

  const JsonNode* Member(const JsonNode& object, const std::string& key) const {
    for (size_t c : object.children) {
      if (nodes_[c].key == key) return &nodes_[c];
    }
    return nullptr;
  }

  const JsonNode& Child(const JsonNode& n, size_t i) const { return nodes_[n.children[i]]; }

  // Only a JSON integer passes, and it must lie within min and max. For example, moneyDecimals
  // 70000 fails with "70000 is not between 0 and 65535".
  int64_t Integer(const JsonNode& n, const std::string& where, int64_t min, int64_t max) const {
    if (n.type != "integer") Fail(where, "expected a whole number");
    if (n.integer < min || n.integer > max) {
      Fail(where, std::to_string(n.integer) + " is not between " + std::to_string(min) + " and " +
                      std::to_string(max));
    }
    return n.integer;
  }

  uint16_t Id(const JsonNode& n, const std::string& where) const {
    return static_cast<uint16_t>(Integer(n, where, 0, 0xFFFF));
  }

  // Converts the text to the host code page; Utf8ToHost's own problem text becomes the message
  // when conversion fails.
  std::string HostText(const JsonNode& n, const std::string& where) const {
    Expect(n, "text", where, "expected a string");
    std::string out, problem;
    if (!Utf8ToHost(n.text, &out, &problem)) Fail(where, problem);
    if (out.find('\0') != std::string::npos)
      Fail(where, "a host text cannot hold a zero character");
    return out;
  }

  // Each member is a term id naming exactly two strings, singular then plural, and the entry for
  // that id is set to them.
  void ReadTerminology(const JsonNode& terms) {
    Expect(terms, "object", terms.path, "expected an object of term ids");
    for (size_t c : terms.children) {
      const JsonNode& words = nodes_[c];
      auto id = ParseId(words.key);
      if (!id) Fail(words.path, "\"" + words.key + "\" is not a term id (0 to 65535)");
      if (words.type != "array" || words.children.size() != 2) {
        Fail(words.path, "expected [singular, plural]");
      }
      fixture_.info.terms[*id] = Term{HostText(Child(words, 0), Child(words, 0).path),
                                      HostText(Child(words, 1), Child(words, 1).path)};
    }
  }

  // Each item must have exactly the members ids and allowed. The pair of ids keys the map, so a
  // later item for the same pair replaces an earlier one.
  void ReadSecurity(const JsonNode& list) {
    Expect(list, "array", list.path, "expected a list of {\"ids\": [a, b], \"allowed\": ...}");
    for (size_t c : list.children) {
      const JsonNode& item = nodes_[c];
      Expect(item, "object", item.path, "expected {\"ids\": [a, b], \"allowed\": true or false}");
      const JsonNode* ids = Member(item, "ids");
      const JsonNode* allowed = Member(item, "allowed");
      if (ids == nullptr || allowed == nullptr || item.children.size() != 2) {
        Fail(item.path, "expected {\"ids\": [a, b], \"allowed\": true or false}");
      }
      if (ids->type != "array" || ids->children.size() != 2) Fail(ids->path, "expected [a, b]");
      if (allowed->type != "true" && allowed->type != "false") {
        Fail(allowed->path, "expected true or false");
      }
      std::pair<uint16_t, uint16_t> pair{Id(Child(*ids, 0), Child(*ids, 0).path),
                                         Id(Child(*ids, 1), Child(*ids, 1).path)};
      fixture_.info.security[pair] = allowed->type == "true";
    }
  }

  // Items are applied in order, so a later item for the same table and field replaces or removes
  // what an earlier one did. Records are read after this, so they see the changed catalog.
  void ReadFields(const JsonNode& list) {
    Expect(list, "array", list.path,
           "expected a list of {\"table\", \"field\", \"type\", \"size\"}");
    for (size_t c : list.children) {
      const JsonNode& item = nodes_[c];
      Expect(item, "object", item.path, "expected {\"table\", \"field\", \"type\", \"size\"}");
      for (size_t k : item.children) {
        const std::string& key = nodes_[k].key;
        if (key != "table" && key != "field" && key != "type" && key != "size") {
          Fail(nodes_[k].path, "unknown key");
        }
      }
      const JsonNode* table = Member(item, "table");
      const JsonNode* field = Member(item, "field");
      const JsonNode* type = Member(item, "type");
      if (table == nullptr || field == nullptr || type == nullptr) {
        Fail(item.path, "a field needs \"table\", \"field\" and \"type\"");
      }
      uint16_t t = Id(*table, table->path), f = Id(*field, field->path);
      if (type->type == "null") {
        fixture_.info.catalog.Remove(t, f);
        continue;
      }
      // def.size is settled below from "size" and the type's natural width.
      FieldDef def{static_cast<int32_t>(Integer(*type, type->path, INT32_MIN, INT32_MAX)), 0};
      const JsonNode* size = Member(item, "size");
      // A natural width of 0 means the type needs an explicit size. Otherwise, size may be left
      // out or must equal that width; for example, a 4-byte type with "size": 2 fails.
      uint16_t natural = DefaultWidth(def.type);
      if (size != nullptr) {
        def.size = static_cast<uint16_t>(Integer(*size, size->path, 1, 0xFFFF));
        if (natural != 0 && def.size != natural) {
          Fail(size->path, "type " + std::to_string(def.type) + " is " + std::to_string(natural) +
                               " bytes wide");
        }
      } else if (natural == 0) {
        Fail(item.path, "type " + std::to_string(def.type) + " needs a \"size\"");
      } else {
        def.size = natural;
      }
      fixture_.info.catalog.Set(t, f, def);
    }
  }

  // Fills `record` from the object of one record of `table`.
  void ReadRecord(const JsonNode& object, uint16_t table, const std::string& where,
                  FixtureRecord* record) {
    // FieldKey catches the same field named two ways. In table 22, "101" and "22:101" both name
    // field 101, so the second fails as given twice.
    std::set<uint32_t> seen;
    for (size_t c : object.children) {
      const JsonNode& value = nodes_[c];
      std::string at = where + ", field \"" + value.key + "\"";
      // Only slips take "defaults"; for other tables the key fails as a field id. A null leaves
      // defaults unset.
      if (value.key == "defaults" && table == kSlipTable) {
        if (value.type != "null") {
          record->defaults = static_cast<uint32_t>(Integer(value, at, 0, UINT32_MAX));
        }
        continue;
      }
      // "104" reads as field 104 of the record's own table, and "30:104" as field 104 of table 30.
      size_t colon = value.key.find(':');
      auto t = colon == std::string::npos ? std::optional<uint16_t>(table)
                                          : ParseId(value.key.substr(0, colon));
      auto f = ParseId(colon == std::string::npos ? value.key : value.key.substr(colon + 1));
      if (!t || !f) Fail(at, "expected a field id F or TABLE:F");
      if (*t != table && !IsRelated(table, *t)) {
        Fail(at,
             "table " + std::to_string(*t) + " is not related to table " + std::to_string(table));
      }
      // The lookup uses the catalog as changed by "fields", so a removed field fails here.
      const FieldDef* def = fixture_.info.catalog.Find(*t, *f);
      if (def == nullptr) {
        Fail(at, "no field " + std::to_string(*f) + " in table " + std::to_string(*t));
      }
      if (!seen.insert(FieldKey(*t, *f)).second) Fail(at, "the field is given twice");
      record->values.Set(*t, *f, Value(value, *def, at));
    }
  }

  // The stored bytes of one field's value.
  std::string Value(const JsonNode& value, const FieldDef& def, const std::string& at) const {
    if (HoldsText(def)) {
      if (value.type != "text") Fail(at, "expected a string");
      std::string text = HostText(value, at);
      // Texts are measured after conversion, in host bytes, against the field's size.
      if (text.size() > def.size) {
        Fail(at, "a text of " + std::to_string(text.size()) +
                     " characters does not fit the field's size of " + std::to_string(def.size));
      }
      return text;
    }
    // Yes/no fields take true as 1 and false as 0, stored at the field's size.
    if (def.type == kTypeYesNo && (value.type == "true" || value.type == "false")) {
      return NumberBytes(value.type == "true" ? 1 : 0, def.size);
    }
    if (value.type != "integer") {
      Fail(at, def.type == kTypeYesNo ? "expected true, false or a whole number"
                                      : "expected a whole number");
    }
    // Size 1 holds 0 to 255, size 2 a signed 16-bit value, and any other size a signed 32-bit
    // value; for example, 40000 in a 2-byte field fails.
    int64_t min = def.size == 1 ? 0 : def.size == 2 ? INT16_MIN : INT32_MIN;
    int64_t max = def.size == 1 ? 0xFF : def.size == 2 ? INT16_MAX : INT32_MAX;
    return NumberBytes(Integer(value, at, min, max), def.size);
  }

  void ReadRecords(const JsonNode& tables) {
    Expect(tables, "object", tables.path, "expected an object of table ids");
    for (size_t c : tables.children) {
      const JsonNode& list = nodes_[c];
      auto table = ParseId(list.key);
      if (!table) Fail(list.path, "\"" + list.key + "\" is not a table id");
      if (*table == kAbbrevTable) Fail(list.path, "abbreviations go in \"abbreviations\"");
      if (IsRelatedOnly(*table)) {
        Fail(list.path, "table " + list.key + " is a related table: give its fields as \"" +
                            list.key + ":F\" in the records of its main table");
      }
      if (!fixture_.info.catalog.HasTable(*table)) Fail(list.path, "no table " + list.key);
      Expect(list, "array", list.path, "expected a list of records");
      // Each table's records keep array order; each record is appended empty and then filled by
      // ReadRecord.
      auto& records = fixture_.records[*table];
      for (size_t i = 0; i < list.children.size(); ++i) {
        const JsonNode& object = Child(list, i);
        std::string where = "table " + list.key + ", record " + std::to_string(i + 1);
        Expect(object, "object", where, "expected an object");
        ReadRecord(object, *table, where, &records.emplace_back());
      }
    }
  }

  // Each abbreviation is read as a record of kAbbrevTable, so its keys are field ids like any
  // record's and "defaults" is refused; only the values are kept.
  void ReadAbbreviations(const JsonNode& list) {
    Expect(list, "array", list.path, "expected a list of abbreviations");
    for (size_t i = 0; i < list.children.size(); ++i) {
      const JsonNode& object = Child(list, i);
      std::string where = "abbreviation " + std::to_string(i + 1);
      Expect(object, "object", where, "expected an object");
      FixtureRecord record;
      ReadRecord(object, kAbbrevTable, where, &record);
      fixture_.abbreviations.push_back(std::move(record.values));
    }
  }

  std::string file_;
  std::vector<JsonNode> nodes_;
  Fixture fixture_;
};

}  // namespace

Fixture ReadFixture(const std::string& path) {
  std::string text = ReadWholeFile(path);
  // ReadWholeFile stays outside the try because it already throws ToolError; a HostError from the
  // layers below gets the path put in front.
  try {
    return FixtureReader(path, ParseJson(path, text)).Read();
  } catch (const HostError& e) {
    throw ToolError(path + ": " + e.what());
  }
}

}  // namespace korvel::hostlib
