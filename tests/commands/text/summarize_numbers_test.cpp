/*
 * Drives the TVRSummarizeNumbers command through a Harness with two tables of cases, one for
 * results and one for refusals. The expected results show the reply's shape: sum, then maximum,
 * then minimum, or one such triple per sublist when the input is a list of lists. Shown turns the
 * whole reply into text, so each case is settled by one string comparison.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "support/harness.h"
#include "text_convert_test_util.h"

namespace tovrin::testing {
namespace {

// The first item picks the mode. With {{1, 2}, 7, {3}} it is a list, so the 7 is dropped and two
// triples come back.
TEST(SummarizeNumbers, SumsAndExtremes) {
  Harness h;
  struct {
    const char* name;
    Descriptor direct;
    // Written in value syntax, so it pins the kind of number too: an empty list gives integer
    // zeros, {0, 0, 0}, while a list of integer zeros gives reals, {0.0, 0.0, 0.0}.
    const char* expected;
  } cases[] = {
      {"three numbers", ListOf({Int(1), Int(2), Int(3)}), "{6.0, 3.0, 1.0}"},
      {"negatives", ListOf({Int(-5), Int(-2)}), "{-7.0, -2.0, -5.0}"},
      {"zeros", ListOf({Int(0), Int(0)}), "{0.0, 0.0, 0.0}"},
      {"empty", ListOf({}), "{0, 0, 0}"},
      {"mixed kinds", ListOf({Real(1.5), Int(2), D(Value::Int(5000000000, IntWidth::kSigned64))}),
       "{5000000003.5, 5e+09, 1.5}"},
      {"one number", ListOf({Real(-0.5)}), "{-0.5, -0.5, -0.5}"},
      {"a lone number", Int(4), "{4.0, 4.0, 4.0}"},
      {"list of lists skips non-lists",
       ListOf({ListOf({Int(1), Int(2)}), Int(7), ListOf({Int(3)})}),
       "{{3.0, 2.0, 1.0}, {3.0, 3.0, 3.0}}"},
      {"empty sublist", ListOf({ListOf({}), ListOf({Int(2)})}), "{{0.0, 0.0, 0.0}, {2.0, 2.0, 2.0}}"},
      {"infinities are extremes", ListOf({Real(INFINITY), Real(INFINITY)}),
       "{«real inf», «real inf», «real inf»}"},
      {"a minimum above the largest double", ListOf({Real(INFINITY)}),
       "{«real inf», «real inf», «real inf»}"},
      {"infinities of both signs have no sum", ListOf({Real(INFINITY), Real(-INFINITY)}),
       "{missing value, «real inf», «real -inf»}"},
  };
  for (const auto& c : cases) EXPECT_EQ(Shown(h.Run("TVRSummarizeNumbers", c.direct)), c.expected)
                                  << c.name;
}

// The error number depends on where the bad item stands: 1091 if it comes first in the outer list,
// 1092 if it follows a number or sits inside a sublist.
TEST(SummarizeNumbers, RefusesWhatIsNotANumber) {
  Harness h;
  struct {
    const char* name;
    Descriptor direct;
    int number;
    const char* message;
  } cases[] = {
      {"text after a number", ListOf({Int(1), Text("a")}), 1092, "List item is not a number."},
      {"text first", ListOf({Text("a"), Int(1)}), 1091, "Item is not a list or number."},
      {"record first", ListOf({RecordOf({{"a", Value::Int(1)}}), Int(1)}), 1091,
       "Item is not a list or number."},
      {"a list among numbers", ListOf({Int(1), ListOf({Int(2)})}), 1092,
       "List item is not a number."},
      {"text in a later sublist", ListOf({ListOf({Int(1)}), ListOf({Int(2), Text("x")})}), 1092,
       "List item is not a number."},
      {"nested list in a sublist", ListOf({ListOf({ListOf({Int(1)})})}), 1092,
       "List item is not a number."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_TOVRIN_ERROR(h.Run("TVRSummarizeNumbers", c.direct), c.number, c.message);
  }
}

}  // namespace
}  // namespace tovrin::testing
