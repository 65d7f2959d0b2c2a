// Codec micro-benchmarks: the wire codec and the JSON codec of `call --json` on a list
// of 1,000,000 short texts (the same list bench/codec.sh gives Python's json), and the
// value syntax on a small mixed value.
#include <benchmark/benchmark.h>

#include <string>

#include "formats/json/json_codec.h"
#include "scripting/pack.h"
#include "scripting/value_syntax.h"
#include "scripting/wire.h"

namespace tovrin {
namespace {

constexpr int kItems = 1000000;

// ["item0", "item1", …] as a descriptor and as JSON text.
const Descriptor& BigList() {
  static const Descriptor* d = [] {
    auto* l = new Descriptor(Descriptor::List());
    l->mutable_items().reserve(kItems);
    for (int i = 0; i < kItems; ++i) {
      std::string s = "item" + std::to_string(i);
      l->Append(Descriptor::Text(std::u16string(s.begin(), s.end())));
    }
    return l;
  }();
  return *d;
}

const std::string& BigJson() {
  static const std::string* j = [] {
    auto* s = new std::string;
    json::AppendUnpacked(BigList(), s);
    return s;
  }();
  return *j;
}

void BM_WireEncodeDecode1M(benchmark::State& state) {
  const Descriptor& d = BigList();
  std::string error;
  for (auto _ : state) {
    std::string bytes = wire::EncodeDescriptor(d);
    auto back = wire::DecodeDescriptor(bytes, &error);
    benchmark::DoNotOptimize(back);
  }
  state.SetItemsProcessed(state.iterations() * kItems);
}
BENCHMARK(BM_WireEncodeDecode1M)->Unit(benchmark::kMillisecond);

void BM_WireEncode1M(benchmark::State& state) {
  const Descriptor& d = BigList();
  for (auto _ : state) benchmark::DoNotOptimize(wire::EncodeDescriptor(d));
}
BENCHMARK(BM_WireEncode1M)->Unit(benchmark::kMillisecond);

void BM_WireDecode1M(benchmark::State& state) {
  std::string bytes = wire::EncodeDescriptor(BigList()), error;
  for (auto _ : state) benchmark::DoNotOptimize(wire::DecodeDescriptor(bytes, &error));
}
BENCHMARK(BM_WireDecode1M)->Unit(benchmark::kMillisecond);

// 1,000,000 lines of a log (too long to live inside their descriptors), as a split of
// a big file answers them.
const Descriptor& LongLines() {
  static const Descriptor* d = [] {
    auto* l = new Descriptor(Descriptor::List());
    l->mutable_items().reserve(kItems);
    for (int i = 0; i < kItems; ++i) {
      std::string s = "2024-01-01T00:00:00.043Z web-03 cron[" + std::to_string(i) +
                      "]: DEBUG [storage] user=someone login from somewhere took=215ms";
      l->Append(Descriptor::Text(std::u16string(s.begin(), s.end())));
    }
    return l;
  }();
  return *d;
}

void BM_WireEncodeDecodeLongLines1M(benchmark::State& state) {
  const Descriptor& d = LongLines();
  std::string error;
  for (auto _ : state) {
    std::string bytes = wire::EncodeDescriptor(d);
    auto back = wire::DecodeDescriptor(bytes, &error);
    benchmark::DoNotOptimize(back);
  }
  state.SetItemsProcessed(state.iterations() * kItems);
}
BENCHMARK(BM_WireEncodeDecodeLongLines1M)->Unit(benchmark::kMillisecond);

// What call --json does on each side of the wire: JSON in to the packed descriptor,
// and the reply's descriptor out to JSON.
void BM_JsonParseAndFormat1M(benchmark::State& state) {
  const std::string& text = BigJson();
  std::string error;
  for (auto _ : state) {
    auto d = json::ParsePacked(text, "/", &error);
    std::string out;
    out.reserve(text.size());
    json::AppendUnpacked(*d, &out);
    benchmark::DoNotOptimize(out);
  }
  state.SetItemsProcessed(state.iterations() * kItems);
}
BENCHMARK(BM_JsonParseAndFormat1M)->Unit(benchmark::kMillisecond);

void BM_JsonParse1M(benchmark::State& state) {
  const std::string& text = BigJson();
  std::string error;
  for (auto _ : state) benchmark::DoNotOptimize(json::ParsePacked(text, "/", &error));
}
BENCHMARK(BM_JsonParse1M)->Unit(benchmark::kMillisecond);

void BM_JsonFormat1M(benchmark::State& state) {
  const Descriptor& d = BigList();
  for (auto _ : state) {
    std::string out;
    json::AppendUnpacked(d, &out);
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_JsonFormat1M)->Unit(benchmark::kMillisecond);

// One text of 100 MB (lines of mixed ASCII and accented letters, 100 MB as UTF-16) as JSON, as the reply of
// a command on a big file is written.
const Descriptor& BigText() {
  static const Descriptor* d = [] {
    std::u16string t;
    while (t.size() < 50'000'000) t += u"2026-12-18 11:35:00 café résumé naïve line of a log\n";
    return new Descriptor(Descriptor::Text(t));
  }();
  return *d;
}

void BM_JsonFormatBigText(benchmark::State& state) {
  const Descriptor& d = BigText();
  for (auto _ : state) {
    std::string out;
    json::AppendUnpacked(d, &out);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(state.iterations() * int64_t(d.data().size()));
}
BENCHMARK(BM_JsonFormatBigText)->Unit(benchmark::kMillisecond);

void BM_ValueSyntaxRoundTrip(benchmark::State& state) {
  const std::string text =
      "{1, 2.5, \"text\", {name:\"n\", «pnam»:\"p\"}, file \"/tmp/x\", «data rdat0A0B}, missing value}";
  std::string error;
  for (auto _ : state) {
    auto v = ParseValue(text, "/", &error);
    benchmark::DoNotOptimize(FormatValue(*v));
  }
}
BENCHMARK(BM_ValueSyntaxRoundTrip);

}  // namespace
}  // namespace tovrin

BENCHMARK_MAIN();
