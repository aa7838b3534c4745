// "CLIENTS": the first ClientLimit clients go into the main document, the
// rest into overflow files of at most ClientLimit clients each. Clients are
// reached by position (SetPosition), which the host answers in constant
// time, so the overflow pass starts at ClientLimit + 1 without walking the
// clients before it.
#include <algorithm>
#include <optional>
#include <string>
#include <string_view>

#include "hostdb/field_text.h"
#include "hostdb/host_ids.h"
#include "platform/error.h"
#include "sync/export_internal.h"

namespace korvel::sync {

using hostdb::TAPITableC;

namespace {

constexpr json::MemberName kAddressKeys[4] = {"ADD1", "ADD2", "ADD3", "ADD4"};
constexpr json::MemberName kPhoneKeys[4] = {"PHONE1", "PHONE2", "PHONE3", "PHONE4"};

// What the clients of one pass share.
struct ClientView {
  int32_t email_slot;  // the phone slot labelled e-mail, 0 for none
  bool email_field;    // (30, 322) joined the view
};

// The client table with every field a client object reads in its view. A
// host without an e-mail field refuses (30, 322): that is remembered, and
// the e-mail rule falls back for every client without asking again.
ClientView OpenClientView(TableLease& clients, int32_t email_slot) {
  OpenExportTable(clients);
  clients->AddFieldToView(hostdb::kTableClients, hostdb::kFieldFullName);
  for (uint16_t f = hostdb::kFieldAddress1; f <= hostdb::kFieldPhone1 + 3; ++f) {
    clients->AddFieldToView(hostdb::kTableClientAddress, f);
  }
  ClientView view{email_slot, true};
  try {
    clients->AddFieldToView(hostdb::kTableClientAddress, hostdb::kFieldEmail);
  } catch (const Error&) {
    view.email_field = false;
  }
  clients->AddFieldToView(hostdb::kTableClientTemplate, hostdb::kFieldTemplateId);
  clients->AddFieldToView(hostdb::kTableClientTemplate, hostdb::kFieldReferenceDefault);
  clients->AddFieldToView(hostdb::kTableClientTemplate, hostdb::kFieldReferenceRequired);
  for (uint16_t n = 0; n < hostdb::kValueCount; ++n) {
    clients->AddFieldToView(hostdb::kTableClientValues, hostdb::kFieldFirstValue + n);
  }
  for (uint16_t f = hostdb::kFieldFirstClientRate; f < hostdb::kFieldFirstClientRate + 4; ++f) {
    clients->AddFieldToView(hostdb::kTableClientRates, f);
  }
  return view;
}

// The e-mail address: field (30, 322); when the host cannot read it or does
// not know its type, the phone slot labelled as e-mail, if any. The text is
// the table's (FieldText), good until its next field is read.
std::string_view ClientEmail(TAPITableC& t, const ClientView& view) {
  std::string_view text = hostdb::kTypeNotFoundText;
  if (view.email_field) {
    try {
      text = t.FieldText(hostdb::kTableClientAddress, hostdb::kFieldEmail);
    } catch (const Error&) {
      // An e-mail field that cannot be read counts as one of no known type.
    }
  }
  if (text != hostdb::kTypeNotFoundText) return text;
  if (view.email_slot == 0) return {};
  return t.FieldText(hostdb::kTableClientAddress,
                     static_cast<uint16_t>(hostdb::kFieldPhone1 + view.email_slot - 1));
}

// The client object of the current record.
void WriteClient(TAPITableC& t, json::JsonTextWriter& out, const ClientView& view) {
  constexpr uint16_t kClient = hostdb::kTableClients;
  constexpr uint16_t kAddress = hostdb::kTableClientAddress;
  out.BeginObject();
  WriteRecordKeys(t, out);
  out.Member("COMPNAME", t.FieldText(kClient, hostdb::kFieldFullName));
  for (uint16_t n = 0; n < 4; ++n) {
    AddIfNotEmpty(out, kAddressKeys[n], t.FieldText(kAddress, hostdb::kFieldAddress1 + n));
  }
  out.Member("CITY", t.FieldText(kAddress, hostdb::kFieldCity));
  out.Member("STATE", t.FieldText(kAddress, hostdb::kFieldState));
  out.Member("ZIP", t.FieldText(kAddress, hostdb::kFieldZip));
  for (uint16_t n = 0; n < 4; ++n) {
    if (n + 1 == view.email_slot) continue;  // that slot holds the e-mail address
    AddIfNotEmpty(out, kPhoneKeys[n], t.FieldText(kAddress, hostdb::kFieldPhone1 + n));
  }
  out.Member("EMAIL", ClientEmail(t, view));
  out.Member("TEMPLATEID", t.FieldText(hostdb::kTableClientTemplate, hostdb::kFieldTemplateId));
  out.Member("REFDEF", t.FieldText(hostdb::kTableClientTemplate, hostdb::kFieldReferenceDefault));
  out.Member("REFRQ", t.FieldText(hostdb::kTableClientTemplate, hostdb::kFieldReferenceRequired));
  for (uint16_t n = 0; n < hostdb::kValueCount; ++n) {
    AddIfNotEmpty(out, kValueKeys[n],
                  t.FieldText(hostdb::kTableClientValues, hostdb::kFieldFirstValue + n));
  }
  out.Member("DEFRATESRC", t.FieldText(hostdb::kTableClientRates, hostdb::kFieldClientRateSource));
  out.Member("DEFRATELVL", t.FieldText(hostdb::kTableClientRates, hostdb::kFieldClientRateLevel));
  out.Member("DEFNOCHARGE", t.FieldText(kClient, hostdb::kFieldClientNoCharge));
  out.EndObject();
}

}  // namespace

void WriteClients(ExportRun& run, DocumentStream& doc) {
  json::JsonTextWriter& out = doc.out();
  run.Enter("reading CLIENTS");
  TableLease clients(run.mgr, hostdb::kTableClients);
  const ClientView view = OpenClientView(clients, run.email_slot);
  const int32_t last = std::min(clients->RecordCount(), run.client_limit);
  out.Key("CLIENTS");
  out.BeginList();
  if (StartWalk(*clients)) {
    platform::ProgressLine progress(run.section, last);
    for (int32_t i = 1; i <= last; ++i) {
      run.record = i;
      clients->SetPosition(i, 1);
      WriteClient(*clients, out, view);
      doc.MaybeFlush();
      ++run.clients_written;
      progress.Step();
    }
  }
  out.EndList();
  clients.Release();
}

void WriteOverflowClients(ExportRun& run, const ExchangeFiles& exchange) {
  run.Enter("writing the overflow client files");
  TableLease clients(run.mgr, hostdb::kTableClients);
  const ClientView view = OpenClientView(clients, run.email_slot);
  const int32_t count = clients->RecordCount();
  const int32_t limit = run.client_limit;
  if (count > limit && StartWalk(*clients)) {
    // File k holds the positions k * limit + 1 to min(count, (k + 1) * limit);
    // each is begun with its first client and committed with its last.
    int32_t file_number = 0;
    std::optional<DocumentStream> file;
    platform::ProgressLine progress(run.section, count - limit);
    for (int32_t i = limit + 1; i <= count; ++i) {
      run.record = i;
      if (!file) {
        file.emplace(exchange.OverflowClients(file_number + 1));
        file->out().BeginObject();
        file->out().Key("CLIENTS");
        file->out().BeginList();
      }
      clients->SetPosition(i, 1);
      WriteClient(*clients, file->out(), view);
      file->MaybeFlush();
      ++run.clients_written;
      progress.Step();
      if (i % limit == 0 || i == count) {
        ++file_number;
        ++run.overflow_files;
        file->out().EndList();
        file->out().EndObject();
        file->Commit();
        file.reset();
      }
    }
  }
  clients.Release();
}

}  // namespace korvel::sync
