// "ABBREV": the host's abbreviations, then those of a second abbreviation
// file. The host reads table 80 only from "ABBREV.DB" in the database folder
// when the database is opened, so the second file is read by putting it in
// that place for one reading: the host's file is copied to "ABBREV.BKU" and
// "ABBREV.TMP", the database closed, the second file copied over
// "ABBREV.DB", the database opened and read, and then the host's file put
// back from "ABBREV.TMP" with the database closed and opened once more.
//
// A run that dies inside the swap would leave the second file as the host's
// abbreviations, and the next swap would begin by deleting the only copies
// of the host's file. So the swap is marked: "ABBREV.SWP" is written (and
// synced) before the database is closed and removed once the host's file is
// back, and every export begins by putting the host's file back when it
// finds the marker (RecoverAbbrevSwap), before it reads or copies anything.
#include <exception>
#include <string>

#include "hostdb/host_ids.h"
#include "platform/error.h"
#include "platform/files.h"
#include "platform/richtext.h"
#include "sync/export_internal.h"
#include "sync/synch_data.h"

namespace korvel::sync {

using hostdb::TAPIDatabaseMgrC;
using hostdb::TAPITableC;
namespace ids = hostdb;

namespace {

// The swap's files, in the folder of the database.
struct AbbrevFiles {
  explicit AbbrevFiles(const std::string& database_path)
      : folder(database_path.substr(0, database_path.rfind('/') + 1)),
        host(folder + "ABBREV.DB"),
        backup(folder + "ABBREV.BKU"),
        temp(folder + "ABBREV.TMP"),
        marker(folder + kAbbrevSwapMarker) {}

  std::string folder;  // "" or ending with '/'
  std::string host;
  std::string backup;
  std::string temp;
  std::string marker;
};

constexpr char kMarkerText[] =
    "A second abbreviation file stands in the place of ABBREV.DB in this folder;\n"
    "the host's own file is ABBREV.TMP. Korvel puts it back at its next export.\n";

// One abbreviation object for each record of table 80: "TOKEN", and "DESC"
// from field 11, or when that is empty the plain text of the rich field 12
// (empty when that cannot be read or converted).
void ReadAbbreviations(TAPITableC& t, ExportRun& run, DocumentStream& doc) {
  json::JsonTextWriter& out = doc.out();
  constexpr uint16_t kAbbrev = ids::kTableAbbreviations;
  ForEachRecord(t, run, doc, [&] {
    out.BeginObject();
    AddString(out, "TOKEN", t.GetFieldString(kAbbrev, ids::kFieldAbbrevToken, 8));
    std::string text = t.GetFieldString(kAbbrev, ids::kFieldAbbrevText, 1000);
    if (text.empty()) {
      try {
        text = platform::RichTextToPlain(
            t.GetFieldString(kAbbrev, ids::kFieldAbbrevRichText, 1000));
      } catch (const Error&) {
        text.clear();
      }
    }
    AddString(out, "DESC", text);
    out.EndObject();
  });
}

// With the database closed, replaces "ABBREV.DB" by `source` (a copy of the
// host's own file) and removes the marker, then opens the database again.
// Both happen whatever fails on the way; then the first error is thrown:
// the file that could not be put back, else `pending`, else an error of
// closing or opening the database.
void PutBackHostFile(TAPIDatabaseMgrC& mgr, const AbbrevFiles& files, const std::string& source,
                     const std::string& database_path, std::exception_ptr pending) {
  std::exception_ptr host_error;
  try {
    mgr.CloseDatabase();
  } catch (...) {
    host_error = std::current_exception();
  }
  platform::DeleteFile(files.host);
  const bool restored = platform::CopyFileNoReplace(source, files.host);
  if (restored) platform::DeleteFile(files.marker);
  try {
    mgr.OpenDatabase(database_path);
  } catch (...) {
    if (!host_error) host_error = std::current_exception();
  }
  if (!restored) {
    throw Error("cannot put the host's abbreviation file back: copying " + source + " to " +
                files.host + " failed; the next export tries again");
  }
  if (pending) std::rethrow_exception(pending);
  if (host_error) std::rethrow_exception(host_error);
}

// The second abbreviation file procedure. Copies that fail before the swap
// end it quietly, with the host's abbreviations alone exported; once the
// database is closed, the host's file is put back and the database opened
// again before any error leaves.
void ReadExtraAbbrevFile(ExportRun& run, DocumentStream& doc, const std::string& extra_file) {
  TAPIDatabaseMgrC& mgr = run.mgr;
  const std::string database_path = mgr.DatabasePath;
  const AbbrevFiles files(database_path);

  platform::DeleteFile(files.backup);
  platform::DeleteFile(files.temp);
  if (!platform::CopyFileNoReplace(files.host, files.backup)) return;
  if (!platform::CopyFileNoReplace(files.host, files.temp)) return;
  try {
    platform::WriteFileWhole(files.marker, kMarkerText);
  } catch (const EInOutError&) {
    return;  // no room for the marker: as with no room for the copies
  }

  std::exception_ptr pending;
  try {
    mgr.CloseDatabase();
    platform::DeleteFile(files.host);
    const bool copied = platform::CopyFileNoReplace(extra_file, files.host);
    mgr.OpenDatabase(database_path);  // a false answer shows in OpenTable
    if (copied) {
      TableLease abbrevs(mgr, ids::kTableAbbreviations);
      ReadAbbreviations(*abbrevs, run, doc);
      abbrevs.Release();
    }
  } catch (...) {
    pending = std::current_exception();
  }
  PutBackHostFile(mgr, files, files.temp, database_path, pending);
}

}  // namespace

void RecoverAbbrevSwap(TAPIDatabaseMgrC& mgr) {
  const std::string database_path = mgr.DatabasePath;
  const AbbrevFiles files(database_path);
  if (!platform::FileExists(files.marker)) return;
  std::string source = files.temp;
  if (!platform::FileExists(source)) source = files.backup;
  if (!platform::FileExists(source)) {
    throw Error(files.marker + " says that ABBREV.DB is a second abbreviation file, and " +
                "neither ABBREV.TMP nor ABBREV.BKU is there to put the host's own file back");
  }
  PutBackHostFile(mgr, files, source, database_path, nullptr);
}

void WriteAbbreviations(ExportRun& run, DocumentStream& doc, const std::string& extra_file) {
  json::JsonTextWriter& out = doc.out();
  out.Key("ABBREV");
  out.BeginList();
  run.Enter("reading ABBREV");
  TableLease abbrevs(run.mgr, ids::kTableAbbreviations);
  ReadAbbreviations(*abbrevs, run, doc);
  abbrevs.Release();
  if (!extra_file.empty()) {
    run.Enter("reading the second abbreviation file");
    ReadExtraAbbrevFile(run, doc, extra_file);
  }
  out.EndList();
}

void tSynchDataC::RecoverAbbrevSwap() { sync::RecoverAbbrevSwap(*DatabaseMgr); }

}  // namespace korvel::sync
