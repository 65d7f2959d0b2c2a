// Large C++ allocations (the texts, lists and buffers of big values) in their own
// mappings backed by transparent huge pages where the system allows them. A block of
// hundreds of megabytes then costs a few hundred page faults rather than a hundred
// thousand, and goes back to the system the moment it is freed. Everything smaller is
// malloc's, as before.
//
// Linked into the programs only, not into sanitizer builds (which bring their own).
#include <sys/mman.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <new>
#include <unordered_map>

#if defined(__SANITIZE_ADDRESS__)
#define TOVRIN_NO_LARGE_BLOCKS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(memory_sanitizer) || __has_feature(thread_sanitizer)
#define TOVRIN_NO_LARGE_BLOCKS 1
#endif
#endif

#ifndef TOVRIN_NO_LARGE_BLOCKS
namespace {

constexpr size_t kHuge = size_t(2) << 20;    // the huge page size on x86-64 and arm64
constexpr size_t kLarge = size_t(8) << 20;   // smaller blocks stay with malloc
// A block's address lies this far past a huge-page boundary, which no malloc pointer of
// a large block does; only such addresses are looked up on free.
constexpr size_t kOffset = 64;

struct Mapping {
  void* base;
  size_t length;
};

std::mutex& Lock() {
  static std::mutex* m = new std::mutex;  // never destroyed: frees run until the end
  return *m;
}
// The table of blocks takes its own memory from malloc, never through operator new: a
// node or bucket array it frees (under the lock) may lie at an address that looks like a
// block's, and freeing it through operator delete would look it up, taking the lock again.
template <typename T>
struct MallocAllocator {
  using value_type = T;
  MallocAllocator() = default;
  template <typename U>
  MallocAllocator(const MallocAllocator<U>&) {}  // NOLINT: rebinding
  T* allocate(size_t n) {
    if (void* p = std::malloc(n * sizeof(T))) return static_cast<T*>(p);
    throw std::bad_alloc();
  }
  void deallocate(T* p, size_t) { std::free(p); }
  template <typename U>
  bool operator==(const MallocAllocator<U>&) const { return true; }
};
using BlockTable = std::unordered_map<void*, Mapping, std::hash<void*>, std::equal_to<void*>,
                                      MallocAllocator<std::pair<void* const, Mapping>>>;

BlockTable& Blocks() {
  static auto* b = new BlockTable;  // never destroyed, like the lock
  return *b;
}

void* MapLarge(size_t n) {
  if (n > SIZE_MAX - 2 * kHuge) return nullptr;
  size_t length = (n + kOffset + kHuge - 1) / kHuge * kHuge + kHuge;  // room to align
  void* raw = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) return nullptr;
  auto start = reinterpret_cast<uintptr_t>(raw);
  uintptr_t aligned = (start + kHuge - 1) & ~(kHuge - 1);
  ::madvise(reinterpret_cast<void*>(aligned), length - (aligned - start), MADV_HUGEPAGE);
  void* p = reinterpret_cast<void*>(aligned + kOffset);
  try {
    std::lock_guard<std::mutex> lock(Lock());
    Blocks().emplace(p, Mapping{raw, length});
  } catch (...) {
    ::munmap(raw, length);
    return nullptr;
  }
  return p;
}

// True when p was one of ours (and is now unmapped).
bool UnmapLarge(void* p) {
  if ((reinterpret_cast<uintptr_t>(p) & (kHuge - 1)) != kOffset) return false;
  Mapping m;
  {
    std::lock_guard<std::mutex> lock(Lock());
    auto it = Blocks().find(p);
    if (it == Blocks().end()) return false;
    m = it->second;
    Blocks().erase(it);
  }
  ::munmap(m.base, m.length);
  return true;
}

void* Allocate(size_t n, bool nothrow) {
  for (;;) {
    void* p = n >= kLarge ? MapLarge(n) : std::malloc(n ? n : 1);
    if (!p && n >= kLarge) p = std::malloc(n);
    if (p) return p;
    std::new_handler h = std::get_new_handler();
    if (!h) {
      if (nothrow) return nullptr;
      throw std::bad_alloc();
    }
    h();
  }
}

void Free(void* p) {
  if (p && !UnmapLarge(p)) std::free(p);
}

}  // namespace

void* operator new(size_t n) { return Allocate(n, false); }
void* operator new[](size_t n) { return Allocate(n, false); }
void* operator new(size_t n, const std::nothrow_t&) noexcept {
  try {
    return Allocate(n, true);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](size_t n, const std::nothrow_t&) noexcept {
  try {
    return Allocate(n, true);
  } catch (...) {
    return nullptr;
  }
}
void operator delete(void* p) noexcept { Free(p); }
void operator delete[](void* p) noexcept { Free(p); }
void operator delete(void* p, size_t) noexcept { Free(p); }
void operator delete[](void* p, size_t) noexcept { Free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { Free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { Free(p); }
#endif
