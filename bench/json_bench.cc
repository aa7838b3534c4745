// JSON generation and parsing at the sizes of a large export: a client
// object of 30 text members written a million times, and documents of 10k
// to 1M such entries parsed and generated whole:
//
//   cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DKORVEL_BENCH=ON
//   cmake --build build-bench -j2 --target json_bench
//   build-bench/bench/json_bench
#include <benchmark/benchmark.h>

#include <string>

#include "json/json.h"

namespace {

using korvel::json::JsonDocument;
using korvel::json::JsonObject;
using korvel::json::JsonTextWriter;

void FillClient(JsonObject* client, int i) {
  client->AddString(u"CLIENTID", std::to_string(i));
  client->AddString(u"NICKNAME", "CLIENT" + std::to_string(i));
  client->AddString(u"NAME", "Caf\xE9 M\xFCller & Sons \"Ltd\" / Branch " + std::to_string(i));
  for (int f = 0; f < 27; ++f) client->AddString(u"FIELDNAME", "Some address line, 12345 Town");
}

// Writes a list of `clients` entries with write_client(writer, i), draining
// the sink every megabyte as a file writer would; returns the bytes written.
template <typename WriteClient>
size_t StreamList(int clients, WriteClient write_client) {
  std::string sink;
  size_t bytes = 0;
  JsonTextWriter writer(sink);
  writer.BeginList();
  for (int i = 0; i < clients; ++i) {
    write_client(writer, i);
    if (sink.size() > (1 << 20)) {
      bytes += sink.size();
      sink.clear();
    }
  }
  writer.EndList();
  return bytes + sink.size();
}

// One client built in a reused document and streamed: the export's loop.
void BM_StreamClients(benchmark::State& state) {
  const int clients = static_cast<int>(state.range(0));
  for (auto _ : state) {
    JsonDocument scratch;
    size_t bytes = StreamList(clients, [&scratch](JsonTextWriter& writer, int i) {
      scratch.Reset();
      JsonObject* client = scratch.NewObject();
      FillClient(client, i);
      writer.WriteNode(*client);
    });
    state.counters["bytes"] = static_cast<double>(bytes);
  }
  state.SetItemsProcessed(state.iterations() * clients);
}
BENCHMARK(BM_StreamClients)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);

// The same clients written member by member from 8-bit texts, with no tree.
void BM_StreamClientsAnsiDirect(benchmark::State& state) {
  const int clients = static_cast<int>(state.range(0));
  for (auto _ : state) {
    size_t bytes = StreamList(clients, [](JsonTextWriter& writer, int i) {
      writer.BeginObject();
      writer.AnsiMember(u"CLIENTID", std::to_string(i));
      writer.AnsiMember(u"NICKNAME", "CLIENT" + std::to_string(i));
      writer.AnsiMember(u"NAME", "Caf\xE9 M\xFCller & Sons \"Ltd\" / Branch " + std::to_string(i));
      for (int f = 0; f < 27; ++f) writer.AnsiMember(u"FIELDNAME", "Some address line, 12345 Town");
      writer.EndObject();
    });
    state.counters["bytes"] = static_cast<double>(bytes);
  }
  state.SetItemsProcessed(state.iterations() * clients);
}
BENCHMARK(BM_StreamClientsAnsiDirect)->Arg(1000000)->Unit(benchmark::kMillisecond);

std::string WholeDocument(int clients) {
  JsonDocument doc;
  JsonObject* root = doc.NewObject();
  auto* list = root->AddList(u"CLIENTS");
  for (int i = 0; i < clients; ++i) FillClient(list->AddObject(), i);
  return korvel::json::GenerateText(*root);
}

void BM_GenerateTree(benchmark::State& state) {
  const int clients = static_cast<int>(state.range(0));
  JsonDocument doc;
  JsonObject* root = doc.NewObject();
  auto* list = root->AddList(u"CLIENTS");
  for (int i = 0; i < clients; ++i) FillClient(list->AddObject(), i);
  std::string out;
  for (auto _ : state) {
    out.clear();
    korvel::json::GenerateText(*root, out);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(out.size()));
}
BENCHMARK(BM_GenerateTree)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_Parse(benchmark::State& state) {
  const std::string text = WholeDocument(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto doc = korvel::json::ParseText(text);
    benchmark::DoNotOptimize(doc->root());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_Parse)->Arg(10000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
