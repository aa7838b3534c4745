// JSON parsing, generation and tree memory against RapidJSON, on the two
// documents that matter: a device document of 100,000 slips (every key the
// device sends) and an export document of 1,000,000 clients (the keys and
// value shapes of a sample database's export).
//
//   cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DKORVEL_BENCH=ON
//   cmake --build build-bench -j2 --target json_bench
//   build-bench/bench/json_bench                  Google Benchmark, one row a case
//   build-bench/bench/json_bench --ratios[=N]     N interleaved rounds (default 7)
//   build-bench/bench/json_bench --ratios --only=parse    the cases named so
//
// --ratios runs each Korvel case and its RapidJSON counterpart in turn, N
// times, the order switched every round, and prints the median time of each
// and the median of the per-round ratios; then the tree memory of both on
// the export document. KORVEL_BENCH_EXPORT=FILE parses a real export document
// (a korvel "EXP" run's output) instead of the synthesised one.
#include <benchmark/benchmark.h>
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <algorithm>
#include <ctime>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "json/json.h"
#include "platform/codepage.h"
#include "platform/files.h"

namespace {

using korvel::json::JsonTextWriter;

constexpr int kDeviceSlips = 100000;
constexpr int kExportClients = 1000000;
constexpr size_t kDrainBytes = size_t{1} << 20;  // a file writer's flush size

// ---------------------------------------------------------------------------
// The device document: {"DBINFO":{...},"SLIPS":[entry, ...]}, every tenth
// entry a timer, numbers and flags as the device writes them.

std::string DeviceDocument(int slips) {
  std::string text = R"({"DBINFO":{"DBID":"157765357","GZIP":false},"SLIPS":[)";
  for (int i = 0; i < slips; ++i) {
    const bool timer = i % 10 == 9;
    auto number = [&text](const char* key, long long v) {
      text += key;
      text += std::to_string(v);
    };
    auto flag = [&text](const char* key, bool v) {
      text += key;
      text += v ? "true" : "false";
    };
    if (i > 0) text += ',';
    number("{\"UserID\":", 1 + i % 20);
    number(",\"ClientID\":", timer ? 0 : 1 + i % 1000);
    number(",\"ReferenceID\":", i % 7);
    number(",\"ActivityID\":", timer ? 0 : 1 + i % 50);
    flag(",\"IsExpense\":", i % 13 == 0 && !timer);
    text += ",\"Desc\":\"Work item " + std::to_string(i) + ": review and correspondence\"";
    text += ",\"Extra\":\"ref-" + std::to_string(i) + "\"";
    number(",\"StartDate\":", 8000 + i % 365);
    number(",\"EndDate\":", 8000 + i % 365);
    number(",\"Time\":", 60 * (i % 480));
    text += ",\"UnbillableTime\":0,\"BillingStatus\":1,\"RateSource\":0,\"RateLevel\":1";
    text += ",\"RateType\":0,\"Rate\":125.5,\"Quantity\":1.25,\"Price\":40";
    text += ",\"Hold\":false,\"Recurring\":false,\"TimerOn\":false";
    number(",\"TimerDateTime\":", i % 3 == 0 ? 0 : 43000 + i);
    text += ",\"ChRateSource\":false,\"ChRateLevel\":false";
    flag(",\"ChRate\":", i % 5 == 0);
    text += ",\"ChRateType\":false}";
  }
  text += "]}";
  return text;
}

// ---------------------------------------------------------------------------
// The export's clients as the host hands them over: for each client, its
// members in order, each a key and a Windows-1252 value. Kept flat, in both
// encodings, so that neither writer pays for making its input.

struct ClientRows {
  static constexpr const char* kKeys[] = {
      "RECID", "NN1",   "NN2",        "COMPNAME", "ADD1",  "ADD2",       "ADD3",
      "ADD4",  "CITY",  "STATE",      "ZIP",      "PHONE1", "PHONE2",    "PHONE3",
      "EMAIL", "TEMPLATEID", "REFDEF", "REFRQ",   "R1",    "R2",         "R5",
      "DEFRATESRC", "DEFRATELVL", "DEFNOCHARGE"};
  struct Member {
    uint8_t key;
    uint32_t ansi_end;
    uint32_t utf8_end;
  };
  std::string ansi;
  std::string utf8;
  std::vector<Member> members;
  std::vector<uint32_t> client_end;  // one past each client's last member

  void Add(uint8_t key, std::string_view value) {
    ansi.append(value);
    for (unsigned char b : value) {
      const char16_t u = korvel::platform::AnsiCharToWide(b);
      if (u < 0x80) {
        utf8.push_back(static_cast<char>(u));
      } else if (u < 0x800) {
        utf8.push_back(static_cast<char>(0xC0 | (u >> 6)));
        utf8.push_back(static_cast<char>(0x80 | (u & 0x3F)));
      } else {
        utf8.push_back(static_cast<char>(0xE0 | (u >> 12)));
        utf8.push_back(static_cast<char>(0x80 | ((u >> 6) & 0x3F)));
        utf8.push_back(static_cast<char>(0x80 | (u & 0x3F)));
      }
    }
    members.push_back({key, static_cast<uint32_t>(ansi.size()), static_cast<uint32_t>(utf8.size())});
  }
};

// A small deterministic generator (splitmix64).
class Random {
 public:
  uint64_t Next() {
    uint64_t z = (state_ += 0x9E3779B97F4A7C15u);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
    return z ^ (z >> 31);
  }
  uint32_t Below(uint32_t n) { return static_cast<uint32_t>(Next() % n); }
  bool Percent(uint32_t p) { return Below(100) < p; }
  template <size_t N>
  const char* Pick(const char* const (&words)[N]) { return words[Below(N)]; }

 private:
  uint64_t state_ = 42;
};

std::string Digits(uint32_t v, int width) {
  std::string s = std::to_string(v);
  return std::string(width > static_cast<int>(s.size()) ? width - s.size() : 0, '0') + s;
}

// Clients shaped like those of the sample database's export: about 19
// members, values of 1 to 35 characters, some accents, quotes, slashes
// and line breaks.
ClientRows MakeClients(int clients) {
  static const char* const kFirst[] = {"Anna", "Ben",  "Chlo\xE9", "David", "Emma", "Farid",
                                       "Hiro", "Jos\xE9", "Karin", "Ren\xE9" "e", "Zo\xEB", "Mei"};
  static const char* const kLast[] = {"Miller", "O'Brien", "Garc\xED" "a", "M\xFCller", "Patel",
                                      "Andersen", "Dubois", "Schmidt", "Khan", "Novak"};
  static const char* const kStreet[] = {"Oak Street", "High Street", "Rue de l'\xC9glise",
                                        "Bahnhofstra\xDF" "e", "King's Road", "5th Avenue"};
  static const char* const kCity[] = {"Springfield", "Montr\xE9" "al", "Z\xFCrich", "Portland",
                                      "Dublin", "Salem", "Bergen"};
  static const char* const kState[] = {"CA", "NY", "TX", "QC", "OR", "IL"};
  static const char* const kCustom[] = {"Net 30", "Region: North", "Key account", "VAT exempt"};
  static const char* const kSuffix[] = {"Ltd", "Inc.", "& Sons", "GmbH", "Associates", "S.A."};
  static const char* const kTricky[] = {"O'Brien \"Quick\" Repairs", "A/B Testing & Co.",
                                        "Back\\Slash Ltd", "Smith/Jones \"Legal\""};
  Random random;
  ClientRows rows;
  for (int i = 1; i <= clients; ++i) {
    std::string last = random.Pick(kLast);
    std::string upper;
    for (char c : last) {
      if (c >= 'a' && c <= 'z') upper.push_back(static_cast<char>(c - 32));
      if (c >= 'A' && c <= 'Z') upper.push_back(c);
    }
    const std::string id = std::to_string(i);
    rows.Add(0, id);
    rows.Add(1, upper + id);
    rows.Add(2, random.Percent(70) ? random.Pick(kFirst) : id);
    rows.Add(3, i % 97 == 0          ? std::string(kTricky[(i / 97) % 4])
                : random.Percent(30) ? std::string(random.Pick(kFirst)) + " " + last
                                     : last + " " + random.Pick(kSuffix));
    if (random.Percent(60)) rows.Add(4, std::string("Attn: ") + random.Pick(kFirst) + " " + last);
    rows.Add(5, std::to_string(1 + random.Below(400)) + " " + random.Pick(kStreet));
    if (random.Percent(20)) rows.Add(6, "Suite " + std::to_string(1 + random.Below(900)));
    if (i % 101 == 0) rows.Add(7, "Building A\r\nFloor 3");
    rows.Add(8, random.Pick(kCity));
    rows.Add(9, random.Pick(kState));
    rows.Add(10, Digits(random.Below(100000), 5));
    const std::string phone = "(555) " + Digits(random.Below(1000), 3) + "-" + Digits(random.Below(10000), 4);
    rows.Add(11, phone);
    if (random.Percent(50)) rows.Add(12, phone.substr(0, 10) + Digits(random.Below(10000), 4));
    if (random.Percent(60)) rows.Add(13, "+1 555 " + Digits(random.Below(10000000), 7));
    std::string mail = "accounts.";
    for (char c : upper) mail.push_back(static_cast<char>(c + 32));
    rows.Add(14, mail + id + "@example.com");
    rows.Add(15, std::to_string(1 + random.Below(4)));
    rows.Add(16, random.Percent(30) ? std::to_string(1 + random.Below(30)) : "0");
    rows.Add(17, random.Percent(50) ? "YES" : "NO");
    if (random.Percent(40)) rows.Add(18, "ACC-" + Digits(static_cast<uint32_t>(i), 6));
    if (random.Percent(30)) rows.Add(19, random.Pick(kCustom));
    if (random.Percent(10)) rows.Add(20, random.Pick(kCustom));
    rows.Add(21, std::to_string(1 + random.Below(3)));
    rows.Add(22, std::to_string(1 + random.Below(20)));
    rows.Add(23, random.Percent(5) ? "YES" : "NO");
    rows.client_end.push_back(static_cast<uint32_t>(rows.members.size()));
  }
  return rows;
}

// ---------------------------------------------------------------------------
// Streaming generation: {"CLIENTS":[{...},...]} written client by client,
// the sink drained every megabyte as the export's file writer does. Each
// returns the number of bytes generated.

// How the Korvel writer is given a member: Key and WriteAnsiString, as the
// export calls them today, or AnsiMember in one call.
enum class MemberCall { kKeyThenValue, kAnsiMember };

size_t WriteClientsKorvel(const ClientRows& rows, MemberCall call = MemberCall::kKeyThenValue,
                          std::string* keep = nullptr) {
  std::string sink;
  size_t drained = 0;
  JsonTextWriter out(sink);
  out.BeginObject();
  out.Key(std::string_view("CLIENTS"));
  out.BeginList();
  size_t m = 0;
  uint32_t at = 0;
  for (uint32_t end : rows.client_end) {
    out.BeginObject();
    for (; m < end; ++m) {
      const ClientRows::Member& member = rows.members[m];
      const std::string_view key(ClientRows::kKeys[member.key]);
      const std::string_view value = std::string_view(rows.ansi).substr(at, member.ansi_end - at);
      if (call == MemberCall::kAnsiMember) {
        out.AnsiMember(key, value);
      } else {
        out.Key(key);
        out.WriteAnsiString(value);
      }
      at = member.ansi_end;
    }
    out.EndObject();
    if (sink.size() >= kDrainBytes) {
      drained += sink.size();
      if (keep != nullptr) keep->append(sink);
      sink.clear();
    }
  }
  out.EndList();
  out.EndObject();
  if (keep != nullptr) keep->append(sink);
  return drained + sink.size();
}

size_t WriteClientsRapidJson(const ClientRows& rows) {
  rapidjson::StringBuffer sink;
  size_t drained = 0;
  rapidjson::Writer<rapidjson::StringBuffer> out(sink);
  out.StartObject();
  out.Key("CLIENTS", 7);
  out.StartArray();
  size_t m = 0;
  uint32_t at = 0;
  for (uint32_t end : rows.client_end) {
    out.StartObject();
    for (; m < end; ++m) {
      const ClientRows::Member& member = rows.members[m];
      const char* key = ClientRows::kKeys[member.key];
      out.Key(key, static_cast<rapidjson::SizeType>(std::strlen(key)));
      out.String(rows.utf8.data() + at, member.utf8_end - at);
      at = member.utf8_end;
    }
    out.EndObject();
    if (sink.GetSize() >= kDrainBytes) {
      drained += sink.GetSize();
      sink.Clear();
    }
  }
  out.EndArray();
  out.EndObject();
  return drained + sink.GetSize();
}

// ---------------------------------------------------------------------------
// Parsing into a tree, and the tree's memory.

size_t ParseKorvel(const std::string& text, size_t* memory = nullptr) {
  std::optional<korvel::json::JsonDocument> doc = korvel::json::ParseText(text);
  if (!doc) throw std::runtime_error("korvel: the document does not parse");
  if (memory != nullptr) *memory = doc->MemoryUsage();
  return static_cast<size_t>(korvel::json::AsObject(doc->root())->Count());
}

size_t ParseRapidJson(const std::string& text, size_t* memory = nullptr) {
  rapidjson::Document doc;
  doc.Parse(text.data(), text.size());
  if (doc.HasParseError()) throw std::runtime_error("RapidJSON: the document does not parse");
  if (memory != nullptr) *memory = doc.GetAllocator().Capacity();
  return doc.MemberCount();
}

// The documents, made once and kept for the whole run.
const std::string& DeviceText() {
  static const std::string text = DeviceDocument(kDeviceSlips);
  return text;
}

// KORVEL_BENCH_CLIENTS=N makes the export document of N clients, for quick
// runs and for instruction counts under callgrind.
int ExportClients() {
  const char* n = std::getenv("KORVEL_BENCH_CLIENTS");
  return n != nullptr && std::atoi(n) > 0 ? std::atoi(n) : kExportClients;
}

const ClientRows& Clients() {
  static const ClientRows rows = MakeClients(ExportClients());
  return rows;
}

const std::string& ExportText() {
  static const std::string text = [] {
    if (const char* path = std::getenv("KORVEL_BENCH_EXPORT")) {
      // The first line, as the readers of device documents take it.
      return korvel::platform::ReadFirstLine(path);
    }
    std::string generated;
    WriteClientsKorvel(Clients(), MemberCall::kKeyThenValue, &generated);
    return generated;
  }();
  return text;
}

// ---------------------------------------------------------------------------
// Google Benchmark cases.

// Each case makes its document before the timed loop.
void BM_ParseDevice_Korvel(benchmark::State& state) {
  DeviceText();
  for (auto _ : state) benchmark::DoNotOptimize(ParseKorvel(DeviceText()));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(DeviceText().size()));
}
void BM_ParseDevice_RapidJson(benchmark::State& state) {
  DeviceText();
  for (auto _ : state) benchmark::DoNotOptimize(ParseRapidJson(DeviceText()));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(DeviceText().size()));
}
void BM_ParseExport_Korvel(benchmark::State& state) {
  size_t memory = 0;
  ExportText();
  for (auto _ : state) benchmark::DoNotOptimize(ParseKorvel(ExportText(), &memory));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(ExportText().size()));
  state.counters["tree_MB"] = static_cast<double>(memory) / 1e6;
}
void BM_ParseExport_RapidJson(benchmark::State& state) {
  size_t memory = 0;
  ExportText();
  for (auto _ : state) benchmark::DoNotOptimize(ParseRapidJson(ExportText(), &memory));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(ExportText().size()));
  state.counters["tree_MB"] = static_cast<double>(memory) / 1e6;
}
void BM_WriteExport_Korvel(benchmark::State& state) {
  size_t bytes = 0;
  Clients();
  for (auto _ : state) bytes = WriteClientsKorvel(Clients());
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes));
}
void BM_WriteExportAnsiMember_Korvel(benchmark::State& state) {
  size_t bytes = 0;
  Clients();
  for (auto _ : state) bytes = WriteClientsKorvel(Clients(), MemberCall::kAnsiMember);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes));
}
void BM_WriteExport_RapidJson(benchmark::State& state) {
  size_t bytes = 0;
  Clients();
  for (auto _ : state) bytes = WriteClientsRapidJson(Clients());
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes));
}

BENCHMARK(BM_ParseDevice_Korvel)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseDevice_RapidJson)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseExport_Korvel)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseExport_RapidJson)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteExport_Korvel)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteExportAnsiMember_Korvel)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteExport_RapidJson)->Unit(benchmark::kMillisecond);

// ---------------------------------------------------------------------------
// Interleaved ratios.

// The processor time of one run (user and system, the page faults of a
// fresh tree included): on a machine shared with other work it varies far
// less than the wall time, which also counts the time spent waiting for a
// core.
double Seconds(const std::function<void()>& run) {
  const std::clock_t start = std::clock();
  run();
  return static_cast<double>(std::clock() - start) / CLOCKS_PER_SEC;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

struct Pair {
  const char* name;
  std::function<void()> korvel;
  std::function<void()> rapidjson;
};

int RunRatios(int rounds, std::string_view only) {
  const std::string source = std::getenv("KORVEL_BENCH_EXPORT") != nullptr
                                 ? "from KORVEL_BENCH_EXPORT"
                                 : std::to_string(ExportClients()) + " synthesised clients";
  std::printf("documents: device %zu bytes (%d slips), export %zu bytes (%s)\n",
              DeviceText().size(), kDeviceSlips, ExportText().size(), source.c_str());
  const Pair pairs[] = {
      {"parse device document", [] { ParseKorvel(DeviceText()); },
       [] { ParseRapidJson(DeviceText()); }},
      {"parse export document", [] { ParseKorvel(ExportText()); },
       [] { ParseRapidJson(ExportText()); }},
      {"stream export text", [] { WriteClientsKorvel(Clients()); },
       [] { WriteClientsRapidJson(Clients()); }},
      {"stream with AnsiMember", [] { WriteClientsKorvel(Clients(), MemberCall::kAnsiMember); },
       [] { WriteClientsRapidJson(Clients()); }},
  };
  std::printf("%-24s %12s %12s %8s   (processor seconds, %d interleaved rounds, medians)\n",
              "case", "korvel", "RapidJSON", "ratio", rounds);
  for (const Pair& pair : pairs) {
    if (std::string_view(pair.name).find(only) == std::string_view::npos) continue;
    std::vector<double> ours, theirs, ratios;
    pair.korvel();  // warm up both, and fault in the documents
    pair.rapidjson();
    for (int r = 0; r < rounds; ++r) {
      double a, b;
      if (r % 2 == 0) {
        a = Seconds(pair.korvel);
        b = Seconds(pair.rapidjson);
      } else {
        b = Seconds(pair.rapidjson);
        a = Seconds(pair.korvel);
      }
      ours.push_back(a);
      theirs.push_back(b);
      ratios.push_back(a / b);
    }
    std::printf("%-24s %12.4f %12.4f %8.3f\n", pair.name, Median(ours), Median(theirs),
                Median(ratios));
  }
  if (std::string_view("export tree memory").find(only) == std::string_view::npos) return 0;
  size_t ours = 0, theirs = 0;
  ParseKorvel(ExportText(), &ours);
  ParseRapidJson(ExportText(), &theirs);
  std::printf("%-24s %12.1f %12.1f %8.3f   (MB: JsonDocument::MemoryUsage, allocator Capacity)\n",
              "export tree memory", static_cast<double>(ours) / 1e6,
              static_cast<double>(theirs) / 1e6,
              static_cast<double>(ours) / static_cast<double>(theirs));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string_view only;  // --only=WORDS: the cases whose name holds WORDS
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]).rfind("--only=", 0) == 0) only = argv[i] + 7;
  }
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--ratios" || arg.rfind("--ratios=", 0) == 0) {
      const int rounds = arg.size() > 9 ? std::atoi(argv[i] + 9) : 7;
      try {
        return RunRatios(rounds > 0 ? rounds : 7, only);
      } catch (const std::exception& e) {
        std::fprintf(stderr, "json_bench: %s\n", e.what());
        return 1;
      }
    }
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
