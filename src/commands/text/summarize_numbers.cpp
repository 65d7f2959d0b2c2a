// TVRSummarizeNumbers: sum, maximum and minimum of a list of numbers, or of each list of
// a list of lists.
#include <cmath>

#include "scripting/dictionary.h"
#include "scripting/pack.h"

namespace tovrin {
namespace {

constexpr ErrorSpec kErrNotListOrNumber{1091, "Item is not a list or number.",
                                        "the first item is neither a number nor a list"};
constexpr ErrorSpec kErrNotNumber{1092, "List item is not a number.", "an item to summarise is not a number"};

// NaN has no place in an answer: it reads as missing value.
Value RealOrMissing(double d) { return std::isnan(d) ? Value::MissingValue() : Value::Real(d); }

// sumMaxMin: the summary {sum, maximum, minimum} of one list of numbers, or error 1092.
// The maximum and minimum start from the first item, so a list of infinities or of huge
// numbers answers its own extremes; an empty list answers {0.0, 0.0, 0.0}.
std::optional<Value> SumMaxMin(const List& numbers, Status* error) {
  double sum = 0, max = 0, min = 0;
  bool first = true;
  for (const Value& item : numbers) {
    if (!item.is_number()) {
      *error = Error(kErrNotNumber);
      return std::nullopt;
    }
    double x = item.number();
    sum += x;
    if (first || x > max) max = x;
    if (first || x < min) min = x;
    first = false;
  }
  return Value::ListOf({RealOrMissing(sum), RealOrMissing(max), RealOrMissing(min)});
}

// Sum, maximum and minimum of a list of numbers, or of each list of a list of lists.
class SummarizeNumbers : public Command {
 public:
  std::optional<Descriptor> PerformDefaultImplementation() override;
};

}  // namespace

std::optional<Descriptor> SummarizeNumbers::PerformDefaultImplementation() {
  SuspendExecution();
  const Value* direct = direct_parameter();
  List items = direct && direct->is_list() ? direct->list() : List{};
  QueueWork([this, items = std::move(items)] {
    List values;
    values.reserve(items.size());
    for (const Value& item : items) values.push_back(UnpackValue(item).value_or(Value()));
    if (values.empty()) {
      ResumeWithValue(Value::ListOf({Value::Int(0), Value::Int(0), Value::Int(0)}));
      return;
    }
    Status error;
    if (values.front().is_number()) {
      auto summary = SumMaxMin(values, &error);
      if (!summary) return Fail(error);
      return ResumeWithValue(*summary);
    }
    if (!values.front().is_list()) return Fail(kErrNotListOrNumber);
    List summaries;
    for (const Value& v : values) {
      if (!v.is_list()) continue;  // items that are not lists are skipped
      auto summary = SumMaxMin(v.list(), &error);
      if (!summary) return Fail(error);
      summaries.push_back(std::move(*summary));
    }
    ResumeWithValue(Value::ListOf(std::move(summaries)));
  });
  return std::nullopt;
}

namespace {

const DictionaryRows kRows([](Dictionary& d) {
  d.AddCommand({
      .class_name = "TVRSummarizeNumbers",
      .term = "summarize numbers",
      .event_class = event::kTovrinSuite,
      .event_id = FourCCOf("bSum"),
      .has_direct = true,
      .direct = {.type = ArgType::kListOfAnything, .optional = false,
                 .help = "a list of numbers, or a list of lists of numbers"},
      .result = "{sum, maximum, minimum} as reals; for a list of lists, a list of such lists",
      .help = "Answers the sum, the largest and the smallest number of a list, or of each "
              "list in a list of lists (items that are not lists are then skipped). An empty "
              "list answers {0, 0, 0}; an empty list inside a list of lists {0.0, 0.0, 0.0}. "
              "A first item that is neither a number nor a list is error 1091, an item of a "
              "summarised list that is not a number error 1092. A sum that is not a number "
              "(infinities of both signs) answers missing value in its place.",
      .make = MakeCommand<SummarizeNumbers>,
      .family = "Text",
      .examples =
          {
              {"summarize-numbers '{1, 2, 3.5}'", "{6.5, 3.5, 1.0}\n"},
          },
      .errors = {kErrNotListOrNumber, kErrNotNumber},
  });
});

}  // namespace
}  // namespace tovrin
