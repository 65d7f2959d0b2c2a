// The sort of a long column of texts runs on several threads (sorted runs, then merges cut
// into pieces): it must give exactly the order of one stable pass, whatever the sizes of
// the runs and wherever equal keys meet the pieces' edges.
#include "values/value_ordering.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <string>
#include <vector>

namespace tovrin {
namespace {

TEST(SortedOrder, ParallelTextSortEqualsOneStablePass) {
  struct Case {
    const char* name;
    size_t n;
    std::string (*text)(size_t i, size_t n);
  } cases[] = {
      {"all equal", 50021, [](size_t, size_t) { return std::string("same"); }},
      {"already sorted", 40000,
       [](size_t i, size_t) { return "k" + std::string(6 - std::to_string(i).size(), '0') + std::to_string(i); }},
      {"reversed", 40003,
       [](size_t i, size_t n) { return "k" + std::string(6 - std::to_string(n - i).size(), '0') + std::to_string(n - i); }},
      {"case variants and duplicates", 60007,
       [](size_t i, size_t) {
         const char* stems[] = {"apple", "Apple", "éclair", "Eclair", "zed"};
         return std::string(stems[(i * 7) % 5]) + std::to_string((i * 13) % 97);
       }},
      {"two halves interleaved", 48001,
       [](size_t i, size_t n) { return std::to_string(i < n / 2 ? 2 * i : 2 * (i - n / 2) + 1); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    List texts;
    for (size_t i = 0; i < c.n; ++i) texts.push_back(Value::TextUtf8(c.text(i, c.n)));
    for (bool ascending : {true, false}) {
      TextOrdering ordering(kDefaultTextOrdering);
      std::vector<SortColumn> columns(1);
      columns[0].kind = SortKind::kText;
      columns[0].ascending = ascending;
      for (const Value& v : texts) columns[0].cells.push_back(&v);
      std::vector<size_t> got = SortedOrder(columns, texts.size(), ordering);
      std::vector<size_t> want(texts.size());
      std::iota(want.begin(), want.end(), size_t(0));
      std::stable_sort(want.begin(), want.end(), [&](size_t a, size_t b) {
        int r = ordering.Compare(texts[a].text(), texts[b].text());
        return ascending ? r < 0 : r > 0;
      });
      ASSERT_EQ(got.size(), want.size());
      EXPECT_TRUE(got == want) << (ascending ? "ascending" : "descending");
    }
  }
}

TEST(Permuted, LongListsMoveEveryItemToItsPlace) {
  List items;
  std::vector<size_t> order;
  for (size_t i = 0; i < 70001; ++i) {
    items.push_back(Value::TextUtf8("item number " + std::to_string(i)));
    order.push_back((i * 7919) % 70001);  // a permutation: 7919 and 70001 are coprime
  }
  List out = Permuted(List(items), order);
  ASSERT_EQ(out.size(), order.size());
  for (size_t i = 0; i < out.size(); ++i) ASSERT_EQ(out[i].text(), items[order[i]].text()) << i;
}

}  // namespace
}  // namespace tovrin
