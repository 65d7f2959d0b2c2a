// In-process figures of the record commands: merging 10,000 records of 20 labels in each
// mode (the fold alone, and the command's whole work from descriptors to descriptor), and
// the property-list codec on 100,000 records of mixed values in each format. The peer
// comparison of the codec is bench/records_plist.sh.
#include <benchmark/benchmark.h>

#include <random>
#include <string>

#include "commands/records/merge_records.h"
#include "formats/plist/plist.h"
#include "commands/records/record_support.h"
#include "scripting/pack.h"
#include "scripting/text.h"

using namespace tovrin;

namespace {

// 10,000 records of 20 labels. shared: every record has the labels l0 … l19 (values
// differ); spread: labels drawn from 2,000, so the merged record grows large.
List MergeInput(bool spread) {
  std::mt19937 rng(42);
  List records;
  for (int i = 0; i < 10000; ++i) {
    Record r;
    for (int k = 0; k < 20; ++k) {
      int label = spread ? int(rng() % 2000) : k;
      Value v = k % 3 == 0   ? Value::Int(int(rng() % 100))
                : k % 3 == 1 ? Value::Text(FromUtf8("v" + std::to_string(rng() % 50)))
                             : Value::Real(double(rng() % 10) / 4);
      r.Set(FromUtf8("l" + std::to_string(label)), std::move(v));
    }
    records.push_back(Value::RecordOf(std::move(r)));
  }
  return records;
}

void BM_MergeFold(benchmark::State& state) {
  MergeMode mode = MergeMode(state.range(0));
  List input = MergeInput(state.range(1) != 0);
  for (auto _ : state) {
    state.PauseTiming();
    List copy = input;
    state.ResumeTiming();
    Record out;
    Status s = MergeRecordList(std::move(copy), mode, &out);
    benchmark::DoNotOptimize(out);
    if (!s.ok()) state.SkipWithError("merge failed");
  }
  state.SetLabel(state.range(1) ? "labels spread over 2,000" : "same 20 labels");
}

// What the command does: unpack the delivered list, fold, pack the answer.
void BM_MergeCommandWork(benchmark::State& state) {
  MergeMode mode = MergeMode(state.range(0));
  Descriptor delivered = MakeDescriptorForArray(MergeInput(state.range(1) != 0));
  Value pass = Value::ListOf(UnpackListShallow(delivered));
  for (auto _ : state) {
    Record out;
    Status s = MergeRecordList(UnpackItems(pass), mode, &out);
    auto d = MakeDescriptor(Value::RecordOf(std::move(out)));
    benchmark::DoNotOptimize(d);
    if (!s.ok()) state.SkipWithError("merge failed");
  }
  state.SetLabel(state.range(1) ? "labels spread over 2,000" : "same 20 labels");
}

void MergeArgs(benchmark::internal::Benchmark* b) {
  // combine, add and join, subtract. Add mode nests one pair deeper per differing value,
  // so on this many records it answers error 1403 (deeper than the nesting limit).
  for (int spread : {0, 1})
    for (int mode : {int(MergeMode::kCombine), int(MergeMode::kAddAndJoin), int(MergeMode::kSubtract)})
      b->Args({mode, spread});
  b->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_MergeFold)->Apply(MergeArgs);
BENCHMARK(BM_MergeCommandWork)->Apply(MergeArgs);

Value PlistInput() {
  std::mt19937 rng(7);
  const char16_t* words[] = {u"alpha", u"délta", u"fox trot", u"<hotel> & co", u"日本語", u"😀"};
  List recs;
  for (int i = 0; i < 100000; ++i) {
    Record r;
    r.Set(u"id", Value::Int(i));
    r.Set(u"name", Value::Text(std::u16string(words[rng() % 6]) + FromUtf8(std::to_string(rng()))));
    r.Set(u"neg", Value::Int(-int64_t(rng()) * 1000, IntWidth::kSigned64));
    r.Set(u"score", Value::Real(double(rng()) / 7));
    r.Set(u"ok", Value::Boolean(rng() & 1));
    r.Set(u"when", Value::DateAt(double(rng() % 900000000)));
    r.Set(u"blob", Value::Bytes(std::string(8, char(rng()))));
    List tags;
    for (unsigned k = 0; k < rng() % 4; ++k) tags.push_back(Value::Text(words[rng() % 6]));
    r.Set(u"tags", Value::ListOf(std::move(tags)));
    Record where;
    where.Set(u"city", Value::Text(words[rng() % 6]));
    where.Set(u"zip", Value::Int(int(rng() % 90000) + 10000));
    r.Set(u"where", Value::RecordOf(std::move(where)));
    recs.push_back(Value::RecordOf(std::move(r)));
  }
  return Value::ListOf(std::move(recs));
}

const Value& SharedPlistInput() {
  static const Value v = PlistInput();
  return v;
}

void BM_PlistSerialize(benchmark::State& state) {
  const Value& v = SharedPlistInput();
  plist::Format f = state.range(0) ? plist::Format::kBinary : plist::Format::kXml;
  size_t bytes = 0;
  for (auto _ : state) {
    std::string out;
    std::u16string err;
    plist::Serialize(v, f, &out, &err);
    bytes = out.size();
    benchmark::DoNotOptimize(out);
  }
  state.SetLabel(std::string(state.range(0) ? "binary, " : "XML, ") + std::to_string(bytes >> 20) + " MB");
  state.SetBytesProcessed(int64_t(state.iterations() * bytes));
}

void BM_PlistParse(benchmark::State& state) {
  plist::Format f = state.range(0) ? plist::Format::kBinary : plist::Format::kXml;
  std::string bytes;
  std::u16string err;
  plist::Serialize(SharedPlistInput(), f, &bytes, &err);
  for (auto _ : state) {
    auto v = plist::Parse(bytes, &err);
    benchmark::DoNotOptimize(v);
  }
  state.SetLabel(std::string(state.range(0) ? "binary, " : "XML, ") + std::to_string(bytes.size() >> 20) + " MB");
  state.SetBytesProcessed(int64_t(state.iterations() * bytes.size()));
}

BENCHMARK(BM_PlistSerialize)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlistParse)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
