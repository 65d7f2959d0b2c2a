#pragma once
// Values for the list command tests, written in the value syntax: V("{1, \"a\", {}}").
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "scripting/pack.h"
#include "scripting/value_syntax.h"
#include "support/harness.h"

namespace tovrin::testing {

inline Value V(std::string_view syntax) {
  std::string err;
  auto v = ParseValue(syntax, "/", &err);
  if (!v) {
    ADD_FAILURE() << "bad test value " << syntax << ": " << err;
    return Value();
  }
  return *v;
}

// The descriptor of a value written in the value syntax.
inline Descriptor DV(std::string_view syntax) { return D(V(syntax)); }

// The reply in the value syntax: the result, or "error N: message".
inline std::string Shown(const Reply& r) {
  if (r.is_error()) return "error " + std::to_string(r.error_number) + ": " + ErrorText(r);
  if (!r.result) return "(no result)";
  auto v = Unpack(*r.result);
  return v ? FormatValue(*v) : "(unpackable)";
}

}  // namespace tovrin::testing

#include <unicode/locid.h>

namespace tovrin::testing {

// Runs a test with ICU's default locale set to en_US, restoring the previous one after.
class EnUsLocale : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = icu::Locale::getDefault();
    UErrorCode e = U_ZERO_ERROR;
    icu::Locale::setDefault(icu::Locale("en_US"), e);
  }
  void TearDown() override {
    UErrorCode e = U_ZERO_ERROR;
    icu::Locale::setDefault(saved_, e);
  }

 private:
  icu::Locale saved_;
};

}  // namespace tovrin::testing
