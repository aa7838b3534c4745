// The commands of korvel-hostdb, the admin tool of the host database. Each
// throws ToolError (or HostError) with the message to show; nothing is left
// behind by a command that fails.
#ifndef KORVEL_HOSTLIB_TOOL_COMMANDS_H_
#define KORVEL_HOSTLIB_TOOL_COMMANDS_H_

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

#include "hostlib/store.h"

namespace korvel::hostlib {

// Creates the database at db_path and ABBREV.DB beside it, both whole or
// neither: WriteInfo(info), then fill(db, abbreviations) adds the records.
// Refuses when either file exists.
void CreateDatabaseFiles(const std::string& db_path, const HostInfo& info,
                         const std::function<void(HostFileWriter&, HostFileWriter&)>& fill);

// korvel-hostdb create DBFILE FIXTURE.json
void CreateFromFixture(const std::string& db_path, const std::string& fixture_path);

// korvel-hostdb abbrev FILE FIXTURE.json: a standalone abbreviation file of
// the fixture's "abbreviations". Refuses an existing FILE.
void CreateAbbrevFile(const std::string& path, const std::string& fixture_path);

struct SampleSize {
  int64_t clients = 100;
  int64_t users = 5;
  int64_t activities = 12;
  int64_t expenses = 6;
  int64_t references = 40;
  int64_t abbreviations = 10;
  uint64_t seed = 1;
  // --device-document FILE: also write a device document for the database.
  std::string device_document;
};

// korvel-hostdb sample DBFILE [--clients N] ...: a realistic synthetic
// database; the same size and seed give the same database. With a device
// document path, also a device document of that database: its "DBID", and
// time slips, an expense slip and a timer of its first users, clients,
// activities and expenses (those there are). Refuses an existing DBFILE,
// ABBREV.DB or device document; writes all or nothing.
void CreateSample(const std::string& db_path, const SampleSize& size);

// korvel-hostdb dump DBFILE TABLE: one JSON object a line for each record of
// the table, written to out.
void Dump(const std::string& db_path, uint16_t table, std::FILE* out);

}  // namespace korvel::hostlib

#endif  // KORVEL_HOSTLIB_TOOL_COMMANDS_H_
