// "ACTIVITIES" (the activities, then the expenses, in one list) and
// "REFERENCES".
#include <string>

#include "hostdb/host_ids.h"
#include "platform/error.h"
#include "platform/richtext.h"
#include "sync/export_internal.h"

namespace korvel::sync {

using hostdb::TAPITableC;

namespace {

// The default description: the plain text of the rich description (31, 114);
// when that cannot be read or converted, the plain field (31, 105), whose
// errors end the export.
std::string DefaultDescription(TAPITableC& t) {
  try {
    // Only Error is caught: a failure to read the rich field or to convert it falls back to the
    // plain field, while any other exception type passes straight through.
    return platform::RichTextToPlain(
        t.GetFieldString(hostdb::kTableSlipDefaults, hostdb::kFieldDefaultRichDescription, 1000));
  } catch (const Error&) {
    return t.GetFieldText(hostdb::kTableSlipDefaults, hostdb::kFieldDefaultDescription);
  }
}

// "RECID" to "DEFHOLD", which activities and expenses share.
void WriteEntryHead(TAPITableC& t, json::JsonTextWriter& out) {
  // WriteRecordKeys puts RECID, NN1 and NN2 first, so every activity and expense object opens with
  // the same keys in the same order. NAME is read from TableId(), so one head serves both tables.
  WriteRecordKeys(t, out);
  out.Member("NAME", t.FieldText(t.TableId(), hostdb::kFieldFullName));
  out.Member("DEFDSC", DefaultDescription(t));
  out.Member("DEFBS", t.FieldText(hostdb::kTableSlipDefaults, hostdb::kFieldDefaultBillingStatus));
  out.Member("DEFHOLD", t.FieldText(hostdb::kTableSlipDefaults, hostdb::kFieldDefaultHold));
}

void WriteActivity(TAPITableC& t, json::JsonTextWriter& out) {
  out.BeginObject();
  WriteEntryHead(t, out);
  out.Member("DEFTIME", t.FieldText(hostdb::kTableSlipDefaults, hostdb::kFieldDefaultTime));
  // ISEXP is what tells the two kinds apart in the shared list: activities carry DEFTIME before
  // it, expenses DEFQTY and DEFPRICE.
  out.Member("ISEXP", "NO");
  // The rate type and the values were joined to the view by WriteActivities before the walk began.
  out.Member("RATETYPE", t.FieldText(hostdb::kTableActivityRates, hostdb::kFieldRateType));
  for (uint16_t n = 0; n < hostdb::kValueCount; ++n) {
    // A value whose text is empty leaves its key out, so an activity with only its third value set
    // gets R3 alone.
    AddIfNotEmpty(out, kValueKeys[n],
                  t.FieldText(hostdb::kTableActivityRates, hostdb::kFieldFirstValue + n));
  }
  out.EndObject();
}

void WriteExpense(TAPITableC& t, json::JsonTextWriter& out) {
  out.BeginObject();
  WriteEntryHead(t, out);
  out.Member("DEFQTY", t.FieldText(hostdb::kTableSlipDefaults, hostdb::kFieldDefaultQuantity));
  out.Member("DEFPRICE", t.FieldText(hostdb::kTableSlipDefaults, hostdb::kFieldDefaultPrice));
  out.Member("ISEXP", "YES");
  out.EndObject();
}

// The flag (45, 1004) is "1"; a host that cannot read it counts as flagged.
bool ReferenceFlagged(TAPITableC& t) {
  try {
    // Only the exact text "1" counts as flagged; "0", an empty text or any other text does not.
    return t.GetFieldText(hostdb::kTableReferences, hostdb::kFieldReferenceFlag) == "1";
  } catch (const Error&) {
    return true;
  }
}

}  // namespace

void WriteActivities(ExportRun& run, DocumentStream& doc) {
  json::JsonTextWriter& out = doc.out();
  // One key and one list hold both tables: all activities first, then all expenses.
  out.Key("ACTIVITIES");
  out.BeginList();

  // Enter sets record back to 0, so an error message counts activity records from 1 and, after the
  // second Enter, expense records from 1 again.
  run.Enter("reading the activities of ACTIVITIES");
  TableLease activities(run.mgr, hostdb::kTableActivities);
  OpenExportTable(activities);
  activities->AddFieldToView(hostdb::kTableActivityRates, hostdb::kFieldRateType);
  for (uint16_t n = 0; n < hostdb::kValueCount; ++n) {
    activities->AddFieldToView(hostdb::kTableActivityRates, hostdb::kFieldFirstValue + n);
  }
  ForEachRecord(*activities, run, doc, [&] { WriteActivity(*activities, out); });
  // The activity table is handed back before the expense table is borrowed, so only one of them is
  // open at a time, and an error from ReleaseTable reaches the caller here.
  activities.Release();

  run.Enter("reading the expenses of ACTIVITIES");
  TableLease expenses(run.mgr, hostdb::kTableExpenses);
  OpenExportTable(expenses);
  ForEachRecord(*expenses, run, doc, [&] { WriteExpense(*expenses, out); });
  expenses.Release();
  out.EndList();
}

void WriteReferences(ExportRun& run, DocumentStream& doc) {
  json::JsonTextWriter& out = doc.out();
  constexpr uint16_t kRef = hostdb::kTableReferences;
  run.Enter("reading REFERENCES");
  // The reference table skips OpenExportTable, so its view holds only the four fields added below.
  TableLease refs(run.mgr, kRef);
  refs->AddFieldToView(kRef, hostdb::kFieldRecordId);
  refs->AddFieldToView(kRef, hostdb::kFieldReferenceClient);
  refs->AddFieldToView(kRef, hostdb::kFieldReferenceName1);
  refs->AddFieldToView(kRef, hostdb::kFieldReferenceName2);
  out.Key("REFERENCES");
  out.BeginList();
  ForEachRecord(*refs, run, doc, [&] {
    // A reference goes to the device only when it is flagged, belongs to a
    // client and has a name.
    const bool flagged = ReferenceFlagged(*refs);
    // GetFieldText gives owned copies, which stay valid while later fields are read; this matters
    // because the client, record id and names are all used together at the end.
    std::string client = refs->GetFieldText(kRef, hostdb::kFieldReferenceClient);
    // A client text of "0" means the reference belongs to no client. This test runs before the
    // name fields are read, so a skipped reference costs fewer host reads.
    if (!flagged || client == "0") return;
    std::string recid = refs->GetFieldText(kRef, hostdb::kFieldRecordId);
    std::string name1 = refs->GetFieldText(kRef, hostdb::kFieldReferenceName1);
    // Nothing has been written yet for this record, so returning here leaves no partial object
    // behind.
    if (name1.empty()) return;
    std::string name2 = refs->GetFieldText(kRef, hostdb::kFieldReferenceName2);
    out.BeginObject();
    out.Member("RECID", recid);
    out.Member("CLTID", client);
    out.Member("NN1", name1);
    // As in WriteRecordKeys, an empty second name falls back to the record id: with recid "57" and
    // name2 "", NN2 is "57".
    out.Member("NN2", name2.empty() ? recid : name2);
    out.EndObject();
  });
  // The list is closed before the table is handed back, so the text stays complete even when
  // ReleaseTable throws.
  out.EndList();
  refs.Release();
}

}  // namespace korvel::sync
