// In-process costs of the list commands' hot paths, without the client and the wire:
// text ordering keys, sorting, uniquing and predicate evaluation on generated items.
#include <benchmark/benchmark.h>
#include <unicode/locid.h>

#include <random>
#include <string>
#include <vector>

#include "scripting/text.h"
#include "unicode/text_ordering.h"
#include "values/predicate.h"
#include "values/value_ordering.h"
#include "values/value_set.h"

namespace tovrin {
namespace {

// Built once, on the first call, and shared by the benchmarks below. The fixed seed gives the same
// list on every run. Nine stems times 100,000 numbers make at most 900,000 different texts, so
// among 1,000,000 items at least 100,000 repeat an earlier one.
const List& Words() {
  static const List words = [] {
    UErrorCode e = U_ZERO_ERROR;
    // Sets ICU's process-wide default locale, so the machine's own locale does not matter. Each
    // benchmark calls Words() before it builds a TextOrdering, so the default is in place by then.
    icu::Locale::setDefault(icu::Locale("en_US"), e);
    const char* stems[] = {"apple", "Äpfel", "file", "File", "zebra", "Ωmega", "naïve", "photo", "cœur"};
    std::mt19937 rng(20261218);
    List out;
    for (int i = 0; i < 1000000; ++i) {
      std::string s = stems[rng() % 9];
      s += std::to_string(rng() % 100000);
      out.push_back(Value::TextUtf8(s));
    }
    return out;
  }();
  return words;
}

void BM_SortKeys(benchmark::State& state) {
  const List& words = Words();
  TextOrdering o(FourCC(state.range(0)));
  std::string key;
  for (auto _ : state) {
    for (const Value& w : words) {
      // AppendPrimaryKey adds to the end, so the key must be emptied for each word; the one string
      // is reused across words.
      key.clear();
      o.AppendPrimaryKey(w.text(), &key);
      benchmark::DoNotOptimize(key.data());
    }
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(words.size()));
}
BENCHMARK(BM_SortKeys)->Arg(kOrderLocalizedCaseInsensitive)->Arg(kOrderNatural)->Arg(kOrderPlain)->Unit(benchmark::kMillisecond);

void BM_SortedOrder(benchmark::State& state) {
  const List& words = Words();
  TextOrdering o(FourCC(state.range(0)));
  std::vector<SortColumn> cols(1);
  cols[0].kind = SortKind::kText;
  // The cells are pointers into the static list, which stays unchanged for the life of the
  // process.
  for (const Value& w : words) cols[0].cells.push_back(&w);
  for (auto _ : state) benchmark::DoNotOptimize(SortedOrder(cols, words.size(), o));
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(words.size()));
}
BENCHMARK(BM_SortedOrder)->Arg(kOrderLocalizedCaseInsensitive)->Arg(kOrderNatural)->Unit(benchmark::kMillisecond);

void BM_UniqueSet(benchmark::State& state) {
  const List& words = Words();
  for (auto _ : state) {
    // A new set for each iteration; with a kept one, every insert after the first pass would meet
    // a duplicate.
    ValueSet seen(words.size());
    size_t kept = 0;
    for (const Value& w : words) kept += seen.Insert(&w);
    benchmark::DoNotOptimize(kept);
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(words.size()));
}
BENCHMARK(BM_UniqueSet)->Unit(benchmark::kMillisecond);

void BM_Predicate(benchmark::State& state) {
  const List& words = Words();
  List records;
  for (size_t i = 0; i < words.size(); ++i) {
    Record r;
    r.Set(RecordKey(u"name"), words[i]);
    // 7919 and 1000 share no factor, so any 1000 records in a row get each value 0 to 999 once, in
    // mixed order: 0, 919, 838 and so on. Thus n > 500 holds for 499 of every 1000.
    r.Set(RecordKey(u"n"), Value::Int(int64_t((i * 7919) % 1000)));
    records.push_back(Value::RecordOf(std::move(r)));
  }
  std::u16string reason;
  auto p = Predicate::Parse(u"n > 500 AND name BEGINSWITH[c] \"a\"", {}, &reason);
  for (auto _ : state) {
    size_t kept = 0;
    for (const Value& r : records) {
      // Reset for each record, so a result left unset counts as no match rather than repeating the
      // last one.
      bool holds = false;
      p->Evaluate(r, &holds, &reason);
      kept += holds;
    }
    benchmark::DoNotOptimize(kept);
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(records.size()));
}
BENCHMARK(BM_Predicate)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tovrin

BENCHMARK_MAIN();
