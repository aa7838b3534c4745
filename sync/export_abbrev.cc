// "ABBREV": the host's abbreviations, then those of a second abbreviation
// file, read through the swap of abbrev_swap.h.
#include <string>

#include "hostdb/host_ids.h"
#include "platform/error.h"
#include "platform/richtext.h"
#include "sync/abbrev_swap.h"
#include "sync/export_internal.h"
#include "sync/synch_data.h"

namespace korvel::sync {

using hostdb::TAPITableC;

namespace {

// One abbreviation object for each record of table 80: "TOKEN", and "DESC"
// from field 11, or when that is empty the plain text of the rich field 12
// (empty when that cannot be read or converted).
void ReadAbbreviations(TAPITableC& t, ExportRun& run, DocumentStream& doc) {
  json::JsonTextWriter& out = doc.out();
  constexpr uint16_t kAbbrev = hostdb::kTableAbbreviations;
  ForEachRecord(t, run, doc, [&] {
    out.BeginObject();
    out.Member("TOKEN", t.GetFieldString(kAbbrev, hostdb::kFieldAbbrevToken, 8));
    std::string text = t.GetFieldString(kAbbrev, hostdb::kFieldAbbrevText, 1000);
    if (text.empty()) {
      try {
        text = platform::RichTextToPlain(
            t.GetFieldString(kAbbrev, hostdb::kFieldAbbrevRichText, 1000));
      } catch (const Error&) {
        text.clear();
      }
    }
    out.Member("DESC", text);
    out.EndObject();
  });
}

}  // namespace

std::string WriteAbbreviations(ExportRun& run, DocumentStream& doc, const std::string& extra_file,
                               std::chrono::milliseconds wait) {
  json::JsonTextWriter& out = doc.out();
  out.Key("ABBREV");
  out.BeginList();
  run.Enter("reading ABBREV");
  TableLease abbrevs(run.mgr, hostdb::kTableAbbreviations);
  ReadAbbreviations(*abbrevs, run, doc);
  abbrevs.Release();
  std::string left_out;
  if (!extra_file.empty()) {
    run.Enter("reading the second abbreviation file");
    left_out = SwapInAbbrevFile(run.mgr, extra_file, wait, [&] {
      TableLease extra(run.mgr, hostdb::kTableAbbreviations);
      ReadAbbreviations(*extra, run, doc);
      extra.Release();
    });
  }
  out.EndList();
  return left_out;
}

}  // namespace korvel::sync
