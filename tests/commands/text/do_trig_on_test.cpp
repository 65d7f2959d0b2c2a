/*
 * Checks TVRDoTrigOn, which applies a trigonometric or hyperbolic function, chosen by name, to a
 * number or to each number of a list. One table holds results, including those that are not
 * finite. The other holds refusals, where the number and message show which argument was rejected
 * first.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "support/harness.h"
#include "text_convert_test_util.h"

namespace tovrin::testing {
namespace {

// Results that are not a number, such as asin of 2 or acosh of 0.5, come back as missing value,
// even inside a list. Infinities stay reals and print in chevrons, whether from a pole (atanh of
// 1) or from overflow (cosh of 1000). A boolean counts as a number, so cos of true is cos of 1.
TEST(DoTrigOn, AppliesTheNamedFunction) {
  Harness h;
  struct {
    const char* function;
    Descriptor direct;
    const char* expected;
  } cases[] = {
      {"sin", Int(0), "0.0"},
      {" cos ", Int(0), "1.0"},
      {"\ttan\t", Real(0), "0.0"},
      {"asin", ListOf({Int(0), Int(2)}), "{0.0, missing value}"},
      {"acosh", Real(0.5), "missing value"},
      {"atanh", Int(1), "«real inf»"},
      {"atanh", Int(-1), "«real -inf»"},
      {"cosh", Real(1000), "«real inf»"},
      {"atan", ListOf({Int(1)}), "{0.7853981633974483}"},
      {"acos", Real(-1), "3.141592653589793"},
      {"sinh", Real(1), "1.1752011936438014"},
      {"tanh", Real(INFINITY), "1.0"},
      {"asinh", Real(1), "0.881373587019543"},
      {"sin", Real(NAN), "missing value"},
      {"cos", Bool(true), "0.5403023058681398"},
  };
  for (const auto& c : cases) {
    Reply r = h.Run("TVRDoTrigOn", c.direct, {{"usingFunction", Text(c.function)}});
    EXPECT_EQ(Shown(r), c.expected) << "‹" << c.function << "›";
  }
}

// One item that is not a number refuses the whole list. A missing function and an empty name give
// the same error, and names are case-sensitive. Spaces and tabs around a name are dropped, but a
// line feed is not.
TEST(DoTrigOn, RefusesUnknownFunctionsAndNonNumbers) {
  Harness h;
  const char* unknown = "Unknown function.";
  const char* not_number = "Direct parameter is neither a number nor a list of numbers.";
  struct {
    const char* name;
    Descriptor direct;
    Args args;
    int number;
    const char* message;
  } cases[] = {
      {"capitalised name", Int(0), {{"usingFunction", Text("Sin")}}, 1272, unknown},
      {"no function", Int(0), {}, 1272, unknown},
      {"empty name", Int(0), {{"usingFunction", Text("")}}, 1272, unknown},
      {"other white space is not trimmed", Int(0), {{"usingFunction", Text("sin\n")}}, 1272,
       unknown},
      {"not a C function of the list", Int(0), {{"usingFunction", Text("exp")}}, 1272, unknown},
      {"text direct parameter", Text("0.5"), {{"usingFunction", Text("sin")}}, 1271, not_number},
      {"text item", ListOf({Int(1), Text("x")}), {{"usingFunction", Text("sin")}}, 1271,
       not_number},
      {"direct checked before the function", Text("x"), {{"usingFunction", Text("nope")}}, 1271,
       not_number},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_TOVRIN_ERROR(h.Run("TVRDoTrigOn", c.direct, c.args), c.number, c.message);
  }
  // An empty list answers an empty list even with an unknown name.
  EXPECT_EQ(Shown(h.Run("TVRDoTrigOn", ListOf({}), {{"usingFunction", Text("nope")}})), "{}");
}

}  // namespace
}  // namespace tovrin::testing
