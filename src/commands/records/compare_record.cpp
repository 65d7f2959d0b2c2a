#include <vector>

#include "commands/records/record_support.h"
#include "scripting/dictionary.h"
#include "values/value_equality.h"

namespace tovrin {

namespace {

// The argument keys, as the row declares them and the code reads them.
constexpr char kArgToRecord[] = "toRecord";
constexpr char kArgInRecords[] = "inRecords";

}  // namespace

namespace {

// Reports the entries in which two records differ.
class CompareRecord : public Command {
 public:
  std::optional<Descriptor> PerformDefaultImplementation() override;
};

}  // namespace

std::optional<Descriptor> CompareRecord::PerformDefaultImplementation() {
  SuspendExecution();
  QueueWork([this] {
    auto a = UnpackArgument(direct_parameter());
    auto b = UnpackArgument(argument(kArgToRecord));
    for (const auto* v : {&a, &b})
      if (!*v || !(*v)->is_record()) {
        Fail(WrongKind(*v ? **v : Value(), "record"));
        return;
      }
    const Value* labels_only = argument(kArgInRecords);
    bool by_labels = labels_only && labels_only->truth();

    // Equal records need no test of their own: every label is shared with an equal value,
    // so both sides come out empty in either mode. Flag, on each side, the entries that
    // the comparison takes away.
    IndexedRecord ia(std::move(a->record())), ib(std::move(b->record()));
    std::vector<bool> drop_a(ia.size()), drop_b(ib.size());
    const auto& ea = ia.record().entries();
    for (size_t i = 0; i < ea.size(); ++i) {
      ptrdiff_t j = ib.Find(ea[i].key);
      if (j < 0) continue;
      if (by_labels || ValuesEqual(ea[i].value, ib.record().entries()[size_t(j)].value))
        drop_a[i] = drop_b[size_t(j)] = true;
    }
    ia.RemoveFlagged(drop_a);
    ib.RemoveFlagged(drop_b);
    List both;
    both.push_back(Value::RecordOf(ia.Take()));
    both.push_back(Value::RecordOf(ib.Take()));
    ResumeWithValue(Value::ListOf(std::move(both)));
  });
  return std::nullopt;
}

namespace {

const DictionaryRows kRows([](Dictionary& d) {
  d.AddCommand({
      .class_name = "TVRCompareRecord",
      .term = "compare record",
      .event_class = event::kTovrinSuite,
      .event_id = FourCCOf("dCmp"),
      .has_direct = true,
      .direct = {.type = ArgType::kRecord, .optional = false, .help = "the first record (A)"},
      .args =
          {
              {.key = kArgToRecord, .term = "to", .code = FourCCOf("cTo "),
               .type = ArgType::kRecord, .optional = false, .help = "the second record (B)"},
              {.key = kArgInRecords, .term = "labels only", .code = FourCCOf("cLbl"),
               .type = ArgType::kBoolean,
               .help = "compare labels only: the answer is A without B's labels and B without "
                       "A's labels, whatever the values",
               .default_text = "false"},
          },
      .result = "list of two records: what is left of A and what is left of B once every "
                "label they share with an equal value is taken out of both (two empty records "
                "for equal records)",
      .help = "Reports the entries in which two records differ. Values compare by value "
              "equality: texts by exact code units, so texts that differ only in case "
              "differ.",
      .make = MakeCommand<CompareRecord>,
      .family = "Lists and records",
      .examples =
          {
              {"compare-record '{a:1, b:2}' --to '{a:1, b:3}'", "{{b:2}, {b:3}}\n"},
          },
  });
});

}  // namespace
}  // namespace tovrin
