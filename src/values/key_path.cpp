/*
 * Evaluates a dotted key path against a scripting value. ValueForKeyPath splits the path and
 * Evaluate walks the keys from left to right, handing single keys to ValueForKey. A collection
 * operator met on a list ends that walk: ApplyOperator takes over the rest of the path, and
 * Collect calls Evaluate again for each item before the results are combined. Every stage reports
 * through Step, which keeps an absent value apart from a failure. The keys are views into the
 * caller's path text, which must stay alive until the evaluation is done.
 */
#include "values/key_path.h"

#include <algorithm>
#include <cmath>
#include <unordered_set>
#include <vector>

#include "scripting/text.h"
#include "scripting/value_syntax.h"
#include "values/value_equality.h"

namespace tovrin {
namespace {

using Keys = std::vector<std::u16string_view>;

// What one step gives: a value, nothing, or a failure with its reason.
struct Step {
  // kNothing means that no value was found, such as a label a record lacks. It differs from kValue
  // holding a missing value, which later keys can still be applied to.
  enum State : uint8_t { kValue, kNothing, kFailed } state = kValue;
  Value value;
  std::u16string reason;

  static Step Of(Value v) { return Step{kValue, std::move(v), {}}; }
  static Step Nothing() { return Step{kNothing, {}, {}}; }
  static Step Failed(std::u16string why) { return Step{kFailed, {}, std::move(why)}; }
};

// "the integer 5", "the text "ab"", "the list of 120 items": enough to recognise the
// value in an error message without printing all of a large one.
std::u16string Describe(const Value& v) {
  std::u16string out = u"the ";
  out += FromUtf8(KindName(v));
  if (v.is_list() && v.list().size() > 8) {
    out += u" of " + FromUtf8(std::to_string(v.list().size())) + u" items";
    return out;
  }
  if (v.is_record() && v.record().size() > 8) {
    out += u" of " + FromUtf8(std::to_string(v.record().size())) + u" entries";
    return out;
  }
  // A descriptor is named by its kind alone; its contents are not printed.
  if (v.is_descriptor()) return out;
  std::u16string shown = FromUtf8(FormatValue(v));
  constexpr size_t kMax = 80;
  if (shown.size() > kMax) {
    shown.resize(kMax);
    shown += u"…";
  }
  out += u" ";
  out += shown;
  return out;
}

std::u16string Quoted(std::u16string_view s) {
  std::u16string q = u"“";
  q += s;
  q += u"”";
  return q;
}

Step CantApply(std::u16string_view key, const Value& v) {
  return Step::Failed(u"Cannot apply the key " + Quoted(key) + u" to " + Describe(v) + u".");
}

// Picks the narrow width whenever the number fits: 5 becomes kNarrow, 3000000000 becomes
// kSigned64.
Value IntegerValue(int64_t n) {
  bool narrow = n >= INT32_MIN && n <= INT32_MAX;
  return Value::Int(n, narrow ? IntWidth::kNarrow : IntWidth::kSigned64);
}

Step Evaluate(const Value& v, const Keys& keys, size_t i);
Step ApplyOperator(const Value& list, std::u16string_view op, const Keys& keys, size_t rest);

// One key applied to one value.
Step ValueForKey(const Value& v, std::u16string_view key) {
  switch (v.kind()) {
    case Value::Kind::kRecord: {
      const Record& r = v.record();
      // The @ prefix is reserved for operators, so a record label that begins with @ cannot be
      // reached through a path.
      if (!key.empty() && key[0] == u'@') {
        std::u16string_view op = key.substr(1);
        if (op == u"count") return Step::Of(IntegerValue(int64_t(r.size())));
        if (op == u"allKeys" || op == u"allValues") {
          List out;
          out.reserve(r.size());
          for (const RecordEntry& e : r.entries()) {
            if (op == u"allValues")
              out.push_back(e.value);
            else if (e.key.is_descriptor())
              out.push_back(Value::Pass(*e.key.descriptor));
            else
              out.push_back(Value::Text(e.key.text));
          }
          return Step::Of(Value::ListOf(std::move(out)));
        }
        return Step::Failed(u"Cannot apply the collection operator " + Quoted(key) + u" to " +
                            Describe(v) + u"; a record answers only @count, @allKeys and "
                                          u"@allValues.");
      }
      const Value* found = r.Find(RecordKey(std::u16string(key)));
      if (!found) return Step::Nothing();
      return Step::Of(*found);
    }
    case Value::Kind::kList: {
      // With no further keys, a rest of 0 is already at the end, so Collect passes the items
      // through unchanged.
      if (!key.empty() && key[0] == u'@') return ApplyOperator(v, key.substr(1), Keys{}, 0);
      // The key is mapped over the items, and nested lists recurse. The result keeps the list's
      // length, because an item without the key leaves a missing value: for key a, {a:1} and {b:2}
      // give 1 and missing. One failing item fails the whole list.
      List out;
      out.reserve(v.list().size());
      for (const Value& item : v.list()) {
        Step s = ValueForKey(item, key);
        if (s.state == Step::kFailed) return s;
        out.push_back(s.state == Step::kNothing ? Value::MissingValue() : std::move(s.value));
      }
      return Step::Of(Value::ListOf(std::move(out)));
    }
    // Any key applied to a missing value gives missing again, so a gap early in a path does not
    // turn into an error further on.
    case Value::Kind::kMissing:
      return Step::Of(Value::MissingValue());
    default:
      break;
  }
  // Records and lists have returned by now: for a record, self is an ordinary label, and for a
  // list it is applied to each item.
  if (key == u"self") return Step::Of(v);
  if (v.is_text() && key == u"length") return Step::Of(IntegerValue(int64_t(v.text().size())));
  if (v.is_number()) {
    if (key == u"doubleValue") return Step::Of(Value::Real(v.number()));
    if (key == u"boolValue") return Step::Of(Value::Boolean(v.truth()));
    if (key == u"intValue" || key == u"integerValue") {
      double d = v.is_integer() ? 0 : v.number();
      int64_t n = v.is_integer() ? v.integer().value : 0;
      if (!v.is_integer()) {
        // The bound lies just below 2^63 (about 9.22e18), which keeps the conversion to int64_t
        // defined; NaN and infinities are refused here too. Truncation goes towards zero, so -2.7
        // gives -2.
        if (!std::isfinite(d) || std::fabs(d) >= 9.2e18) return CantApply(key, v);
        n = int64_t(std::trunc(d));
      }
      if (key == u"intValue") {
        // Out-of-range numbers fail here instead of saturating as in IndexFromValue: 3000000000
        // has an integerValue but no intValue.
        if (n < INT32_MIN || n > INT32_MAX) return CantApply(key, v);
        return Step::Of(Value::Int(n));
      }
      return Step::Of(IntegerValue(n));
    }
    if (key == u"stringValue") {
      if (v.is_boolean()) return Step::Of(Value::Text(v.boolean() ? u"1" : u"0"));
      return Step::Of(Value::TextUtf8(FormatValue(v)));
    }
  }
  return CantApply(key, v);
}

// The values an operator works on: each item, or what the rest of the path gives for it.
// Items that give nothing are left out.
bool Collect(const List& items, const Keys& keys, size_t rest, List* out, Step* failure) {
  out->reserve(items.size());
  for (const Value& item : items) {
    // No keys follow the operator, so the item itself is the operand.
    if (rest >= keys.size()) {
      out->push_back(item);
      continue;
    }
    Step s = Evaluate(item, keys, rest);
    if (s.state == Step::kFailed) {
      *failure = std::move(s);
      return false;
    }
    // A missing value is still kValue and is kept, so the operators have to deal with it
    // themselves.
    if (s.state == Step::kValue) out->push_back(std::move(s.value));
  }
  return true;
}

// Ordering for @max and @min; false when the two cannot be compared.
bool Less(const Value& a, const Value& b, bool* comparable) {
  *comparable = true;
  if (a.is_number() && b.is_number()) {
    // Signed integers are compared exactly, since doubles cannot tell 9007199254740992 from
    // 9007199254740993. Unsigned 64-bit values go through number(), because their stored value may
    // be negative.
    if (a.is_integer() && b.is_integer() && a.integer().width != IntWidth::kUnsigned64 &&
        b.integer().width != IntWidth::kUnsigned64)
      return a.integer().value < b.integer().value;
    return a.number() < b.number();
  }
  if (a.is_text() && b.is_text()) return a.text() < b.text();
  if (a.is_date() && b.is_date()) return a.date().seconds < b.date().seconds;
  *comparable = false;
  return false;
}

Step ApplyOperator(const Value& list, std::u16string_view op, const Keys& keys, size_t rest) {
  const List& items = list.list();
  std::u16string name = u"@" + std::u16string(op);
  // Counting comes before Collect, so missing items are included and any keys after @count have no
  // effect.
  if (op == u"count") return Step::Of(IntegerValue(int64_t(items.size())));

  bool aggregate = op == u"sum" || op == u"avg" || op == u"max" || op == u"min";
  bool objects = op == u"unionOfObjects" || op == u"distinctUnionOfObjects";
  bool arrays = op == u"unionOfArrays" || op == u"distinctUnionOfArrays";
  if (!aggregate && !objects && !arrays)
    return Step::Failed(u"Unknown collection operator " + Quoted(name) + u" applied to " +
                        Describe(list) + u".");

  List values;
  Step failure;
  // The array operators flatten one level: {1, 2} and {2, 3} give 1, 2, 2, 3, or 1, 2, 3 when
  // distinct. The remaining keys apply to the inner items.
  if (arrays) {
    for (const Value& item : items) {
      if (!item.is_list())
        return Step::Failed(u"The collection operator " + Quoted(name) + u" needs a list of "
                            u"lists, but one item is " + Describe(item) + u".");
      if (!Collect(item.list(), keys, rest, &values, &failure)) return failure;
    }
  } else if (!Collect(items, keys, rest, &values, &failure)) {
    return failure;
  }

  if (objects || arrays) {
    if (op.substr(0, 8) != u"distinct") return Step::Of(Value::ListOf(std::move(values)));
    // The first of several equal values survives, in its original place. The set stores a copy, so
    // the value can be moved out afterwards.
    std::unordered_set<Value, ValueHasher, ValueEq> seen;
    List out;
    for (Value& v : values)
      if (seen.insert(v).second) out.push_back(std::move(v));
    return Step::Of(Value::ListOf(std::move(out)));
  }

  if (op == u"sum" || op == u"avg") {
    // Both totals run side by side: the integer one is exact, and the real one is ready to replace
    // it once a real, a huge unsigned value or an overflow turns up. Thus 1, 2 and 2.5 give the
    // real 5.5.
    int64_t isum = 0;
    double dsum = 0;
    bool all_integers = true;
    size_t n = 0;
    for (const Value& v : values) {
      if (v.is_missing()) continue;
      if (!v.is_number())
        return Step::Failed(u"The collection operator " + Quoted(name) + u" takes numbers, "
                            u"not " + Describe(v) + u".");
      ++n;
      dsum += v.number();
      if (all_integers) {
        bool integral = v.is_integer() && !(v.integer().width == IntWidth::kUnsigned64 &&
                                            v.integer().value < 0);
        // Booleans add 1 or 0 and leave the sum an integer.
        int64_t add = v.is_boolean() ? int64_t(v.boolean()) : (integral ? v.integer().value : 0);
        if ((!integral && !v.is_boolean()) || __builtin_add_overflow(isum, add, &isum))
          all_integers = false;
      }
    }
    // Missing values are not in n: 4, missing and 8 average 6. With no numbers at all the average
    // is 0.0, which avoids dividing by zero.
    if (op == u"avg") return Step::Of(Value::Real(n ? dsum / double(n) : 0.0));
    return Step::Of(all_integers ? IntegerValue(isum) : Value::Real(dsum));
  }

  // @max, @min
  const Value* best = nullptr;
  for (const Value& v : values) {
    if (v.is_missing()) continue;
    if (!best) {
      bool ok;
      // Comparing the first value with itself tests its kind, so a lone record or list fails
      // instead of being returned as the maximum.
      Less(v, v, &ok);
      if (!ok)
        return Step::Failed(u"The collection operator " + Quoted(name) + u" cannot compare " +
                            Describe(v) + u".");
      best = &v;
      continue;
    }
    bool ok;
    // The comparison is strict, so of equal values the earliest stays best.
    bool better = op == u"max" ? Less(*best, v, &ok) : Less(v, *best, &ok);
    if (!ok)
      return Step::Failed(u"The collection operator " + Quoted(name) + u" cannot compare " +
                          Describe(*best) + u" with " + Describe(v) + u".");
    if (better) best = &v;
  }
  if (!best) return Step::Nothing();
  return Step::Of(*best);
}

Step Evaluate(const Value& v, const Keys& keys, size_t i) {
  // Points into the target while record labels are followed, and at holder once a step has
  // produced a new value.
  const Value* cur = &v;
  Value holder;
  for (; i < keys.size(); ++i) {
    std::u16string_view key = keys[i];
    bool op = !key.empty() && key[0] == u'@';
    if (cur->is_list() && op) return ApplyOperator(*cur, key.substr(1), keys, i + 1);
    if (cur->is_record() && !op) {
      // Follow record labels in place: no copy of the intermediate values.
      const Value* found = cur->record().Find(RecordKey(std::u16string(key)));
      if (!found) return Step::Nothing();
      cur = found;
      continue;
    }
    Step s = ValueForKey(*cur, key);
    if (s.state != Step::kValue) return s;
    // The old holder may contain what cur points to, so it is overwritten only after the step has
    // finished reading it.
    holder = std::move(s.value);
    cur = &holder;
  }
  return Step::Of(*cur);
}

}  // namespace

KeyPathResult ValueForKeyPath(const Value& target, std::u16string_view key_path) {
  Keys keys;
  size_t start = 0;
  for (;;) {
    size_t dot = key_path.find(u'.', start);
    if (dot == std::u16string_view::npos) {
      // The last piece is added even when empty, so an empty path yields one empty key and a..b
      // has an empty key in the middle.
      keys.push_back(key_path.substr(start));
      break;
    }
    keys.push_back(key_path.substr(start, dot - start));
    start = dot + 1;
  }
  Step s = Evaluate(target, keys, 0);
  KeyPathResult r;
  switch (s.state) {
    case Step::kValue: r.value = std::move(s.value); break;
    // Finding nothing is not an error, so ok is left alone.
    case Step::kNothing: r.has_value = false; break;
    case Step::kFailed:
      r.ok = false;
      r.has_value = false;
      r.reason = std::move(s.reason);
      break;
  }
  return r;
}

}  // namespace tovrin
