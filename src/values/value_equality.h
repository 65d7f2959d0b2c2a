#pragma once
// Value equality of the list and record commands: same kind and same value. Texts by
// exact code units (case and accents matter); numbers by numeric value, so an integer
// equals a real of the same value; dates by instant; lists item by item; records by the
// same labels with equal values (in any order); file references by location; missing
// value equals missing value. A boolean equals only a boolean (true is not 1).
#include <cstddef>

#include "scripting/value.h"

namespace tovrin {

bool ValuesEqual(const Value& a, const Value& b);

// A hash consistent with ValuesEqual: equal values hash alike (1 and 1.0 among them).
size_t ValueHash(const Value& v);

struct ValueHasher {
  size_t operator()(const Value& v) const { return ValueHash(v); }
};
struct ValueEq {
  bool operator()(const Value& a, const Value& b) const { return ValuesEqual(a, b); }
};

}  // namespace tovrin
