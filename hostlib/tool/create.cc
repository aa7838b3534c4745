/*
 * Builds host databases and lone abbreviation files from fixtures. CreateDatabaseFiles refuses
 * existing paths, opens one writer for the database and one for ABBREV.DB beside it, and lets the
 * caller's fill add records. It finishes both writers before publishing either, and withdraws the
 * database if the abbreviation file cannot be published. CreateFromFixture feeds a parsed fixture
 * through it; CreateAbbrevFile uses a single writer.
 */
#include <random>

#include "hostlib/host_files.h"
#include "hostlib/tool/commands.h"
#include "hostlib/tool/fixture.h"

namespace korvel::hostlib {

namespace {

void RefuseExisting(const std::string& path) {
  if (Exists(path)) throw ToolError(path + " already exists");
}

}  // namespace

void CreateDatabaseFiles(const std::string& db_path, const HostInfo& info,
                         const std::function<void(HostFileWriter&, HostFileWriter&)>& fill) {
  std::string abbrev_path = AbbrevPathFor(db_path);
  // Both paths are checked before either writer exists, so a refusal creates nothing.
  RefuseExisting(db_path);
  RefuseExisting(abbrev_path);
  HostFileWriter db(db_path, HostFileWriter::Kind::kDatabase);
  HostFileWriter abbreviations(abbrev_path, HostFileWriter::Kind::kAbbreviations);
  db.WriteInfo(info);
  fill(db, abbreviations);
  db.Finish();
  abbreviations.Finish();
  // Both writers finish before either publishes. The only failure left after the first Publish is
  // the second one, and Unpublish undoes that.
  db.Publish();
  try {
    abbreviations.Publish();
  } catch (...) {
    db.Unpublish();
    throw;
  }
}

void CreateFromFixture(const std::string& db_path, const std::string& fixture_path) {
  RefuseExisting(db_path);
  Fixture fixture = ReadFixture(fixture_path);
  if (!fixture.has_unique_id) {
    std::random_device random;
    // The mask clears the sign bit, so a drawn id is never negative.
    fixture.info.unique_id = static_cast<int32_t>(random() & 0x7FFFFFFF);
  }
  CreateDatabaseFiles(db_path, fixture.info, [&](HostFileWriter& db, HostFileWriter& abbrev) {
    for (const auto& [table, records] : fixture.records) {
      for (const FixtureRecord& r : records) db.AddRecord(table, r.values, r.defaults);
    }
    for (const RecordBuilder& r : fixture.abbreviations) abbrev.AddRecord(kAbbrevTable, r, {});
  });
}

void CreateAbbrevFile(const std::string& path, const std::string& fixture_path) {
  RefuseExisting(path);
  Fixture fixture = ReadFixture(fixture_path);
  HostFileWriter abbrev(path, HostFileWriter::Kind::kAbbreviations);
  for (const RecordBuilder& r : fixture.abbreviations) abbrev.AddRecord(kAbbrevTable, r, {});
  abbrev.Finish();
  abbrev.Publish();
}

}  // namespace korvel::hostlib
