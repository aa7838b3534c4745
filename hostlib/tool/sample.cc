// korvel-hostdb sample: a synthetic database that looks like a real one:
// people, companies and addresses, phone labels of which the fourth names
// e-mail, rich-text descriptions, references with and without their flag,
// custom values, and now and then a text with accents, quotes, slashes or
// line breaks. Everything comes from one seeded generator, so a size and a
// seed always give the same records.
#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "hostlib/host_files.h"
#include "hostlib/tool/commands.h"
#include "hostlib/tool/fixture.h"
#include "hostlib/tool/host_text.h"

namespace korvel::hostlib {

namespace {

// One splitmix64 stream drives every random choice. The records for a seed depend on the exact
// number and order of calls, so adding, removing or reordering any random_ call changes every
// record after it.
class Random {
 public:
  explicit Random(uint64_t seed) : state_(seed) {}
  uint64_t Next() {  // splitmix64
    uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // n must be positive, since zero would divide by zero. This is why callers check counts such as
  // size_.references before calling.
  int64_t Below(int64_t n) { return static_cast<int64_t>(Next() % static_cast<uint64_t>(n)); }
  // Percent(0) is never true, and Percent(100) is always true.
  bool Percent(int p) { return Below(100) < p; }
  template <typename T>
  const T& Pick(const std::vector<T>& v) {
    // v must not be empty, because Below(0) would divide by zero.
    return v[static_cast<size_t>(Below(static_cast<int64_t>(v.size())))];
  }

 private:
  uint64_t state_;
};

// Word lists, written in UTF-8 here and turned into host texts once.
std::vector<std::string> HostWords(std::initializer_list<const char*> words) {
  std::vector<std::string> out;
  for (const char* w : words) {
    std::string text, problem;
    if (!Utf8ToHost(w, &text, &problem))
      throw ToolError(std::string("sample word ") + w + ": " + problem);
    out.push_back(std::move(text));
  }
  return out;
}

std::string Host(const char* utf8) { return HostWords({utf8})[0]; }

// Host-encoded word lists, converted once for each Sample. Each list is non-empty, as Pick
// requires.
struct Words {
  std::vector<std::string> first = HostWords(
      {"Anna",  "Ben",  "Chloé", "David",  "Emma",   "Farid", "Grace", "Hiro",  "Isabel", "Jack",
       "Karin", "Liam", "Maria", "Noah",   "Olivia", "Pedro", "Quinn", "Renée", "Sam",    "Tara",
       "Umar",  "Vera", "Will",  "Xavier", "Yara",   "Zoë",   "José",  "Mei",   "Lars",   "Aoife"});
  std::vector<std::string> last =
      HostWords({"Miller",   "Smith",  "O'Brien", "Nguyen",  "García",   "Müller", "Leclerc",
                 "Kowalski", "Patel",  "Johnson", "Rossi",   "Andersen", "Dubois", "Schmidt",
                 "Brown",    "Wilson", "Taylor",  "Moreau",  "Fischer",  "Walsh",  "Khan",
                 "Novak",    "Silva",  "Berg",    "Lambert", "Young",    "Chen",   "Hughes"});
  std::vector<std::string> business = HostWords(
      {"Acme", "Northwind", "Bluebird", "Summit", "Harbor", "Pinecrest", "Redwood", "Meridian",
       "Cascade", "Ironbridge", "Silverline", "Oakridge", "Lakeside", "Brightwater", "Keystone"});
  std::vector<std::string> suffix = HostWords(
      {"Ltd", "Inc.", "& Sons", "LLC", "GmbH", "Partners", "Associates", "Group", "S.A."});
  std::vector<std::string> street = HostWords(
      {"Oak Street", "Maple Avenue", "High Street", "Elm Road", "Rue de l'Église", "Station Road",
       "Park Lane", "Mill Street", "Bahnhofstraße", "King's Road", "Church Street", "5th Avenue"});
  std::vector<std::string> city =
      HostWords({"Springfield", "Montréal", "Zürich", "Portland", "Austin", "Dublin", "Lyon",
                 "Denver", "Bergen", "Leeds", "Québec", "Madison", "Salem", "Bristol"});
  std::vector<std::string> state =
      HostWords({"CA", "NY", "TX", "QC", "OR", "IL", "WA", "CO", "MA"});
  // Texts with the characters that trip up converters: quotes, slashes,
  // backslashes, accents and line breaks.
  std::vector<std::string> tricky_company =
      HostWords({"O'Brien \"Quick\" Repairs", "A/B Testing & Co.", "Café Rouge", "Back\\Slash Ltd",
                 "Ünited «Partners»", "Smith/Jones \"Legal\""});
  std::vector<std::string> custom =
      HostWords({"Net 30", "Net 60", "Region: North", "Region: South", "Key account", "VAT exempt",
                 "Retainer", "Pro bono"});
  std::vector<std::string> activity = HostWords(
      {"Meeting", "Phone call", "Research", "Drafting", "Travel", "Review", "Court appearance",
       "Consultation", "Site visit", "Training", "Correspondence", "Administration"});
  std::vector<std::string> expense = HostWords(
      {"Mileage", "Photocopies", "Postage", "Meals", "Parking", "Courier", "Filing fee", "Hotel"});
  std::vector<std::string> token = HostWords(
      {"hw", "mtg", "tc", "rvw", "dft", "rsch", "trv", "adm", "corr", "cnslt", "sv", "trn"});
  // Some notes hold a CR LF pair, quotes or backslashes, so slip descriptions carry those
  // characters too.
  std::vector<std::string> plain_note =
      HostWords({"Work done at the client's office", "Prepared notes / minutes",
                 "Follow-up with the \"key\" contact", "Résumé of the call\r\nActions agreed",
                 "C:\\Clients\\Files reviewed"});
};

// Keeps only ASCII letters and drops digits, spaces, punctuation and bytes of 0x80 and above. For
// example, "O'Brien" gives "OBRIEN", and the host form of "Müller" gives "MLLER".
std::string Upper(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (std::isalpha(static_cast<unsigned char>(c)) && static_cast<unsigned char>(c) < 0x80) {
      out.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
    }
  }
  return out;
}

std::string Digits(int64_t v, int width) {
  std::string s = std::to_string(v);
  // Left-pads with zeros: Digits(42, 5) is "00042", and values longer than width are returned
  // unchanged.
  return s.size() < static_cast<size_t>(width) ? std::string(width - s.size(), '0') + s : s;
}

// A rich text as the host's editor writes it: a font table, formatting and
// a \'e9 for é.
std::string RichText(const std::string& name, int64_t n) {
  // Only name and n vary; the font table, colour table and the escaped characters are the same in
  // every record.
  return "{\\rtf1\\ansi\\ansicpg1252\\deff0{\\fonttbl{\\f0\\fswiss Arial;}}"
         "{\\colortbl ;\\red0\\green0\\blue128;}\\f0\\fs20 " +
         name + " for the \\b client\\b0 , item " + std::to_string(n) +
         ".\\par Caf\\'e9 notes: \\'93agenda\\'94 / minutes\\par\\cf1 Follow-up\\cf0 }";
}

class Sample {
 public:
  // db and abbrev are borrowed, so they must outlive the Sample. random_ starts from the seed, and
  // all generation draws from it.
  Sample(const SampleSize& size, HostFileWriter& db, HostFileWriter& abbrev)
      : size_(size), random_(size.seed), db_(db), abbrev_(abbrev) {}

  // The order is part of the output for a seed, because each step draws from the same generator.
  // Clients only use size_.references as a range for IDs, and References only use size_.clients,
  // so neither step needs the other's records.
  void Run() {
    Users();
    Clients();
    Activities(24, size_.activities, words_.activity);
    Activities(25, size_.expenses, words_.expense);
    References();
    Abbreviations();
  }

 private:
  // The field's width in the default catalog, which has every field set here.
  uint16_t Width(uint16_t table, uint16_t field) const {
    // A field missing from the catalog gets width 0, so Text then stores an empty value.
    const FieldDef* def = catalog_.Find(table, field);
    return def != nullptr ? def->size : 0;
  }
  // Sets a text, cut to the field's size.
  void Text(uint16_t table, uint16_t field, std::string_view text) {
    // Host texts use one byte per character, so cutting by bytes never splits a character.
    record_.Set(table, field, text.substr(0, Width(table, field)));
  }
  void Number(uint16_t table, uint16_t field, int64_t value) {
    record_.Set(table, field, NumberBytes(value, Width(table, field)));
  }
  std::string Person() { return random_.Pick(words_.first) + " " + random_.Pick(words_.last); }

  // record_ is cleared and reused for each user. Fields of tables 21 and 42 go into one record
  // added under table 21.
  void Users() {
    for (int64_t i = 1; i <= size_.users; ++i) {
      record_.Clear();
      std::string first = random_.Pick(words_.first), last = random_.Pick(words_.last);
      Number(21, 1, i);
      // User 1 is fixed as ADM, but first and last are still drawn, so the draws stay in step. For
      // example, user 2 named Anna O'Brien gets "AOBRIEN" cut to 8 characters plus "2", which is
      // "AOBRIEN2".
      Text(21, 101,
           i == 1 ? "ADM" : Upper(first.substr(0, 1) + last).substr(0, 8) + std::to_string(i));
      if (random_.Percent(50)) Text(21, 102, first);
      Text(21, 103, i == 1 ? std::string("Administrator") : first + " " + last);
      // The value is one of 100, 125 and so on up to 275.
      Text(42, 10001, std::to_string(100 + 25 * random_.Below(8)));
      if (random_.Percent(40)) Text(42, 10002, i % 3 == 0 ? "Partner" : "Staff");
      db_.AddRecord(21, record_, {});
    }
  }

  void Clients() {
    for (int64_t i = 1; i <= size_.clients; ++i) {
      record_.Clear();
      std::string last = random_.Pick(words_.last);
      std::string company;
      // Every 97th client takes the next tricky name in turn: client 97 takes index 0, client 194
      // takes index 1, and client 679 wraps back to index 0. These clients skip the Percent(30)
      // draw.
      if (i % 97 == 0) {
        company =
            words_.tricky_company[static_cast<size_t>(i / 97 - 1) % words_.tricky_company.size()];
      } else if (random_.Percent(30)) {
        company = random_.Pick(words_.first) + " " + last;
      } else {
        company = (random_.Percent(50) ? last : random_.Pick(words_.business)) + " " +
                  random_.Pick(words_.suffix);
      }
      Number(22, 1, i);
      // The client code is the ASCII letters of the surname plus the number, such as "OBRIEN5".
      Text(22, 101, Upper(last) + std::to_string(i));
      if (random_.Percent(70)) Text(22, 102, random_.Pick(words_.first));
      Text(22, 103, company);
      if (random_.Percent(5)) Number(22, 108, 1);

      if (random_.Percent(60)) Text(30, 100, "Attn: " + Person());
      Text(30, 101, std::to_string(1 + random_.Below(400)) + " " + random_.Pick(words_.street));
      if (random_.Percent(20)) Text(30, 102, "Suite " + std::to_string(1 + random_.Below(900)));
      // Every 101st client gets a two-line address with a CR LF pair.
      if (i % 101 == 0) Text(30, 103, "Building A\r\nFloor 3");
      Text(30, 104, random_.Pick(words_.city));
      Text(30, 105, random_.Pick(words_.state));
      Text(30, 106, Digits(random_.Below(100000), 5));
      std::string phone =
          "(555) " + Digits(random_.Below(1000), 3) + "-" + Digits(random_.Below(10000), 4);
      Text(30, 107, phone);
      // The first 10 characters, such as "(555) 042-", keep the prefix and dash, so the second
      // number shares the first's exchange.
      if (random_.Percent(50)) Text(30, 108, phone.substr(0, 10) + Digits(random_.Below(10000), 4));
      if (random_.Percent(60)) Text(30, 109, "+1 555 " + Digits(random_.Below(10000000), 7));
      std::string mail = Lower(Upper(last)) + std::to_string(i) + "@example.com";
      Text(30, 110, mail);
      if (random_.Percent(90)) Text(30, 322, "accounts." + mail);

      Number(35, 100, 1 + random_.Below(3));
      if (random_.Percent(30)) Number(35, 101, 1 + random_.Below(3));
      Number(35, 102, 1 + random_.Below(3));
      Number(35, 103, 1 + random_.Below(20));

      if (random_.Percent(40)) Text(43, 10001, "ACC-" + Digits(i, 6));
      if (random_.Percent(30)) Text(43, 10002, random_.Pick(words_.custom));
      if (random_.Percent(10)) Text(43, 10005, random_.Pick(words_.custom));

      Number(46, 1001, random_.Below(6));
      // The Percent draw happens even when there are no references; only Below is skipped, since
      // it needs a positive count.
      if (random_.Percent(30) && size_.references > 0)
        Number(46, 1003, 1 + random_.Below(size_.references));
      if (random_.Percent(20)) Number(46, 1004, 1);
      db_.AddRecord(22, record_, {});
    }
  }

  // Callers pass only ASCII text built by Upper.
  static std::string Lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
  }

  // Serves both table 24 (activities) and table 25 (expenses). Names cycle through the list, and
  // the code is the first word uppercased and cut to 8 characters. Once i passes the list length,
  // i is appended to keep codes apart: with 12 activity names, activity 1 is "MEETING" and
  // activity 13 is "MEETING13". Table 31 and 44 fields share the same record.
  void Activities(uint16_t table, int64_t count, const std::vector<std::string>& names) {
    for (int64_t i = 1; i <= count; ++i) {
      record_.Clear();
      const std::string& name = names[static_cast<size_t>(i - 1) % names.size()];
      std::string code = Upper(name.substr(0, name.find(' '))).substr(0, 8);
      if (static_cast<size_t>(i) > names.size()) code += std::to_string(i);
      Number(table, 1, i);
      Text(table, 101, code);
      if (random_.Percent(40)) Text(table, 102, Lower(code));
      Text(table, 103, name);
      Number(31, 103, random_.Below(4));
      if (random_.Percent(15)) Number(31, 104, 1);
      Text(31, 105, random_.Percent(30) ? random_.Pick(words_.plain_note) : name);
      // The value is a multiple of 900, from 900 to 7200.
      if (table == 24) Number(31, 107, 900 * (1 + random_.Below(8)));
      if (table == 25) {
        Number(31, 109, 1000 * (1 + random_.Below(5)));
        // The value is from 50000 to 2040000 in steps of 10000.
        Number(31, 110, 10000 * (5 + random_.Below(200)));
      }
      if (random_.Percent(80)) Text(31, 114, RichText(name, i));
      if (table == 24) {
        Number(44, 102, random_.Below(3));
        for (uint16_t r = 0; r < 5; ++r)
          Number(44, 10001 + r, 10000 * (50 + 25 * random_.Below(10)));
      }
      db_.AddRecord(table, record_, {});
    }
  }

  void References() {
    for (int64_t i = 1; i <= size_.references; ++i) {
      record_.Clear();
      Number(45, 1, i);
      // Every 10th reference has no client, and every 15th has no code. The client draw is skipped
      // when there are no clients, because Below(0) would divide by zero.
      if (i % 10 != 0 && size_.clients > 0) Number(45, 1001, 1 + random_.Below(size_.clients));
      if (i % 15 != 0) Text(45, 1002, "REF-" + Digits(i, 4));
      if (random_.Percent(50)) Text(45, 1003, "Matter " + std::to_string(1000 + i));
      Number(45, 1004, random_.Percent(80) ? 1 : 0);
      db_.AddRecord(45, record_, {});
    }
  }

  // Writes to the abbreviation file, not the database, and makes no random draws, so its records
  // are the same for every seed. Tokens cycle, and after the 12th a number is appended, such as
  // "hw13". Odd entries get a plain expansion and even entries a rich-text one.
  void Abbreviations() {
    for (int64_t i = 1; i <= size_.abbreviations; ++i) {
      record_.Clear();
      const std::string& token = words_.token[static_cast<size_t>(i - 1) % words_.token.size()];
      std::string name = words_.activity[static_cast<size_t>(i - 1) % words_.activity.size()];
      Text(80, 10,
           static_cast<size_t>(i) > words_.token.size() ? token + std::to_string(i) : token);
      if (i % 2 == 1) {
        Text(80, 11, name + " (" + token + ")");
      } else {
        Text(80, 12, RichText(name, i));
      }
      abbrev_.AddRecord(80, record_, {});
    }
  }

  SampleSize size_;
  Random random_;
  HostFileWriter& db_;
  HostFileWriter& abbrev_;
  // This must be the same catalog that SampleInfo puts into HostInfo, or Width would cut fields to
  // sizes the database does not use.
  Catalog catalog_ = Catalog::Default();
  Words words_;
  RecordBuilder record_;
};

HostInfo SampleInfo(uint64_t seed) {
  HostInfo info;
  info.catalog = Catalog::Default();
  // Uses a separate generator, so the records' stream is not advanced. The mask and the set low
  // bit give an odd value from 1 to 0x7FFFFFFF.
  info.unique_id = static_cast<int32_t>((Random(seed ^ 0x5EED).Next() & 0x7FFFFFFF) | 1);
  info.money_decimals = 2;
  const std::array<std::pair<const char*, const char*>, 13> terms = {
      {{"User", "Users"},
       {"Client", "Clients"},
       {"Time Slip", "Time Slips"},
       {"Expense Slip", "Expense Slips"},
       {"Activity", "Activities"},
       {"Reference", "References"},
       {"Expense", "Expenses"},
       {"Custom", "Custom"},
       {"Phone", "Phones"},
       {"Fax", "Faxes"},
       {"Mobile", "Mobiles"},
       {"E-mail", "E-mails"},
       {"Country", "Countries"}}};
  for (size_t i = 0; i < terms.size(); ++i) {
    // Term i takes the pair at index i, from 0 to 12. Host throws if a word has no host form.
    info.terms[static_cast<uint16_t>(i)] = Term{Host(terms[i].first), Host(terms[i].second)};
  }
  return info;
}

// The device document of a sample database: one line of JSON, as the device
// sends it. Dates are the host's day numbers (46357 is 1 December 2026),
// times seconds, money and quantities plain numbers. An entry needs a user,
// a client and an activity or expense to be a slip; a user alone makes a
// timer.
std::string DeviceDocument(const HostInfo& info, const SampleSize& size) {
  std::vector<std::string> entries;
  const bool users = size.users > 0, clients = size.clients > 0;
  // Clamps an ID to the records that exist: with one user, id(2, 1) is "1".
  auto id = [](int64_t wanted, int64_t count) { return std::to_string(std::min(wanted, count)); };
  // Each entry is added only when every ID it names can exist. With no users, SLIPS is an empty
  // array.
  if (users && clients && size.activities > 0) {
    entries.push_back(R"({"UserID":1,"ClientID":1,"ReferenceID":0,"ActivityID":1,)"
                      R"("IsExpense":false,"Desc":"Meeting on the budget: agenda / minutes",)"
                      R"("Extra":"","StartDate":46357,"EndDate":46357,"Time":5400,)"
                      R"("UnbillableTime":0,"BillingStatus":0,"RateSource":0,"RateLevel":1,)"
                      R"("RateType":0,"Rate":0,"Quantity":0,"Price":0,"Hold":false,)"
                      R"("Recurring":false,"TimerOn":false,"TimerDateTime":0,)"
                      R"("ChRateSource":false,"ChRateLevel":false,"ChRate":false,)"
                      R"("ChRateType":false})");
    entries.push_back(R"({"UserID":)" + id(2, size.users) + R"(,"ClientID":)" +
                      id(2, size.clients) + R"(,"ActivityID":)" + id(2, size.activities) +
                      R"(,"IsExpense":false,"Desc":"Résumé of the call with \"Quick\" Repairs",)"
                      R"("StartDate":46358,"EndDate":46358,"Time":1800,"UnbillableTime":600,)"
                      R"("Rate":150,"ChRate":true,"Hold":true})");
  }
  if (users && clients && size.expenses > 0) {
    entries.push_back(R"({"UserID":1,"ClientID":)" + id(3, size.clients) +
                      R"(,"ActivityID":1,"IsExpense":true,"Desc":"Parking at the client's site",)"
                      R"("StartDate":46359,"EndDate":46359,"Quantity":2,"Price":12.5})");
  }
  if (users) {
    entries.push_back(R"({"UserID":1,"ClientID":0,"ActivityID":0,"Desc":"Drafting",)"
                      R"("StartDate":46360,"Time":2700,"TimerOn":true,"TimerDateTime":46360})");
  }
  // The document stays UTF-8, as the device sends it. It is not converted to the host code page,
  // and DBID is written as a JSON string.
  std::string out = R"({"DBINFO":{"DBID":")" + std::to_string(info.unique_id) +
                    R"(","GZIP":false},"SLIPS":[)";
  for (size_t i = 0; i < entries.size(); ++i) out += (i > 0 ? "," : "") + entries[i];
  return out + "]}";
}

// Creates path with text, refusing an existing file.
void WriteNewFile(const std::string& path, const std::string& text) {
  // errno is read right after the failed call, before anything else can change it.
  std::FILE* f = CreateNewFile(path);
  if (f == nullptr) {
    throw ToolError("cannot create " + path + ": " + std::strerror(errno));
  }
  const bool written = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  // The file is closed even when the write failed, so its handle is released before the partial
  // file is removed.
  if (std::fclose(f) != 0 || !written) {
    RemoveFile(path);
    throw ToolError("cannot write " + path);
  }
}

}  // namespace

void CreateSample(const std::string& db_path, const SampleSize& size) {
  // info is built once, so the device document's DBID matches the unique_id given to the database.
  const HostInfo info = SampleInfo(size.seed);
  // The device document first: it is the one file a failing database
  // creation below must take back.
  if (!size.device_document.empty()) {
    WriteNewFile(size.device_document, DeviceDocument(info, size));
  }
  try {
    CreateDatabaseFiles(
        db_path, info,
        [&](HostFileWriter& db, HostFileWriter& abbrev) { Sample(size, db, abbrev).Run(); });
  } catch (...) {
    if (!size.device_document.empty()) RemoveFile(size.device_document);
    // The rethrow keeps the original error after the device document is removed.
    throw;
  }
}

}  // namespace korvel::hostlib
