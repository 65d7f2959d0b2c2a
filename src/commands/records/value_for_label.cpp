/*
 * Looks up one label in a batch of records, either at the top level only or through all nested
 * records and lists. The command suspends itself, queues the lookup and returns no result; the
 * queued work answers later by resuming with a list or by failing. A flat lookup gives one value
 * per record, while a recursive one gives one list per item, filled by a depth-first walk. Both
 * keep the order and number of the input items, so results can be matched to records by position.
 */
#include "commands/records/record_support.h"
#include "scripting/dictionary.h"

namespace tovrin {

namespace {

// The argument keys, as the row declares them and the code reads them.
constexpr char kArgDoRecursion[] = "doRecursion";

}  // namespace
namespace {

// lookForKey:inObject:addingTo: — the value found at one level comes before the values
// found below it; a found record or list is searched in turn.
void LookForKey(const RecordKey& label, const Value& v, List* found) {
  // Values that are neither records nor lists match no branch, which ends the recursion. A list
  // has no labels of its own, so it only passes the search on to its items.
  if (v.is_record()) {
    const Record& r = v.record();
    // A hit is added and, if it is itself a container, still searched by the loop below. For label
    // a, {a:{a:1}} gives {a:1} first and then 1.
    if (const Value* hit = r.Find(label)) found->push_back(*hit);
    for (const RecordEntry& e : r.entries())
      if (e.value.is_record() || e.value.is_list()) LookForKey(label, e.value, found);
  } else if (v.is_list()) {
    for (const Value& item : v.list())
      if (item.is_record() || item.is_list()) LookForKey(label, item, found);
  }
}

// Gets one label's value from every record of a list, optionally searching at any depth.
class ValueForLabel : public Command {
 public:
  std::optional<Descriptor> PerformDefaultImplementation() override;
};

}  // namespace

std::optional<Descriptor> ValueForLabel::PerformDefaultImplementation() {
  SuspendExecution();
  // The reply comes from this work, so each Fail is followed by a return; running on would answer
  // the command a second time.
  QueueWork([this] {
    const Value* d = direct_parameter();
    // A direct parameter that is absent or not text becomes an empty label instead of an error.
    RecordKey label(d && d->is_text() ? d->text() : std::u16string());
    // This key is spelled out because its row is built by RecordListArg; it must equal the key
    // declared there.
    const Value* in = argument("inRecords");
    List records = in ? UnpackItems(*in) : List{};
    const Value* rec = argument(kArgDoRecursion);
    bool deep = rec && rec->truth();
    List out;
    out.reserve(records.size());
    for (const Value& item : records) {
      // The recursive branch comes before the record check, so items of other kinds are accepted
      // here. A plain number or text simply yields an empty list.
      if (deep) {
        List found;
        LookForKey(label, item, &found);
        out.push_back(Value::ListOf(std::move(found)));
        continue;
      }
      if (!item.is_record()) {
        Fail(WrongKind(item, "record"));
        return;
      }
      const Value* v = item.record().Find(label);
      // A record without the label still takes a slot. Leaving it out would shift later values
      // away from their records.
      out.push_back(v ? *v : Value::MissingValue());
    }
    ResumeWithValue(Value::ListOf(std::move(out)));
  });
  return std::nullopt;
}

namespace {

// Ties the term and its arguments to the class through MakeCommand. The text about missing values
// and error -1700 describes the branches above and has to change with them.
const DictionaryRows kRows([](Dictionary& d) {
  d.AddCommand({
      .class_name = "TVRValueForLabel",
      .term = "value for label",
      .event_class = event::kTovrinSuite,
      .event_id = FourCCOf("dVal"),
      .has_direct = true,
      .direct = {.type = ArgType::kText, .optional = false, .help = "the label"},
      .args =
          {
              RecordListArg("in records", FourCCOf("vIn "),
                            "the records (a single record counts as a list of one); with "
                            "recursively, any values"),
              {.key = kArgDoRecursion, .term = "recursively", .code = FourCCOf("vRec"),
               .type = ArgType::kBoolean,
               .help = "search nested records and lists at any depth: for each item a list "
                       "of every value found under the label, a value found at one level "
                       "before those found inside it",
               .default_text = "false"},
          },
      .result = "list: each record's value for the label, or missing value where it has "
                "none; recursively, a list of lists",
      .help = "Gets one label's value from every record of a list. Without recursively, an "
              "item that is not a record is refused with error -1700.",
      .make = MakeCommand<ValueForLabel>,
      .family = "Lists and records",
      .examples =
          {
              {"value-for-label name --in-records '{{name:\"Anna\"}, {name:\"Ben\"}}'",
               "{\"Anna\", \"Ben\"}\n"},
          },
  });
});

}  // namespace
}  // namespace tovrin
