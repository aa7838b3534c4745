// ExportData: the order of the sections, "GENERAL", "USERS", and the helpers
// that every section shares.
#include <iostream>
#include <string>
#include <utility>

#include "hostdb/host_ids.h"
#include "platform/error.h"
#include "sync/export_internal.h"
#include "sync/synch_data.h"

namespace korvel::sync {

using hostdb::TAPITableC;

DocumentStream::DocumentStream(std::string path)
    : file_(std::move(path)), writer_(file_.buffer()) {}

void DocumentStream::Commit() { file_.Commit(); }

TableLease::~TableLease() {
  if (table_ == nullptr) return;
  try {
    manager_.ReleaseTable(table_);
  } catch (...) {
    // ReleaseTable raises only for a table the manager does not list, which
    // a lease's table always is; nothing here may hide the error that ended
    // the section.
  }
}

void TableLease::Release() { manager_.ReleaseTable(table_); }

void OpenExportTable(TableLease& lease) {
  TAPITableC& t = *lease;
  const uint16_t id = t.TableId();
  t.AddFieldToView(id, hostdb::kFieldRecordId);
  t.AddFieldToView(id, hostdb::kFieldNickname1);
  t.AddFieldToView(id, hostdb::kFieldNickname2);
  switch (id) {
    case hostdb::kTableActivities:
      t.AddFieldToView(hostdb::kTableSlipDefaults, hostdb::kFieldDefaultDescription);
      break;
    case hostdb::kTableExpenses:
      t.AddFieldToView(hostdb::kTableSlipDefaults, hostdb::kFieldDefaultDescription);
      t.AddFieldToView(hostdb::kTableSlipDefaults, hostdb::kFieldDefaultQuantity);
      break;
    default:
      break;
  }
}

void WriteRecordKeys(TAPITableC& t, json::JsonTextWriter& out) {
  const uint16_t id = t.TableId();
  std::string recid = t.GetFieldText(id, hostdb::kFieldRecordId);
  out.Member("RECID", recid);
  out.Member("NN1", t.FieldText(id, hostdb::kFieldNickname1));
  std::string_view nn2 = t.FieldText(id, hostdb::kFieldNickname2);
  out.Member("NN2", nn2.empty() ? std::string_view(recid) : nn2);
}

namespace {

void AddTerminologyPair(hostdb::TAPIDatabaseMgrC& mgr, json::JsonTextWriter& out,
                        std::string_view key, uint16_t term_id) {
  out.AnsiMember(key, mgr.GetTerminology(term_id, false));
  out.AnsiMember(std::string(key) + "S", mgr.GetTerminology(term_id, true));
}

void WriteGeneral(ExportRun& run, json::JsonTextWriter& out) {
  hostdb::TAPIDatabaseMgrC& mgr = run.mgr;
  run.Enter("reading GENERAL");
  out.Key("GENERAL");
  out.BeginObject();
  run.database_id = std::to_string(mgr.DatabaseUniqueID());
  out.Member("DBID", run.database_id);
  AddTerminologyPair(mgr, out, "TRM_USER", hostdb::kTermUser);
  AddTerminologyPair(mgr, out, "TRM_CLIENT", hostdb::kTermClient);
  AddTerminologyPair(mgr, out, "TRM_TIME", hostdb::kTermTime);
  AddTerminologyPair(mgr, out, "TRM_EXPENSE", hostdb::kTermExpense);
  AddTerminologyPair(mgr, out, "TRM_ACT", hostdb::kTermActivity);
  AddTerminologyPair(mgr, out, "TRM_REF", hostdb::kTermReference);
  out.Member("TRM_PHONE1", mgr.GetTerminology(hostdb::kTermPhone1, false));
  out.Member("TRM_PHONE2", mgr.GetTerminology(hostdb::kTermPhone1 + 1, false));
  out.Member("TRM_PHONE3", mgr.GetTerminology(hostdb::kTermPhone1 + 2, false));
  out.Member("TRM_PHONE4", mgr.GetTerminology(hostdb::kTermPhone1 + 3, false));
  out.Member("TRM_ADD5", mgr.GetTerminology(hostdb::kTermAddress5, false));
  out.Member("TRM_SLPCUST", mgr.GetTerminology(hostdb::kTermSlipCustom, false));
  // Only a refusal is written, never a "YES".
  if (!mgr.TestSecurity(hostdb::kSecurityRateFirst, hostdb::kSecurityRateSecond)) {
    out.Member("SEC_RATE", "NO");
  }
  if (!mgr.TestSecurity(hostdb::kSecurityRateSetFirst, hostdb::kSecurityRateSetSecond)) {
    out.Member("SEC_RATESET", "NO");
  }
  out.EndObject();
}

// The first phone slot whose label holds "MAIL" once a to z are capitals.
int32_t FindEmailSlot(hostdb::TAPIDatabaseMgrC& mgr) {
  for (int32_t slot = 1; slot <= 4; ++slot) {
    std::string label =
        mgr.GetTerminology(static_cast<uint16_t>(hostdb::kTermPhone1 + slot - 1), false);
    for (char& c : label) {
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    if (label.find("MAIL") != std::string::npos) return slot;
  }
  return 0;
}

void WriteUsers(ExportRun& run, DocumentStream& doc) {
  json::JsonTextWriter& out = doc.out();
  run.Enter("reading USERS");
  TableLease users(run.mgr, hostdb::kTableUsers);
  OpenExportTable(users);
  for (uint16_t n = 0; n < hostdb::kValueCount; ++n) {
    users->AddFieldToView(hostdb::kTableUserValues, hostdb::kFieldFirstValue + n);
  }
  out.Key("USERS");
  out.BeginList();
  ForEachRecord(*users, run, doc, [&] {
    out.BeginObject();
    WriteRecordKeys(*users, out);
    out.Member("NAME", users->FieldText(hostdb::kTableUsers, hostdb::kFieldFullName));
    for (uint16_t n = 0; n < hostdb::kValueCount; ++n) {
      AddIfNotEmpty(out, kValueKeys[n],
                    users->FieldText(hostdb::kTableUserValues, hostdb::kFieldFirstValue + n));
    }
    out.EndObject();
  });
  out.EndList();
  users.Release();
}

// The message of an error that ended the export: where it stood, then the
// error's own text (for a host error, the report that error.txt holds).
std::string ExportErrorText(const ExportRun& run, const char* what) {
  std::string text = "Export stopped while ";
  text += run.section;
  if (run.record > 0) text += ", record " + std::to_string(run.record);
  text += ": ";
  text += what;
  return text;
}

}  // namespace

void tSynchDataC::ExportData(const std::string& FileName, bool ExportOnly) {
  // The swap replaces the host's abbreviation file for a moment: only a run
  // that holds the swap lock to itself may do it.
  if (!ExtraAbbrevFile.empty() &&
      !(abbrev_lock_.held() && abbrev_lock_.mode() == platform::FileLock::Mode::kExclusive)) {
    throw Error("a second abbreviation file is read only by a run that opened the database "
                "for the swap");
  }
  ExportRun run(*DatabaseMgr,
                DeviceUsesGZip || ExportOnly ? kLargeClientLimit : kSmallClientLimit);
  std::string abbrev_left_out;
  try {
    run.Enter("creating the document");
    DocumentStream doc(FileName);
    json::JsonTextWriter& out = doc.out();
    out.BeginObject();
    WriteGeneral(run, out);
    run.email_slot = FindEmailSlot(run.mgr);
    WriteUsers(run, doc);
    WriteClients(run, doc);
    WriteActivities(run, doc);
    WriteReferences(run, doc);
    abbrev_left_out = WriteAbbreviations(run, doc, ExtraAbbrevFile, env_.settings->LockWait());
    out.EndObject();
    run.Enter("writing the document");
    doc.Commit();

    // Only now, with the main document in place, the overflow files.
    WriteOverflowClients(run, Exchange());
  } catch (const Error& e) {
    throw Error(ExportErrorText(run, e.what()));
  }
  if (!abbrev_left_out.empty()) {
    // The export stands without the second file's abbreviations, as it
    // always has; whoever reads the output or the history learns why.
    std::cerr << "korvel: warning: the second abbreviation file was left out: "
              << abbrev_left_out << std::endl;
  }
  if (env_.record != nullptr) {
    env_.record->exported = {FileName, run.clients_written, run.overflow_files,
                             abbrev_left_out};
    if (!env_.record->database_id) env_.record->database_id = run.database_id;
  }
  WriteMessageFiles("Success", SlipCount, TimerCount);
}

}  // namespace korvel::sync
