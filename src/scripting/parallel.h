#pragma once
// Sharing a long run of independent work out among a few threads, and taking the memory
// of a large new buffer on several threads before it is filled.
#include <cstddef>
#include <functional>
#include <vector>

namespace tovrin {

// How many pieces of at least min_piece units a run of total units is cut into for work
// on several threads: 1 for a short run, at most max_pieces and the machine's threads.
size_t PieceCount(size_t total, size_t min_piece, size_t max_pieces = 8);

// Runs work(k) for every k below n, on up to n threads (piece 0 on the calling thread);
// returns when all have ended. A piece whose thread cannot be started runs on the calling
// thread. work must not throw. Each piece runs with the calling thread's request context
// (so that it sees the request's cancellation).
void RunPieces(size_t n, const std::function<void(size_t)>& work);

// Has the system give memory to the whole pages of [p, p + size), a fresh allocation, now
// and on several threads for a large one: fresh memory is slow to come by (each page is
// cleared, and under a hypervisor it may first have to be given back to the machine), and
// a later pass over it on one thread (clearing a new string, say) would otherwise wait
// for its pages one after another. Best effort: nothing is done where the system cannot.
// The pages are taken a few at a time, and the taking stops once the request is
// cancelled (tens of megabytes can take tens of milliseconds): false then.
bool PopulatePages(void* p, size_t size);

// What taking fresh memory does when the request is cancelled meanwhile: go on (the
// memory is wanted whatever happens), or stop, throwing WorkCancelled, in work that may
// be cancelled, rather than go on to take the rest of the memory on one thread.
enum class OnCancel { kGoOn, kStop };
void ThrowIfCancelled();

// Room for n items in an empty vector, its memory taken on several threads first, for a
// vector that is then filled item by item (push_back) or in pieces on several threads.
template <typename T>
void ReserveFresh(std::vector<T>& v, size_t n, OnCancel on_cancel = OnCancel::kGoOn) {
  v.reserve(n);
  if (!PopulatePages(v.data(), n * sizeof(T)) && on_cancel == OnCancel::kStop) ThrowIfCancelled();
}

// A vector of n default items made in memory taken on several threads first.
template <typename T>
std::vector<T> FreshVector(size_t n, OnCancel on_cancel = OnCancel::kGoOn) {
  std::vector<T> v;
  ReserveFresh(v, n, on_cancel);
  v.resize(n);
  return v;
}

}  // namespace tovrin
