#pragma once
// A set of values by value equality (values/value_equality.h), for uniquing,
// intersecting, subtracting and searching in linear expected time. It holds pointers:
// the values must outlive the set and stay where they are.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "scripting/value.h"

namespace tovrin {

class ValueSet {
 public:
  explicit ValueSet(size_t expected = 0);

  // Adds v unless an equal value is present; true when it was added.
  bool Insert(const Value* v);
  bool Contains(const Value& v) const;
  size_t size() const { return size_; }

 private:
  struct Slot {
    size_t hash = 0;
    const Value* value = nullptr;  // nullptr: empty
  };
  size_t Find(const Value& v, size_t hash) const;  // the slot of v, or of the gap for it
  void Grow();

  std::vector<Slot> slots_;
  size_t mask_ = 0;
  size_t size_ = 0;
};

}  // namespace tovrin
