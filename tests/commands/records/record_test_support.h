#pragma once
// Shared by the record, merge and property-list tests: values written in the value
// syntax, and a check that a reply holds a value equal to an expected one.
#include <gtest/gtest.h>

#include <string>

#include "scripting/value_syntax.h"
#include "support/harness.h"
#include "values/value_equality.h"

namespace tovrin::testing {

inline Value V(const char* syntax) {
  std::string err;
  auto v = ParseValue(syntax, "/", &err);
  EXPECT_TRUE(v) << syntax << ": " << err;
  return v ? *v : Value();
}

inline Descriptor DV(const char* syntax) { return D(V(syntax)); }

// Value equality, stricter on kinds (an integer is not a real) and reading the syntax's
// empty {} as either an empty list or an empty record, which the syntax cannot tell apart.
inline bool SameValue(const Value& got, const Value& want) {
  if (want.is_list() && want.list().empty() && got.is_record()) return got.record().empty();
  if (got.kind() != want.kind()) return false;
  if (got.is_list()) {
    if (got.list().size() != want.list().size()) return false;
    for (size_t i = 0; i < got.list().size(); ++i)
      if (!SameValue(got.list()[i], want.list()[i])) return false;
    return true;
  }
  if (got.is_record()) {
    if (got.record().size() != want.record().size()) return false;
    for (const RecordEntry& e : want.record().entries()) {
      const Value* g = got.record().Find(e.key);
      if (!g || !SameValue(*g, e.value)) return false;
    }
    return true;
  }
  return ValuesEqual(got, want);
}

inline Descriptor EmptyRecord() { return Descriptor::Record(); }

// The reply's value equals `expected` (SameValue).
inline ::testing::AssertionResult RepliesWith(const Reply& r, const char* expected) {
  if (r.is_error())
    return ::testing::AssertionFailure() << "error " << r.error_number << ": " << ErrorText(r);
  if (!r.result) return ::testing::AssertionFailure() << "no result";
  auto got = Unpack(*r.result);
  Value want = V(expected);
  if (!got || !SameValue(*got, want))
    return ::testing::AssertionFailure()
           << "got " << (got ? FormatValue(*got) : "nothing") << ", want " << FormatValue(want);
  return ::testing::AssertionSuccess();
}

}  // namespace tovrin::testing
