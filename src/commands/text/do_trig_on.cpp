// TVRDoTrigOn: one trigonometric or hyperbolic function of the C math library over a
// number or over every number of a list.
#include <cmath>
#include <string_view>

#include "commands/text/text_convert_commands.h"
#include "scripting/pack.h"

namespace tovrin {
namespace {

using Function = double (*)(double);

struct NamedFunction {
  std::u16string_view name;
  Function fn;
};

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
  auto blank = [](char16_t c) { return c == u' ' || c == u'\t'; };
  while (!name.empty() && blank(name.front())) name.remove_prefix(1);
  while (!name.empty() && blank(name.back())) name.remove_suffix(1);
  for (const auto& f : kFunctions)
    if (f.name == name) return f.fn;
  return nullptr;
}

}  // namespace

std::optional<Descriptor> DoTrigOn::PerformDefaultImplementation() {
  const Value* direct = direct_parameter();
  std::optional<Value> unpacked = direct ? UnpackValue(*direct) : std::nullopt;
  const char* not_number = "Direct parameter is neither a number nor a list of numbers.";
  if (!unpacked || !(unpacked->is_number() || unpacked->is_list())) {
    Fail(1271, not_number);
    return std::nullopt;
  }
  bool single = !unpacked->is_list();
  List numbers = single ? List{std::move(*unpacked)} : std::move(unpacked->list());
  // A list item that is not a number is refused like a direct parameter that is not one.
  for (const Value& n : numbers) {
    if (!n.is_number()) {
      Fail(1271, not_number);
      return std::nullopt;
    }
  }
  if (numbers.empty()) return MakeDescriptorForArray({});
  const Value* name = argument("usingFunction");
  Function fn = name && name->is_text() ? FunctionNamed(name->text()) : nullptr;
  if (!fn) {
    Fail(1272, "Unknown function.");
    return std::nullopt;
  }

  SuspendExecution();
  QueueWork([this, numbers = std::move(numbers), single, fn] {
    List out;
    out.reserve(numbers.size());
    for (const Value& n : numbers) {
      double y = fn(n.number());
      out.push_back(std::isnan(y) ? Value::MissingValue() : Value::Real(y));
    }
    ResumeWithValue(single ? out.front() : Value::ListOf(std::move(out)));
  });
  return std::nullopt;
}

}  // namespace tovrin
