/*
 * Decides whether two values are equal and computes hashes that agree with that decision, so both
 * can serve one hash table. Equality settles numbers first, across integer and real, then demands
 * the same kind and compares by content, recursing through lists and records. Hashing recurses the
 * same way, so a change to what counts as equal needs a matching change in the hash.
 */
#include "values/value_equality.h"

#include <cmath>
#include <functional>
#include <string_view>

namespace tovrin {
namespace {

bool NumbersEqual(const Value& a, const Value& b) {
  if (a.is_integer() && b.is_integer()) {
    const Integer &x = a.integer(), &y = b.integer();
    bool xu = x.width == IntWidth::kUnsigned64 && x.value < 0;
    // The width check keeps an unsigned 2^64-1, whose stored bits read as -1, from equaling a
    // signed -1: only one flag is set, so the result is false.
    bool yu = y.width == IntWidth::kUnsigned64 && y.value < 0;
    // Values above INT64_MAX are stored as unsigned bits; compare them as such.
    if (xu || yu) return xu && yu && x.value == y.value;
    return x.value == y.value;
  }
  return a.number() == b.number();
}

bool SameLocation(const Value& a, const Value& b) {
  auto pa = a.path(), pb = b.path();
  if (pa && pb) {
    // "/a/b/" and "/a/b" name the same item.
    std::string_view x = *pa, y = *pb;
    while (x.size() > 1 && x.back() == '/') x.remove_suffix(1);
    while (y.size() > 1 && y.back() == '/') y.remove_suffix(1);
    return x == y;
  }
  // Without a path on both sides the URLs must match exactly, trailing slash included.
  return a.file().url == b.file().url;
}

inline size_t Mix(size_t h, size_t v) { return h ^ (v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2)); }

}  // namespace

bool ValuesEqual(const Value& a, const Value& b) {
  bool an = a.is_integer() || a.is_real(), bn = b.is_integer() || b.is_real();
  // Must precede the kind test, which would reject 1 against 1.0 because integer and real are
  // separate kinds.
  if (an || bn) return an && bn && NumbersEqual(a, b);
  if (a.kind() != b.kind()) return false;
  switch (a.kind()) {
    case Value::Kind::kMissing: return true;
    case Value::Kind::kText: return a.text() == b.text();
    case Value::Kind::kBoolean: return a.boolean() == b.boolean();
    case Value::Kind::kDate: return a.date().seconds == b.date().seconds;
    case Value::Kind::kList: {
      const List &x = a.list(), &y = b.list();
      if (x.size() != y.size()) return false;
      for (size_t i = 0; i < x.size(); ++i)
        if (!ValuesEqual(x[i], y[i])) return false;
      return true;
    }
    case Value::Kind::kRecord: {
      const Record &x = a.record(), &y = b.record();
      if (x.size() != y.size()) return false;
      // With sizes already equal, finding each label of x in y is enough; position plays no part.
      for (const RecordEntry& e : x.entries()) {
        const Value* v = y.Find(e.key);
        if (!v || !ValuesEqual(e.value, *v)) return false;
      }
      return true;
    }
    case Value::Kind::kFile: return SameLocation(a, b);
    case Value::Kind::kData: return a.data().bytes == b.data().bytes;
    case Value::Kind::kDescriptor: return a.descriptor() == b.descriptor();
    case Value::Kind::kError: return a.error().description == b.error().description;
    // A kind not listed above is unequal even to itself.
    default: return false;
  }
}

size_t ValueHash(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::kInteger:
    case Value::Kind::kReal: {
      // Integers are hashed as doubles so that 1 and 1.0 agree. Large integers that round to the
      // same double merely collide, and ValuesEqual tells them apart.
      double d = v.number();
      if (d == 0) d = 0;  // -0.0 and 0.0 hash alike
      if (std::isnan(d)) return 0x7ff8;
      return Mix(1, std::hash<double>()(d));
    }
    case Value::Kind::kText: return Mix(2, std::hash<std::u16string_view>()(v.text()));
    case Value::Kind::kBoolean: return Mix(3, v.boolean());
    case Value::Kind::kDate: return Mix(4, std::hash<double>()(v.date().seconds));
    case Value::Kind::kList: {
      size_t h = 5;
      // Mix depends on order, as list equality does.
      for (const Value& i : v.list()) h = Mix(h, ValueHash(i));
      return h;
    }
    case Value::Kind::kRecord: {
      // Order-independent: records equal in any order must hash alike.
      size_t h = 6;
      for (const RecordEntry& e : v.record().entries()) {
        size_t k = e.key.is_descriptor() ? 7 : std::hash<std::u16string_view>()(e.key.text);
        // Addition commutes, so entry order drops out, while Mix ties each value to its label.
        h += Mix(k, ValueHash(e.value));
      }
      return h;
    }
    case Value::Kind::kFile: {
      auto p = v.path();
      std::string_view s = p ? std::string_view(*p) : std::string_view(v.file().url);
      while (s.size() > 1 && s.back() == '/') s.remove_suffix(1);
      return Mix(8, std::hash<std::string_view>()(s));
    }
    case Value::Kind::kData: return Mix(9, std::hash<std::string_view>()(v.data().bytes));
    case Value::Kind::kMissing: return 10;
    // Errors and descriptors share this constant: they collide, but equal ones still hash alike.
    default: return 11;
  }
}

}  // namespace tovrin
