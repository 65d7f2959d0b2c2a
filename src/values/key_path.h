#pragma once
// The key-path evaluator shared by the key-path command and the predicate language:
// dotted keys on records and lists ("a.b.c"; on a list a key applies to each item and
// gives the list of results), and the collection operators @count, @sum, @avg, @max,
// @min, @unionOfObjects, @distinctUnionOfObjects, @unionOfArrays, @distinctUnionOfArrays.
//
// Keys, left to right:
//  - on a record: the value under that label; nothing when the label is absent (the rest
//    of the path then gives nothing too). "@count" gives the number of entries,
//    "@allKeys" the labels, "@allValues" the values; other operators fail.
//  - on a list: "@op.rest" applies the operator to the items, "rest" (if any) naming what
//    to collect from each item (no rest: the items themselves; @count ignores the rest);
//    any other key applies the remaining path to every item and gives the list of the
//    results, with missing value where an item gives nothing.
//  - on missing value: missing value.
//  - on a text: "length" (UTF-16 code units); on a number or boolean: "intValue",
//    "integerValue", "doubleValue", "boolValue", "stringValue"; on anything: "self".
//  - anything else fails with a reason naming the key and the value.
// @sum of integers is an integer (a real once it leaves 64 bits), otherwise a real; @avg is
// a real (0 for no numbers); @max/@min compare numbers, texts (by code units) or dates and
// give nothing for no values; the unions drop items that give nothing; the distinct unions
// keep the first of equal values (value equality), in order.
#include <string>
#include <string_view>

#include "scripting/value.h"

namespace tovrin {

struct KeyPathResult {
  bool ok = true;
  Value value;
  // When !ok: the reason, naming the key and the value it could not be applied to.
  std::u16string reason;
  // When ok: false when the path yields nothing (a label the record lacks); value is then
  // missing value.
  bool has_value = true;
};

KeyPathResult ValueForKeyPath(const Value& target, std::u16string_view key_path);

}  // namespace tovrin
