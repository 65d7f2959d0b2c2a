#pragma once
// The key-path evaluator shared by the key-path command and the predicate language:
// dotted keys on records and lists ("a.b.c"; on a list a key applies to each item and
// gives the list of results), and the collection operators @count, @sum, @avg, @max,
// @min, @unionOfObjects, @distinctUnionOfObjects, @unionOfArrays, @distinctUnionOfArrays.
#include <string>
#include <string_view>

#include "scripting/value.h"

namespace tovrin {

struct KeyPathResult {
  bool ok = true;
  Value value;
  // When !ok: the reason, naming the key and the value it could not be applied to.
  std::u16string reason;
};

KeyPathResult ValueForKeyPath(const Value& target, std::u16string_view key_path);

}  // namespace tovrin
