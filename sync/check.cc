/*
 * Dry-runs an import: it reads the device document as the import reads it, looks at the database
 * for reading only, and prints what a real run would do and with which exit code, changing
 * nothing. Check::Run drives Steps, whose observer keeps each entry's ids and kind flags or its
 * error. CheckDatabase then opens the database for reading, and OpenDatabaseChecks judges
 * identity, the right to add slips, the timers table, unknown names and the ledger. The first step
 * that fails records its result in result_ through Fail, and Verdict returns that result before
 * counting anything. Any std::exception leaving Steps ends the check with kCheckWouldFail, except
 * std::bad_alloc.
 */
#include "sync/check.h"

#include <algorithm>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "hostdb/api_manager.h"
#include "hostdb/api_table.h"
#include "hostdb/host_ids.h"
#include "json/json.h"
#include "platform/error.h"
#include "platform/files.h"
#include "platform/regional.h"
#include "platform/text.h"
#include "platform/ui.h"
#include "sync/abbrev_swap.h"
#include "sync/device_document.h"
#include "sync/exchange_files.h"
#include "sync/import_document.h"
#include "sync/import_entry.h"
#include "sync/import_ledger.h"
#include "sync/import_refusals.h"
#include "sync/synch_data.h"

namespace korvel::sync {

namespace {

// What the check keeps of an entry of "SLIPS" that can be read: what
// decides its kind, and the ids it names (not its texts).
struct CheckedEntry {
  int32_t number = 0;  // from 1
  int32_t user = 0;
  int32_t client = 0;
  int32_t activity = 0;
  bool is_slip = false;
  bool is_timer = false;
  bool is_expense = false;
  // kind starts as kSkipped and is set only by Classify, because whether a timer is kept depends
  // on the database's timers table as well as on the flags above.
  enum class Kind : uint8_t { kSlip, kTimer, kSkipped } kind = Kind::kSkipped;
};

// Zero takes the plural form: Plural(0, "slip", "slips") gives "0 slips", and Plural(1, ...) gives
// "1 slip".
std::string Plural(int64_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

// An error of the device document without the "device document PATH: "
// that a real run puts before it (the check has named the document).
std::string WithoutPlace(const std::string& error, const std::string& path) {
  // For path "a.json", the error "device document a.json: bad value" becomes "bad value"; an error
  // without that exact prefix is returned unchanged.
  const std::string place = "device document " + path + ": ";
  return error.compare(0, place.size(), place) == 0 ? error.substr(place.size()) : error;
}

// What a real run stops with before it stores anything.
struct Stop {
  int exit_code;
  std::string why;
};

class Check {
 public:
  Check(const CheckRequest& request, const platform::Settings& settings, std::ostream& out)
      : request_(request), settings_(settings), out_(out) {}

  // std::bad_alloc is rethrown rather than turned into a verdict, so running out of memory is not
  // reported as something a real run would fail with.
  CheckResult Run() {
    try {
      return Steps();
    } catch (const std::bad_alloc&) {
      throw;
    } catch (const std::exception& e) {
      out_ << "the check stopped: " << platform::ForPerson(e.what()) << "\n";
      return kCheckWouldFail;
    }
  }

 private:
  // Always answers kCheckWouldFail; callers that go on store it in result_ so that Verdict returns
  // it instead of counting.
  CheckResult Fail(int exit_code, const std::string& why) {
    out_ << "result: a real run would fail with exit code " << exit_code << ": " << why << "\n";
    return kCheckWouldFail;
  }

  CheckResult Steps() {
    // The regional settings give the decimal separator with which the document's numbers are read,
    // as a real run reads them.
    regional_ = platform::RegionalFormats::FromSettings(settings_);
    const char separator = regional_.decimal_separator;

    // The document alone, read as the import reads it (in one pass, each
    // entry converted as soon as it has been parsed), keeping of each entry
    // only what the check reports and every entry's error.
    // Paths and host reports reach a person here: no raw carriage return.
    out_ << "device document: " << platform::ForPerson(request_.document) << "\n";
    // Called once per parsed entry, in the document's order, with either an entry or an error, so
    // entries_ and unreadable_ together hold every parsed entry.
    const EntryObserver observe = [this](int32_t number, const DeviceEntry* e,
                                         const Error* error) {
      if (error != nullptr) {
        unreadable_.emplace_back(error->what());
        return;
      }
      entries_.push_back({number, e->user, e->client, e->activity, e->IsSlip(), e->IsTimer(),
                          e->is_expense});
    };
    RunRecord::Document read;
    std::optional<ImportDocument> doc;
    try {
      doc = ReadImportDocument(request_.document, separator, DocumentLimit(&settings_), &read,
                               &observe);
    } catch (const Error& e) {
      // The observer may already have collected entries before the parse failed; they are dropped
      // so the verdict counts none.
      entries_.clear();  // from a text that is no document
      unreadable_.clear();
      // An empty read.path means the file was never read; otherwise its first line was read but is
      // not JSON, and its size is shown.
      if (read.path.empty()) {
        out_ << "  cannot be read: " << platform::ForPerson(e.what()) << "\n";
        return Fail(kExitJobError, "the device document cannot be read");
      }
      out_ << "  first line: " << read.size << " bytes\n";
      out_ << "  does not parse: "
           << platform::ForPerson(WithoutPlace(e.what(), request_.document)) << "\n";
      return Fail(kExitJobError, "the device document is not JSON");
    }
    if (!doc) {
      // No file, or a first line that is blank (which is not read further).
      out_ << (platform::FileExists(request_.document) ? "  empty" : "  no such file")
           << ": a real run imports nothing\n";
      // With no document the database is still checked, and Verdict then reports zero entries.
      return CheckDatabase() ? Verdict() : kCheckWouldFail;
    }
    out_ << "  first line: " << read.size << " bytes, XXH3-128 " << read.xxh128 << "\n";
    try {
      const json::JsonObject* dbinfo = doc->DbInfo();
      // A missing DBINFO becomes an Error caught below, which reports it as a job error with that
      // text.
      if (dbinfo == nullptr) throw Error("device document: \"DBINFO\" is missing");
      device_id_ = IdentityTextOf(*dbinfo, u"DBID", separator);
      gzip_ = AtPlace("DBINFO, \"GZIP\"", [&] { return FlagOf(*dbinfo, u"GZIP"); });
      has_slips_ = doc->HasSlipList();
    } catch (const Error& e) {
      out_ << "  parses, but " << e.what() << "\n";
      return Fail(kExitJobError, e.what());
    }
    out_ << "  parses: DBID \"" << device_id_ << "\", GZIP " << (gzip_ ? "true" : "false")
         << "\n";
    if (!has_slips_) {
      // Entries of a "SLIPS" that is no list are none to a real run.
      entries_.clear();
      unreadable_.clear();
      out_ << "  no slip list: nothing to import\n";
    } else {
      entry_count_ = doc->SlipListCount();
      // Provisional classification that assumes a timers table; OpenDatabaseChecks classifies
      // again once it knows whether the host has one, and with no database given timers stay
      // counted as timers.
      Classify(/*timers_table=*/true);
    }
    // The document is released here; from now on the check needs only entries_, unreadable_ and
    // the identity fields.
    doc.reset();
    if (!CheckDatabase()) return kCheckWouldFail;
    return Verdict();
  }

  // What each readable entry becomes, with or without the timers table.
  void Classify(bool timers_table) {
    for (CheckedEntry& c : entries_) {
      // is_slip is tested first, so an entry flagged as both slip and timer counts as a slip.
      if (c.is_slip) {
        c.kind = CheckedEntry::Kind::kSlip;
      } else if (c.is_timer && timers_table) {
        c.kind = CheckedEntry::Kind::kTimer;
      } else {
        c.kind = CheckedEntry::Kind::kSkipped;
      }
    }
  }

  // Why an entry is left out.
  static std::string WhyLeftOut(const CheckedEntry& c) {
    // Only called for skipped entries, and the order decides the reason: an expense with UserID 0
    // reads "no user (UserID 0)", not the expense text.
    if (c.user <= 0) return "no user (UserID " + std::to_string(c.user) + ")";
    if (c.is_expense) return "an expense without a client and an activity";
    return "a timer, and the host has no timers table";
  }

  // With a database: the identity, the right, the tables and the names of
  // the entries; with an exchange folder, the ledger. False when the check
  // has already given its verdict (a real run would fail).
  bool CheckDatabase() {
    // Without a database the database checks are skipped and true is answered, so the verdict is
    // still given.
    if (request_.database.empty()) {
      out_ << "database: not given (the identity, the right to add slips and the names of "
              "the entries are not checked)\n";
      return true;
    }
    out_ << "database: " << platform::ForPerson(request_.database) << "\n";
    // The run mode a support call is about: the one without a word, which
    // every starting program but PREMIUM's uses.
    try {
      // The empty word is the run mode described above; the database path is checked before
      // anything else touches it.
      if (!DatabasePathFound("", request_.database)) {
        out_ << "  no such file: a real run shows \"Path Not Found\" and imports nothing "
                "(PREMIUM mode: it cannot open the database, exit code "
             << kExitCannotOpen << ")\n";
        out_ << "result: a real run would import nothing and end with exit code " << kExitOk
             << ": the database is not there\n";
        result_ = kCheckWouldFail;
        return false;
      }
      const ExchangeFiles exchange(request_.exchange_folder);
      // No exchange files are passed when no exchange folder was given.
      CheckRunFiles(request_.database, request_.exchange_folder.empty() ? nullptr : &exchange,
                    /*importing=*/true);
    } catch (const Error& e) {
      out_ << "  refused: " << platform::ForPerson(e.what()) << "\n";
      result_ = Fail(kExitJobError, e.what());
      return false;
    }
    // Only reports: ReportSwapMarker catches its own errors, so a marker it cannot read does not
    // stop the check.
    ReportSwapMarker();
    std::unique_ptr<hostdb::TAPIDatabaseMgrC> manager;
    try {
      manager = hostdb::TAPIDatabaseMgrC::CreateFromSettings(settings_, regional_, {},
                                                             /*write_error_file=*/false);
      // Opened directly for reading, without OpenDatabaseLocked and its swap lock.
      if (!manager->OpenDatabase(request_.database, /*for_reading=*/true)) {
        out_ << "  cannot be opened\n";
        result_ = Fail(kExitCannotOpen, "the database cannot be opened");
        return false;
      }
      return OpenDatabaseChecks(*manager);
    } catch (const Error& e) {
      out_ << "  host error: " << platform::ForPerson(e.what()) << "\n";
      result_ = Fail(kExitJobError, "a host error");
      return false;
    }
  }

  // The swap marker beside the database, told as a real run would take it.
  void ReportSwapMarker() {
    try {
      // LookAtSwapMarker looks once without waiting, so the check never waits for a live swap and
      // never undoes a left one.
      switch (LookAtSwapMarker(request_.database)) {
        case SwapMarkerState::kNone:
          return;
        case SwapMarkerState::kLive:
          out_ << "  a run is swapping the abbreviation file now: a real run waits for it "
                  "(KORVEL_LOCK_WAIT)\n";
          return;
        case SwapMarkerState::kLeftEmpty:
          out_ << "  a run that died before its abbreviation swap left an empty ABBREV.SWP: "
                  "the next real run only removes it (the check leaves it)\n";
          return;
        case SwapMarkerState::kLeftSwapped:
          out_ << "  a run that died left the abbreviation swap in place: the next real run puts "
                  "the host's ABBREV.DB back first (the check leaves it)\n";
          return;
      }
    } catch (const Error& e) {
      out_ << "  the abbreviation swap's marker: " << platform::ForPerson(e.what()) << "\n";
    }
  }

  bool OpenDatabaseChecks(hostdb::TAPIDatabaseMgrC& manager) {
    database_id_ = DatabaseIdOf(manager);
    out_ << "  unique id " << database_id_ << "\n";
    const IdentityVerdict identity =
        JudgeIdentity(device_id_, database_id_, has_slips_ && entry_count_ > 0);
    if (identity == IdentityVerdict::kRefused) {
      out_ << "  identity: the document belongs to database " << device_id_ << "\n";
      result_ = Fail(kExitOtherDatabase, "the document belongs to another database and holds entries");
      return false;
    }
    if (identity == IdentityVerdict::kAsk) {
      // kNo fails the check and kYes goes on; any other mode means a real run asks, so both
      // outcomes are reported and the check goes on.
      const platform::ConfirmMode confirm = settings_.Confirm();
      out_ << "  identity: the document belongs to database " << device_id_
           << "; a real run asks \"Database is Different\"";
      if (confirm == platform::ConfirmMode::kNo) {
        out_ << ", and KORVEL_CONFIRM answers No\n";
        result_ = Fail(kExitDeviceNotUpdated, "the answer to \"Database is Different\" is No");
        return false;
      }
      if (confirm == platform::ConfirmMode::kYes) {
        out_ << ", and KORVEL_CONFIRM answers Yes\n";
      } else {
        out_ << ": Yes goes on, No ends with exit code " << kExitDeviceNotUpdated << "\n";
      }
    } else {
      out_ << "  identity: " << (device_id_.empty() ? "the document names no database" : "matches")
           << "\n";
    }
    // Without a slip list nothing is stored, so the right to add slips and the tables are not
    // checked.
    if (!has_slips_) return true;
    const bool may_add = MayAddSlips(manager);
    out_ << "  right to add slips: " << (may_add ? "yes" : "no") << "\n";
    if (!may_add) {
      result_ = Fail(kExitNoRightToAddSlips, "the current user has no right to add slips");
      return false;
    }
    // Opening the slips table is itself a test: an Error here reaches CheckDatabase's catch and is
    // reported as a host error.
    hostdb::TAPITableC* slips = manager.OpenTable(hostdb::kTableSlips);
    manager.ReleaseTable(slips);
    bool timers_table = true;
    // An Error on opening the timers table is taken as the host having none; timers are then
    // classified as left out.
    try {
      hostdb::TAPITableC* timers = manager.OpenTable(hostdb::kTableTimers);
      manager.ReleaseTable(timers);
    } catch (const Error&) {
      timers_table = false;
    }
    out_ << "  timers table: " << (timers_table ? "yes" : "no (timers are left out)") << "\n";
    Classify(timers_table);
    ReportUnknownNames(manager);
    if (!request_.exchange_folder.empty()) ReportLedger();
    return true;
  }

  // The users, clients and activities that the entries name and the
  // database does not hold: a real run stores such entries all the same.
  void ReportUnknownNames(hostdb::TAPIDatabaseMgrC& manager) {
    struct Named {
      const char* what;
      uint16_t table;
      int32_t CheckedEntry::*field;
    };
    const Named kinds[] = {{"user", hostdb::kTableUsers, &CheckedEntry::user},
                           {"client", hostdb::kTableClients, &CheckedEntry::client},
                           {"activity", hostdb::kTableActivities, &CheckedEntry::activity}};
    for (const Named& kind : kinds) {
      // Only entries that would be stored, slips and timers, with a positive id are collected;
      // each id maps to the numbers of the entries naming it.
      std::map<int32_t, std::vector<int32_t>> named;  // id -> entry numbers
      for (const CheckedEntry& c : entries_) {
        if (c.kind != CheckedEntry::Kind::kSlip && c.kind != CheckedEntry::Kind::kTimer) continue;
        const int32_t id = c.*kind.field;
        if (id > 0) named[id].push_back(c.number);
      }
      if (named.empty()) continue;
      hostdb::TAPITableC* table = manager.OpenTable(kind.table);
      const int32_t count = table->RecordCount();
      // Records are numbered from 1; the scan stops early once every named id has been found.
      for (int32_t position = 1; position <= count && !named.empty(); ++position) {
        table->SetPosition(position, 1);
        unsigned char raw[4] = {};
        table->GetField(kind.table, hostdb::kFieldRecordId, raw, sizeof raw);
        // The record id is read as four little-endian bytes: 2A 00 00 00 gives 42. Ids found are
        // erased, so what remains is not in the table.
        named.erase(static_cast<int32_t>(static_cast<uint32_t>(raw[0]) |
                                         static_cast<uint32_t>(raw[1]) << 8 |
                                         static_cast<uint32_t>(raw[2]) << 16 |
                                         static_cast<uint32_t>(raw[3]) << 24));
      }
      manager.ReleaseTable(table);
      for (const auto& [id, numbers] : named) {
        out_ << "  not in the database: " << kind.what << " " << id << ", named by "
             << Plural(static_cast<int64_t>(numbers.size()), "entry", "entries") << " (";
        // At most ten entry numbers are listed, and ", ..." marks more.
        for (size_t k = 0; k < numbers.size() && k < 10; ++k) {
          out_ << (k == 0 ? "" : ", ") << numbers[k];
        }
        out_ << (numbers.size() > 10 ? ", ...)" : ")") << "; a real run stores them all the same\n";
      }
    }
  }

  void ReportLedger() {
    const std::string path = ExchangeFiles(request_.exchange_folder).Ledger();
    out_ << "exchange folder: " << platform::ForPerson(request_.exchange_folder) << "\n";
    // Only read: no lock is taken and nothing is settled or written.
    const int64_t stored = ImportLedger::StoredEntries(path, database_id_);
    already_stored_ = stored;
    if (stored == 0) {
      out_ << "  ledger: nothing stored for this database; a retry skips no entry\n";
      return;
    }
    out_ << "  ledger: " << Plural(stored, "entry", "entries")
         << " of this database stored by runs that did not report success; a retry skips "
            "each of them that the document holds as already stored\n";
  }

  CheckResult Verdict() {
    // A failure recorded by an earlier step is the verdict, and nothing is counted.
    if (result_) return *result_;
    int64_t slips = 0, timers = 0, skipped = 0;
    const auto unreadable = static_cast<int64_t>(unreadable_.size());
    for (const CheckedEntry& c : entries_) {
      switch (c.kind) {
        case CheckedEntry::Kind::kSlip: ++slips; break;
        case CheckedEntry::Kind::kTimer: ++timers; break;
        case CheckedEntry::Kind::kSkipped: ++skipped; break;
      }
    }
    out_ << "entries: " << entry_count_ << ": " << Plural(slips, "slip", "slips") << ", "
         << Plural(timers, "timer", "timers") << ", " << skipped << " left out, " << unreadable
         << " that cannot be read\n";
    // In the document's order: the errors hold their entry's number.
    for (const std::string& error : unreadable_) out_ << "  cannot be read: " << error << "\n";
    for (const CheckedEntry& c : entries_) {
      if (c.kind == CheckedEntry::Kind::kSkipped) {
        out_ << "  left out: entry " << c.number << ": " << WhyLeftOut(c) << "\n";
      } else if (request_.verbose) {
        out_ << "  entry " << c.number << ": "
             << (c.kind == CheckedEntry::Kind::kSlip ? "slip" : "timer") << " (user " << c.user
             << ", client " << c.client << ", activity " << c.activity << ")"
             << "\n";
      }
    }
    // A single unreadable entry makes the whole run fail with nothing stored, even when the others
    // are fine.
    if (unreadable > 0) {
      return Fail(kExitJobError, Plural(unreadable, "entry cannot", "entries cannot") +
                         " be read, and nothing is stored");
    }
    // The ledger may count entries this document does not hold, so the number is capped: a ledger
    // of 12 with 5 storable entries reports "up to 5".
    const int64_t stored = std::min(already_stored_, slips + timers);
    out_ << "result: a real run would have " << Plural(slips + timers, "entry", "entries")
         << " in the host";
    if (stored > 0) out_ << " (up to " << stored << " of them stored already)";
    if (skipped > 0) {
      out_ << ", and leave " << Plural(skipped, "entry", "entries") << " out";
    }
    out_ << ", ending with exit code " << kExitOk << "\n";
    // Any left-out entry turns a successful run's verdict into kCheckWouldLeaveOut, though the
    // exit code stays kExitOk.
    return skipped > 0 ? kCheckWouldLeaveOut : kCheckWouldStoreAll;
  }

  const CheckRequest& request_;
  const platform::Settings& settings_;
  std::ostream& out_;
  platform::RegionalFormats regional_;
  std::string device_id_;
  std::string database_id_;
  bool gzip_ = false;
  bool has_slips_ = false;
  int32_t entry_count_ = 0;              // in the slip list
  std::deque<CheckedEntry> entries_;     // those that can be read
  std::vector<std::string> unreadable_;  // the errors of the others
  std::optional<CheckResult> result_;
  int64_t already_stored_ = 0;  // by the ledger
};

}  // namespace

CheckResult CheckImport(const CheckRequest& request, const platform::Settings& settings,
                        std::ostream& out) {
  // The Check keeps references to request, settings and out, which live for the whole call; it is
  // built and run once.
  return Check(request, settings, out).Run();
}

}  // namespace korvel::sync
