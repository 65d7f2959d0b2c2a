/*
 * Hashes values into an open-addressed table with linear probing. Insert and Contains both spread
 * the value's hash and let Find walk to the equal value or the first gap. Insert fills that gap
 * and grows a table more than half full, so a gap always remains to end the walk.
 */
#include "values/value_set.h"

#include "values/value_equality.h"

namespace tovrin {
namespace {

size_t TableSizeFor(size_t n) {
  // Nine expected values need 18 slots, so 16 doubles to 32.
  size_t size = 16;
  while (size < n * 2) size <<= 1;  // load factor at most one half
  return size;
}

// Spreads the low bits, which linear probing indexes by.
inline size_t Spread(size_t h) {
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdULL;
  h ^= h >> 33;
  return h;
}

}  // namespace

ValueSet::ValueSet(size_t expected) : slots_(TableSizeFor(expected)), mask_(slots_.size() - 1) {}

size_t ValueSet::Find(const Value& v, size_t hash) const {
  size_t i = hash & mask_;
  for (;;) {
    const Slot& s = slots_[i];
    if (!s.value || (s.hash == hash && ValuesEqual(*s.value, v))) return i;
    i = (i + 1) & mask_;
  }
}

bool ValueSet::Insert(const Value* v) {
  size_t hash = Spread(ValueHash(*v));
  size_t i = Find(*v, hash);
  if (slots_[i].value) return false;
  slots_[i] = {hash, v};
  if (++size_ * 2 > slots_.size()) Grow();
  return true;
}

bool ValueSet::Contains(const Value& v) const {
  return slots_[Find(v, Spread(ValueHash(v)))].value != nullptr;
}

void ValueSet::Grow() {
  std::vector<Slot> old = std::move(slots_);
  slots_.assign(old.size() * 2, Slot{});
  mask_ = slots_.size() - 1;
  for (const Slot& s : old) {
    if (!s.value) continue;
    // Stored values are distinct, so a free slot suffices without comparing.
    size_t i = s.hash & mask_;
    while (slots_[i].value) i = (i + 1) & mask_;
    slots_[i] = s;
  }
}

}  // namespace tovrin
