/*
 * Writes every record of one table as a line of JSON. ColumnsOf lists the table's own catalog
 * fields and then those of its related tables, naming each "F" or "T:F" as a fixture record would.
 * Dumper turns each stored record into one object through a reused RecordView and line buffer.
 * Abbreviations are read from ABBREV.DB beside the database; other tables are read by scanning the
 * database.
 */
#include <cerrno>
#include <cstring>

#include "hostlib/host_files.h"
#include "hostlib/tool/commands.h"
#include "hostlib/tool/fixture.h"
#include "hostlib/tool/host_text.h"

namespace korvel::hostlib {

namespace {

struct Column {
  uint16_t table;
  uint16_t field;
  FieldDef def;
  std::string name;  // "\"F\":" or "\"T:F\":"
};

// The member name of a column: "F": or "T:F":.
std::string MemberName(const std::string& key) {
  std::string name;
  name.reserve(key.size() + 3);
  name.push_back('"');
  name.append(key);
  name.append("\":");
  return name;
}

// Own fields come first, then each related table's. For example, field 104 of related table 30
// gets the name "30:104":, so a dumped line uses the same keys a fixture record takes.
std::vector<Column> ColumnsOf(const Catalog& catalog, uint16_t table) {
  std::vector<Column> columns;
  for (const auto& [field, def] : catalog.FieldsOf(table)) {
    columns.push_back(Column{table, field, def, MemberName(std::to_string(field))});
  }
  for (uint16_t related : RelatedTables(table)) {
    for (const auto& [field, def] : catalog.FieldsOf(related)) {
      std::string key = std::to_string(related);
      key.push_back(':');
      key.append(std::to_string(field));
      columns.push_back(Column{related, field, def, MemberName(key)});
    }
  }
  return columns;
}

void AppendJsonString(std::string_view utf8, std::string* out) {
  out->push_back('"');
  for (char c : utf8) {
    switch (c) {
      case '"': *out += "\\\""; break;
      case '\\': *out += "\\\\"; break;
      case '\n': *out += "\\n"; break;
      case '\r': *out += "\\r"; break;
      case '\t': *out += "\\t"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          char escape[8];
          std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(c));
          *out += escape;
        } else {
          out->push_back(c);
        }
    }
  }
  out->push_back('"');
}

class Dumper {
 public:
  Dumper(std::vector<Column> columns, bool slips, std::FILE* out)
      : columns_(std::move(columns)), slips_(slips), out_(out) {}

  void Record(int32_t position, std::string_view stored, std::optional<uint32_t> defaults) {
    // A record the view cannot read stops the dump at that record; lines already written stay in
    // out.
    if (!view_.Assign(stored)) {
      throw ToolError("record " + std::to_string(position) + " is damaged");
    }
    line_.clear();
    line_.push_back('{');
    for (const Column& c : columns_) {
      line_ += c.name;
      std::string_view value = view_.Get(c.table, c.field);
      if (HoldsText(c.def)) {
        AppendJsonString(HostToUtf8(value), &line_);
      } else {
        line_ += std::to_string(StoredNumber(value, c.def.size));
      }
      // Every value is followed by a comma. For slips, "defaults" comes after the last one;
      // otherwise the last comma is dropped. A table with no columns leaves just "{" here, which
      // gives {}.
      line_ += ',';
    }
    if (slips_) {
      line_ += "\"defaults\":" + (defaults ? std::to_string(*defaults) : std::string("null"));
    } else if (line_.size() > 1) {
      line_.pop_back();
    }
    line_ += "}\n";
    if (std::fwrite(line_.data(), 1, line_.size(), out_) != line_.size()) Fail();
  }

  void Finish() {
    // Buffered write errors may show only at the flush, so Finish must run after the last record.
    if (std::fflush(out_) != 0 || std::ferror(out_)) Fail();
  }

 private:
  [[noreturn]] void Fail() {
    throw ToolError(std::string("cannot write the dump: ") + std::strerror(errno));
  }

  std::vector<Column> columns_;
  bool slips_;
  std::FILE* out_;
  RecordView view_;
  std::string line_;
};

}  // namespace

void Dump(const std::string& db_path, uint16_t table, std::FILE* out) {
  auto file = HostFile::Open(db_path, true);
  if (!file) throw ToolError(db_path + " is not a host database");
  const Catalog& catalog = file->info().catalog;
  if (IsRelatedOnly(table)) {
    throw ToolError("table " + std::to_string(table) +
                    " is a related table: its fields are dumped with its main table");
  }
  // The abbreviation table need not be in the catalog, since it is dumped from its own file.
  if (table != kAbbrevTable && !catalog.HasTable(table)) {
    throw ToolError("no table " + std::to_string(table) + " in " + db_path);
  }
  Dumper dumper(ColumnsOf(catalog, table), table == kSlipTable, out);
  if (table == kAbbrevTable) {
    std::string abbrev_path = AbbrevPathFor(db_path);
    // Without ABBREV.DB, the abbreviation dump writes no lines and does not fail.
    if (!IsMissing(abbrev_path)) {
      std::vector<std::string> records = ReadAbbrevFile(abbrev_path);
      for (size_t i = 0; i < records.size(); ++i) {
        dumper.Record(static_cast<int32_t>(i + 1), records[i], std::nullopt);
      }
    }
  } else {
    file->Scan(table, [&](int32_t position, const RecordRef& r) {
      dumper.Record(position, r.data, r.defaults);
    });
  }
  dumper.Finish();
}

}  // namespace korvel::hostlib
