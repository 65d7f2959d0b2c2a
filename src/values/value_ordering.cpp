#include "values/value_ordering.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <memory>
#include <string_view>
#include <system_error>
#include <thread>

#include "scripting/dictionary.h"
#include "scripting/hardware_threads.h"
#include "scripting/parallel.h"
#include "scripting/pack.h"
#include "scripting/request_context.h"
#include "values/value_equality.h"
#include "values/value_set.h"

namespace tovrin {

SortKind SortKindOf(const Value& v) {
  if (v.is_text()) return SortKind::kText;
  if (v.is_number()) return SortKind::kNumber;
  if (v.is_date()) return SortKind::kDate;
  return SortKind::kNone;
}

namespace {

int CompareDoubles(double x, double y) {
  bool nx = std::isnan(x), ny = std::isnan(y);
  if (nx || ny) return nx == ny ? 0 : (nx ? 1 : -1);
  return x < y ? -1 : (x > y ? 1 : 0);
}

bool IsBigUnsigned(const Value& v) {
  return v.integer().width == IntWidth::kUnsigned64 && v.integer().value < 0;
}

}  // namespace

int CompareNumbers(const Value& a, const Value& b) {
  if (a.is_integer() && b.is_integer()) {
    bool ua = IsBigUnsigned(a), ub = IsBigUnsigned(b);
    if (ua || ub) {
      if (ua && ub) {
        uint64_t x = a.integer().unsigned_value(), y = b.integer().unsigned_value();
        return x < y ? -1 : (x > y ? 1 : 0);
      }
      return ua ? 1 : -1;
    }
    int64_t x = a.integer().value, y = b.integer().value;
    return x < y ? -1 : (x > y ? 1 : 0);
  }
  return CompareDoubles(a.number(), b.number());
}

namespace {

// Inputs below this many items are keyed and sorted on the calling thread.
constexpr size_t kParallelThreshold = 20000;

unsigned SortThreads(size_t n) {
  if (n < kParallelThreshold) return 1;
  return unsigned(std::min<size_t>({HardwareThreads(), 8u, n / (kParallelThreshold / 2)}));
}

// Runs the parts of a sort on threads of their own with the request's context (so that
// they see its cancellation); a part that found it cancelled stops, the others finish
// their own part, and Join throws WorkCancelled on the calling thread.
class SortThreadGroup {
 public:
  template <typename Fn>
  void Run(Fn fn) {
    try {
      pool_.emplace_back([this, fn, ctx = CurrentRequest()] {
        ScopedRequest scope(ctx);
        Guarded(fn);
      });
    } catch (const std::system_error&) {
      Guarded(fn);  // no thread to be had: do this part here
    }
  }
  template <typename Fn>
  void Guarded(Fn& fn) {
    try {
      fn();
    } catch (const WorkCancelled&) {
      cancelled_.store(true);
    }
  }
  void Join() {
    for (auto& th : pool_) th.join();
    pool_.clear();
    if (cancelled_.load()) throw WorkCancelled();
  }
  ~SortThreadGroup() {
    for (auto& th : pool_) th.join();
  }

 private:
  std::vector<std::thread> pool_;
  std::atomic<bool> cancelled_{false};
};

// Runs body(begin, end) over [0, n) split into `threads` ranges, the first on this thread.
template <typename Body>
void ParallelRanges(size_t n, unsigned threads, Body body) {
  if (threads <= 1) {
    body(size_t(0), n, 0u);
    return;
  }
  SortThreadGroup pool;
  size_t step = (n + threads - 1) / threads;
  for (unsigned t = 1; t < threads; ++t) {
    size_t b = std::min(n, t * step), e = std::min(n, b + step);
    pool.Run([&body, b, e, t] { body(b, e, t); });
  }
  auto first = [&] { body(0, std::min(n, step), 0u); };
  pool.Guarded(first);
  pool.Join();
}

// Runs body(lane, chunk, begin, end) for each of `chunks` equal pieces of [0, n), on
// `threads` lanes (lane 0 on this thread) that each take the next piece when done with
// one: the machine's other work slows some threads down, and the others then do more.
template <typename Body>
void ParallelChunks(size_t n, unsigned threads, size_t chunks, Body body) {
  chunks = std::max<size_t>(1, std::min(chunks, n));
  if (threads <= 1 || chunks == 1) {
    for (size_t k = 0; k < chunks; ++k) body(0u, k, n * k / chunks, n * (k + 1) / chunks);
    return;
  }
  std::atomic<size_t> next{0};
  auto lane = [&](unsigned t) {
    for (size_t k; (k = next.fetch_add(1)) < chunks;) body(t, k, n * k / chunks, n * (k + 1) / chunks);
  };
  SortThreadGroup pool;
  for (unsigned t = 1; t < threads; ++t) pool.Run([&lane, t] { lane(t); });
  auto first = [&] { lane(0); };
  pool.Guarded(first);
  pool.Join();
}

// Pieces per thread for ParallelChunks.
constexpr size_t kChunksPerThread = 8;

// Sorts [v.begin(), v.end()) with a strict total order `less`, on several threads: runs
// are sorted, then merged pairwise, each merge in pieces that the threads take in turn.
template <typename T, typename Less>
void ParallelSort(std::vector<T>& v, unsigned threads, Less less) {
  size_t n = v.size();
  // (Threads are sized by the caller from all its items; what is sorted may be fewer,
  // even none: then the runs below would be empty.)
  if (threads <= 1 || n < 2 * size_t(threads)) {
    std::sort(v.begin(), v.end(), less);
    return;
  }
  // Twice as many runs as threads, taken in turn, so that a slow thread sorts fewer.
  const size_t runs = 2 * size_t(threads);
  size_t step = (n + runs - 1) / runs;
  std::vector<size_t> bounds;
  for (size_t b = 0; b < n; b += step) bounds.push_back(b);
  bounds.push_back(n);
  ParallelChunks(bounds.size() - 1, threads, bounds.size() - 1, [&](unsigned, size_t r, size_t, size_t) {
    std::sort(v.begin() + std::ptrdiff_t(bounds[r]), v.begin() + std::ptrdiff_t(bounds[r + 1]), less);
  });
  std::vector<T> buf = FreshVector<T>(n, OnCancel::kStop);
  while (bounds.size() > 2) {
    // Each pass merges neighbouring runs pairwise. Every merge is cut into pieces of its
    // output, so that all threads work even on the last pass: a piece's share of each
    // run is found by a binary search, as `less` is a strict total order.
    size_t pairs = (bounds.size() - 1) / 2;
    size_t per_pair = std::max<size_t>(1, 4 * threads / pairs);
    std::vector<size_t> next;
    auto merge_piece = [&](size_t piece) {
      size_t p = piece / per_pair, q = piece % per_pair;
      size_t b = bounds[2 * p], m = bounds[2 * p + 1], e = bounds[2 * p + 2];
      auto a_at = v.begin() + std::ptrdiff_t(b), b_at = v.begin() + std::ptrdiff_t(m);
      size_t na = m - b, nb = e - m;
      // How many of the first k merged items come from the first run.
      auto split = [&](size_t k) {
        size_t lo = k > nb ? k - nb : 0, hi = std::min(k, na);
        for (;;) {
          size_t i = lo + (hi - lo) / 2, j = k - i;
          if (i < na && j > 0 && less(a_at[std::ptrdiff_t(i)], b_at[std::ptrdiff_t(j - 1)]))
            lo = i + 1;
          else if (i > 0 && j < nb && less(b_at[std::ptrdiff_t(j)], a_at[std::ptrdiff_t(i - 1)]))
            hi = i - 1;
          else
            return i;
        }
      };
      size_t k0 = (na + nb) * q / per_pair, k1 = (na + nb) * (q + 1) / per_pair;
      size_t i0 = split(k0), i1 = split(k1);
      std::merge(std::make_move_iterator(a_at + std::ptrdiff_t(i0)),
                 std::make_move_iterator(a_at + std::ptrdiff_t(i1)),
                 std::make_move_iterator(b_at + std::ptrdiff_t(k0 - i0)),
                 std::make_move_iterator(b_at + std::ptrdiff_t(k1 - i1)),
                 buf.begin() + std::ptrdiff_t(b + k0), less);
    };
    ParallelChunks(pairs * per_pair, threads, pairs * per_pair, [&](unsigned, size_t piece, size_t, size_t) {
      merge_piece(piece);
    });
    for (size_t p = 0; p < pairs; ++p) next.push_back(bounds[2 * p]);
    size_t done = bounds[2 * pairs];
    std::move(v.begin() + std::ptrdiff_t(done), v.end(), buf.begin() + std::ptrdiff_t(done));
    if ((bounds.size() - 1) % 2 == 1) next.push_back(bounds[bounds.size() - 2]);
    next.push_back(n);
    v.swap(buf);
    bounds = std::move(next);
  }
}

// Primary keys of one text column (ties broken by TextOrdering::TieBreak, on the texts):
// per item a pointer into an arena of keys, its length, its first sixteen bytes as two
// big-endian integers (zero-padded), so that most comparisons touch no key bytes, and the
// item's index. A sort of a single column sorts these themselves.
struct TextKey {
  uint64_t prefix[2] = {0, 0};
  const char* bytes = nullptr;
  uint32_t size = 0;
  uint32_t index = 0;
};
static_assert(sizeof(TextKey) == 32, "four keys to a cache line");

constexpr size_t kPrefixBytes = sizeof(TextKey::prefix);

void SetPrefix(TextKey* k) {
  unsigned char b[kPrefixBytes] = {};
  std::memcpy(b, k->bytes, std::min<size_t>(k->size, kPrefixBytes));
  for (size_t w = 0; w < 2; ++w) {
    uint64_t v = 0;
    for (size_t i = 0; i < 8; ++i) v = (v << 8) | b[8 * w + i];
    k->prefix[w] = v;
  }
}

// The order of the keys' bytes (a prefix first). The first min(sizes, 16) bytes of both
// are equal when the padded prefixes are, so only the bytes after them are compared.
inline int CompareKeys(const TextKey& a, const TextKey& b) {
  if (a.prefix[0] != b.prefix[0]) return a.prefix[0] < b.prefix[0] ? -1 : 1;
  if (a.prefix[1] != b.prefix[1]) return a.prefix[1] < b.prefix[1] ? -1 : 1;
  const uint32_t m = std::min(a.size, b.size);
  if (m > kPrefixBytes) {
    int c = std::memcmp(a.bytes + kPrefixBytes, b.bytes + kPrefixBytes, m - kPrefixBytes);
    if (c != 0) return c < 0 ? -1 : 1;
  }
  return a.size == b.size ? 0 : (a.size < b.size ? -1 : 1);
}

inline bool SameKey(const TextKey& a, const TextKey& b) {
  return a.prefix[0] == b.prefix[0] && a.prefix[1] == b.prefix[1] && a.size == b.size &&
         (a.size <= kPrefixBytes ||
          std::memcmp(a.bytes + kPrefixBytes, b.bytes + kPrefixBytes, a.size - kPrefixBytes) == 0);
}

struct KeyedColumn {
  std::vector<std::string> arenas;  // one per piece of keying work; keys point into them
  std::vector<TextKey> keys;        // by item
};

// Keys for the items i < n for which text_at(i, &text) gives a text; the others keep an
// empty key. Every key holds its item's index.
template <typename TextAt>
void BuildKeys(size_t n, TextAt text_at, FourCC mode, unsigned threads, KeyedColumn* out) {
  out->keys = FreshVector<TextKey>(n, OnCancel::kStop);
  const size_t chunks = threads <= 1 ? 1 : threads * kChunksPerThread;
  out->arenas.assign(std::min(chunks, std::max<size_t>(n, 1)), std::string());
  std::vector<std::unique_ptr<TextOrdering>> orderings(std::max(1u, threads));  // one per lane
  std::vector<std::vector<size_t>> starts(orderings.size());  // of each key in its arena
  ParallelChunks(n, threads, chunks, [&](unsigned lane, size_t chunk, size_t b, size_t e) {
    if (!orderings[lane]) orderings[lane] = std::make_unique<TextOrdering>(mode);
    const TextOrdering& ordering = *orderings[lane];
    // Built here and moved into place when done: the strings of out->arenas lie side by
    // side, and every thread writing its own one's length would share their cache lines.
    std::string arena;
    std::vector<size_t>& at = starts[lane];
    at.assign(e - b, SIZE_MAX);
    std::u16string_view text;
    for (size_t i = b; i < e; ++i) {
      if (CancelRequestedSometimes()) throw WorkCancelled();
      TextKey& k = out->keys[i];
      k.index = uint32_t(i);
      if (!text_at(i, &text)) continue;
      at[i - b] = arena.size();
      ordering.AppendPrimaryKey(text, &arena);
      k.size = uint32_t(arena.size() - at[i - b]);
    }
    // Pointers are taken once the arena has stopped growing (and moved: a short one's
    // bytes live inside it).
    out->arenas[chunk] = std::move(arena);
    const char* bytes = out->arenas[chunk].data();
    for (size_t i = b; i < e; ++i) {
      if (at[i - b] == SIZE_MAX) continue;
      TextKey& k = out->keys[i];
      k.bytes = bytes + at[i - b];
      SetPrefix(&k);
    }
  });
}

enum CellClass { kGood = 0, kBad = 1, kAbsent = 2 };

inline CellClass ClassOf(const SortColumn& col, size_t i) {
  const Value* v = col.cells[i];
  if (!v) return kAbsent;
  return SortKindOf(*v) == col.kind && col.kind != SortKind::kNone ? kGood : kBad;
}

// The order of one column of texts from its keys (taken over): the good items (class_at)
// first, by their keys in the direction asked and then by ordering's tie-break on their
// texts (text_at), then the others by class; items that tie keep their input order.
// prefetch(i) may have item i's text fetched into the cache.
template <typename ClassAt, typename TextAt, typename Prefetch>
std::vector<size_t> TextColumnOrder(std::vector<TextKey> keys, ClassAt class_at, TextAt text_at,
                                    Prefetch prefetch, bool asc, const TextOrdering& ordering,
                                    unsigned threads) {
  constexpr size_t kAhead = 16;  // texts fetched ahead of their turn, at most
  const size_t n = keys.size();
  // Items that cannot be compared and absent ones all tie among their class: they follow
  // in input order, and only the good ones are sorted.
  std::vector<size_t> bad, absent;
  {
    size_t kept = 0;
    for (size_t i = 0; i < n; ++i) {
      CellClass c = class_at(i);
      if (c == kGood) keys[kept++] = keys[i];
      else (c == kBad ? bad : absent).push_back(i);
    }
    keys.resize(kept);
  }
  ParallelSort(keys, threads, [asc](const TextKey& a, const TextKey& b) {
    if (CancelRequestedSometimes()) throw WorkCancelled();
    int c = CompareKeys(a, b);
    if (c != 0) return asc ? c < 0 : c > 0;
    return a.index < b.index;
  });
  // Runs of equal primary keys (texts that differ only in case, duplicates) are put in
  // tie-break order afterwards, with tie-break keys built only for their members. The
  // runs are found first, each piece of work taking those that begin in its range of
  // keys; then each piece puts its own runs in order, writing only inside them.
  const size_t good = keys.size();
  const size_t chunks = std::max<size_t>(1, std::min(good, threads * kChunksPerThread));
  std::vector<std::vector<std::pair<size_t, size_t>>> runs(chunks);  // [begin, end) of keys
  ParallelChunks(good, threads, chunks, [&](unsigned, size_t chunk, size_t rb, size_t re) {
    size_t b = rb;
    while (b > 0 && b < re && SameKey(keys[b - 1], keys[b])) ++b;  // the range before has it
    while (b < re) {
      if (CancelRequestedSometimes()) throw WorkCancelled();
      size_t e = b + 1;
      while (e < good && SameKey(keys[b], keys[e])) ++e;
      if (e - b > 1) runs[chunk].emplace_back(b, e);
      b = e;
    }
  });
  ParallelChunks(good, threads, chunks, [&](unsigned, size_t chunk, size_t, size_t) {
    std::string arena;
    std::vector<std::pair<size_t, size_t>> spans;  // offset, size in arena
    std::vector<size_t> pos;
    std::vector<TextKey> sorted;
    const std::vector<std::pair<size_t, size_t>>& mine = runs[chunk];
    for (size_t r = 0; r < mine.size(); ++r) {
      if (CancelRequestedSometimes()) throw WorkCancelled();
      const size_t b = mine[r].first, e = mine[r].second;
      // The texts of the runs are read in a random order: the next run's are asked for.
      if (r + 1 < mine.size())
        for (size_t i = mine[r + 1].first; i < mine[r + 1].second && i < mine[r + 1].first + kAhead; ++i)
          prefetch(keys[i].index);
      const std::u16string_view first = text_at(keys[b].index);
      bool identical = true;
      for (size_t i = b + 1; i < e && identical; ++i) identical = text_at(keys[i].index) == first;
      if (identical) continue;  // already in input order
      arena.clear();
      spans.clear();
      for (size_t i = b; i < e; ++i) {
        size_t at = arena.size();
        ordering.AppendTieBreakKey(text_at(keys[i].index), &arena);
        spans.emplace_back(at, arena.size() - at);
      }
      pos.resize(e - b);
      for (size_t i = 0; i < pos.size(); ++i) pos[i] = i;
      auto key = [&](size_t i) { return std::string_view(arena).substr(spans[i].first, spans[i].second); };
      std::sort(pos.begin(), pos.end(), [&](size_t x, size_t y) {
        if (CancelRequestedSometimes()) throw WorkCancelled();
        int c = key(x).compare(key(y));
        if (c != 0) return asc ? c < 0 : c > 0;
        return keys[b + x].index < keys[b + y].index;
      });
      sorted.clear();
      for (size_t i : pos) sorted.push_back(keys[b + i]);
      std::copy(sorted.begin(), sorted.end(), keys.begin() + std::ptrdiff_t(b));
    }
  });
  std::vector<size_t> order = FreshVector<size_t>(n, OnCancel::kStop);
  ParallelRanges(good, threads, [&](size_t b, size_t e, unsigned) {
    for (size_t i = b; i < e; ++i) order[i] = keys[i].index;
  });
  std::copy(bad.begin(), bad.end(), order.begin() + std::ptrdiff_t(good));
  std::copy(absent.begin(), absent.end(), order.begin() + std::ptrdiff_t(good + bad.size()));
  return order;
}

}  // namespace

std::vector<size_t> SortedOrder(const std::vector<SortColumn>& columns, size_t n,
                                const TextOrdering& ordering) {
  unsigned threads = SortThreads(n);
  std::vector<KeyedColumn> keyed(columns.size());
  for (size_t c = 0; c < columns.size(); ++c)
    if (columns[c].kind == SortKind::kText) {
      const SortColumn& col = columns[c];
      BuildKeys(n, [&](size_t i, std::u16string_view* text) {
        const Value* v = col.cells[i];
        if (!v || !v->is_text()) return false;
        *text = v->text();
        return true;
      }, ordering.mode(), threads, &keyed[c]);
    }

  // Good values first in the column's direction, then values that cannot be compared (all
  // tied), then absent ones, whatever the direction. `bad` reports a comparison that
  // reached a value that cannot be compared.
  auto compare_at = [&](size_t c, size_t a, size_t b, bool* bad) -> int {
    const SortColumn& col = columns[c];
    CellClass ca = ClassOf(col, a), cb = ClassOf(col, b);
    if (ca != kGood || cb != kGood) {
      if (bad && ((ca == kBad && cb != kAbsent) || (cb == kBad && ca != kAbsent))) *bad = true;
      return ca == cb ? 0 : (ca < cb ? -1 : 1);
    }
    int r = 0;
    switch (col.kind) {
      case SortKind::kText:
        r = CompareKeys(keyed[c].keys[a], keyed[c].keys[b]);
        if (r == 0) r = ordering.TieBreak(col.cells[a]->text(), col.cells[b]->text());
        break;
      case SortKind::kNumber: r = CompareNumbers(*col.cells[a], *col.cells[b]); break;
      case SortKind::kDate: r = CompareDoubles(col.cells[a]->date().seconds, col.cells[b]->date().seconds); break;
      case SortKind::kNone: break;
    }
    return col.ascending ? r : -r;
  };

  // Values that cannot be compared are looked for among the neighbours of the order.
  bool any_bad = false;
  for (size_t c = 0; c < columns.size() && !any_bad; ++c)
    for (size_t i = 0; i < n && !any_bad; ++i) any_bad = ClassOf(columns[c], i) == kBad;

  std::vector<size_t> order;
  if (columns.size() == 1 && columns[0].kind == SortKind::kText) {
    const SortColumn& col = columns[0];
    // The keys are sorted themselves; compare_at needs them in item order for the check.
    std::vector<TextKey> keys;
    if (any_bad) keys = keyed[0].keys;
    else keys = std::move(keyed[0].keys);
    order = TextColumnOrder(std::move(keys), [&](size_t i) { return ClassOf(col, i); },
                            [&](size_t i) -> std::u16string_view { return col.cells[i]->text(); },
                            [](size_t) {},
                            col.ascending, ordering, threads);
  } else {
    order.resize(n);
    for (size_t i = 0; i < n; ++i) order[i] = i;
    ParallelSort(order, threads, [&](size_t a, size_t b) {
      if (CancelRequestedSometimes()) throw WorkCancelled();
      for (size_t c = 0; c < columns.size(); ++c) {
        int r = compare_at(c, a, b, nullptr);
        if (r != 0) return r < 0;
      }
      return a < b;
    });
  }

  // Any comparison sort compares each pair of neighbours in the final order; a pair that
  // reaches a value that cannot be compared is the caller's error.
  for (size_t i = 1; any_bad && i < n; ++i) {
    for (size_t c = 0; c < columns.size(); ++c) {
      bool bad = false;
      int r = compare_at(c, order[i - 1], order[i], &bad);
      if (bad) throw UncomparableValues{};
      if (r != 0) break;
    }
  }
  return order;
}

std::vector<size_t> SortedUtxtOrder(const std::vector<Descriptor>& texts, bool ascending,
                                    const TextOrdering& ordering) {
  const size_t n = texts.size();
  const unsigned threads = SortThreads(n);
  auto text_at = [&](size_t i) {
    const AtomBytes bytes = texts[i].data();
    return std::u16string_view(reinterpret_cast<const char16_t*>(bytes.data()), bytes.size() / 2);
  };
  KeyedColumn keyed;
  BuildKeys(n, [&](size_t i, std::u16string_view* text) {
    *text = text_at(i);
    return true;
  }, ordering.mode(), threads, &keyed);
  auto prefetch = [&](size_t i) { __builtin_prefetch(&texts[i]); };
  return TextColumnOrder(std::move(keyed.keys), [](size_t) { return kGood; }, text_at, prefetch,
                         ascending, ordering, threads);
}

List Permuted(List&& items, const std::vector<size_t>& order) {
  // Each item is moved once (order holds no index twice), so the pieces run together.
  List out = FreshVector<Value>(order.size(), OnCancel::kStop);
  const size_t n = order.size(), pieces = PieceCount(n, kParallelThreshold);
  RunPieces(pieces, [&](size_t k) {
    for (size_t i = n * k / pieces, end = n * (k + 1) / pieces; i < end; ++i)
      out[i] = std::move(items[order[i]]);
  });
  return out;
}

List DistinctItems(List&& items) {
  ValueSet seen(items.size());
  std::vector<size_t> kept;
  for (size_t i = 0; i < items.size(); ++i)
    if (seen.Insert(&items[i])) kept.push_back(i);
  return Permuted(std::move(items), kept);
}

}  // namespace tovrin
