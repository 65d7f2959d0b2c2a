// TVRDoTrigOn: one trigonometric or hyperbolic function of the C math library over a
// number or over every number of a list.
#include <cmath>
#include <string_view>

#include "scripting/dictionary.h"
#include "scripting/pack.h"

namespace tovrin {
namespace {

// The argument keys, as the row declares them and the code reads them.
constexpr char kArgUsingFunction[] = "usingFunction";

// Raised for three cases: no direct parameter, one that cannot be unpacked to a number or list,
// and a list with an item that is not a number.
constexpr ErrorSpec kErrNotNumber{1271, "Direct parameter is neither a number nor a list of numbers.",
                                  "the direct parameter is not a number or a list of numbers"};
constexpr ErrorSpec kErrUnknownFunction{1272, "Unknown function.", "the function is none of those listed"};

using Function = double (*)(double);

// The lambdas in the table capture nothing, so each converts to this plain pointer. Wrapping the
// calls also picks the double overload of each overloaded std function.
struct NamedFunction {
  std::u16string_view name;
  Function fn;
};

// Searched from the top by exact comparison, so names here must have no blanks around them.
const NamedFunction kFunctions[] = {
    {u"tan", [](double x) { return std::tan(x); }},
    {u"tanh", [](double x) { return std::tanh(x); }},
    {u"atan", [](double x) { return std::atan(x); }},
    {u"atanh", [](double x) { return std::atanh(x); }},
    {u"cos", [](double x) { return std::cos(x); }},
    {u"cosh", [](double x) { return std::cosh(x); }},
    {u"acos", [](double x) { return std::acos(x); }},
    {u"acosh", [](double x) { return std::acosh(x); }},
    {u"sin", [](double x) { return std::sin(x); }},
    {u"sinh", [](double x) { return std::sinh(x); }},
    {u"asin", [](double x) { return std::asin(x); }},
    {u"asinh", [](double x) { return std::asinh(x); }},
};

// The function named by the text with spaces and tabs around it removed; exact and
// case-sensitive.
Function FunctionNamed(std::u16string_view name) {
  // Only these two characters are stripped. A name ending in a line feed keeps it and matches
  // nothing.
  auto blank = [](char16_t c) { return c == u' ' || c == u'\t'; };
  while (!name.empty() && blank(name.front())) name.remove_prefix(1);
  while (!name.empty() && blank(name.back())) name.remove_suffix(1);
  // Whole names are compared, so the order of "tan" and "tanh" does not matter; " tan " finds tan,
  // while "Tan" finds nothing.
  for (const auto& f : kFunctions)
    if (f.name == name) return f.fn;
  // Null stands for an unknown name, including one that was empty or all blanks; the caller turns
  // it into error 1272.
  return nullptr;
}

// One trigonometric or hyperbolic function over a number or a list of numbers.
class DoTrigOn : public Command {
 public:
  std::optional<Descriptor> PerformDefaultImplementation() override;
};

}  // namespace

std::optional<Descriptor> DoTrigOn::PerformDefaultImplementation() {
  const Value* direct = direct_parameter();
  // An absent parameter becomes nullopt here, so the next test handles it together with a value
  // that fails to unpack.
  std::optional<Value> unpacked = direct ? UnpackValue(*direct) : std::nullopt;
  if (!unpacked || !(unpacked->is_number() || unpacked->is_list())) {
    Fail(kErrNotNumber);
    return std::nullopt;
  }
  // Taken before the move below empties the value, and kept to decide whether the reply is one
  // number or a list.
  bool single = !unpacked->is_list();
  List numbers = single ? List{std::move(*unpacked)} : std::move(unpacked->list());
  // A list item that is not a number is refused like a direct parameter that is not one.
  for (const Value& n : numbers) {
    // The whole list is checked before any work is queued, so one bad item refuses the command and
    // no partial list is ever answered.
    if (!n.is_number()) {
      Fail(kErrNotNumber);
      return std::nullopt;
    }
  }
  // This comes before the function name is looked up, so an empty list is answered even when the
  // name is unknown or absent.
  if (numbers.empty()) return MakeDescriptorForArray({});
  const Value* name = argument(kArgUsingFunction);
  Function fn = name && name->is_text() ? FunctionNamed(name->text()) : nullptr;
  if (!fn) {
    Fail(kErrUnknownFunction);
    return std::nullopt;
  }

  // From here the reply comes from the queued work through ResumeWithValue. The refusals above
  // return before this point.
  SuspendExecution();
  // The work owns the list and holds a pointer to a function, so it reads no arguments later.
  QueueWork([this, numbers = std::move(numbers), single, fn] {
    List out;
    out.reserve(numbers.size());
    for (const Value& n : numbers) {
      double y = fn(n.number());
      // Only NaN is replaced. An overflow such as cosh of 1000 gives infinity, which stays a real.
      out.push_back(std::isnan(y) ? Value::MissingValue() : Value::Real(y));
    }
    // A single number was wrapped in a list of one, so out holds exactly one value and front()
    // exists.
    ResumeWithValue(single ? out.front() : Value::ListOf(std::move(out)));
  });
  return std::nullopt;
}

namespace {

const DictionaryRows kRows([](Dictionary& d) {
  d.AddCommand({
      .class_name = "TVRDoTrigOn",
      .term = "do trig on",
      .event_class = event::kTovrinSuite,
      .event_id = FourCCOf("bTrg"),
      .has_direct = true,
      .direct = {.type = ArgType::kAnything, .optional = false,
                 .help = "a number, or a list of numbers (radians for the trigonometric "
                         "functions)"},
      .args =
          {
              {.key = kArgUsingFunction, .term = "using function", .code = FourCCOf("bFun"),
               .type = ArgType::kText,
               .help = "one of sin, cos, tan, asin, acos, atan, sinh, cosh, tanh, asinh, acosh, "
                       "atanh (exact, case-sensitive; spaces and tabs around it are ignored)"},
          },
      .result = "a real, or a list of reals; missing value where the result is not a number",
      .help = "Applies a trigonometric or hyperbolic function of the C math library to a "
              "number or to every number of a list. Results that are not numbers (asin of 2) "
              "answer missing value; infinities (atanh of 1) answer infinite reals, which the "
              "client prints as «real inf» and, in JSON, as {\"$real\": \"inf\"}. A direct "
              "parameter or item that is not a number is error 1271; an unknown or absent "
              "function error 1272. An empty list answers an empty list.",
      .make = MakeCommand<DoTrigOn>,
      .family = "Text",
      .examples =
          {
              {"do-trig-on 0.5 --using-function asin", "0.5235987755982989\n"},
          },
      .errors = {kErrNotNumber, kErrUnknownFunction},
  });
});

}  // namespace
}  // namespace tovrin
