#include "commands/records/merge_records.h"

#include <vector>

#include "commands/records/record_support.h"
#include "scripting/dictionary.h"
#include "scripting/value_syntax.h"
#include "values/value_equality.h"

namespace tovrin {

namespace {

// The argument keys, as the row declares them and the code reads them.
constexpr char kArgMergeType[] = "mergeType";

}  // namespace
namespace {

// {a, b}, moving both in (a braced list would copy them, and in add mode a is the whole
// pair built so far).
Value Pair(Value a, Value b) {
  List l;
  l.reserve(2);
  l.push_back(std::move(a));
  l.push_back(std::move(b));
  return Value::ListOf(std::move(l));
}

// The joined value of the join modes: a list is extended (a list b spliced in, anything
// else appended); any other a makes the pair {a, b}.
Value Joined(Value a, Value b) {
  if (!a.is_list()) return Pair(std::move(a), std::move(b));
  List& l = a.list();
  if (b.is_list()) {
    List& items = b.list();
    l.insert(l.end(), std::make_move_iterator(items.begin()), std::make_move_iterator(items.end()));
  } else {
    l.push_back(std::move(b));
  }
  return a;
}

void MergeNested(Value& a, const Value& b, MergeMode mode);

// One operation (A, B): B is merged into A in place. Pass 1 (labels both have) and pass 2
// (labels only B has, appended) need no order between them, so one walk over B does both.
void MergeInto(IndexedRecord& a, const Record& b, MergeMode mode) {
  if (mode == MergeMode::kSubtract) {
    std::vector<bool> drop;
    for (const RecordEntry& e : b.entries()) {
      ptrdiff_t at = a.Find(e.key);
      if (at < 0) continue;
      Value& av = a.ValueAt(size_t(at));
      if (ValuesEqual(av, e.value)) {
        if (drop.empty()) drop.resize(a.size());
        drop[size_t(at)] = true;
      } else if (av.is_record() && e.value.is_record()) {
        MergeNested(av, e.value, mode);
      }
    }
    if (!drop.empty()) a.RemoveFlagged(drop);
    return;
  }
  for (const RecordEntry& e : b.entries()) {
    ptrdiff_t at = a.Find(e.key);
    if (at < 0) {
      a.Append(e.key, e.value);
      continue;
    }
    Value& av = a.ValueAt(size_t(at));
    if (av.is_record() && e.value.is_record()) {
      MergeNested(av, e.value, mode);
      continue;
    }
    if (ValuesEqual(av, e.value)) continue;
    switch (mode) {
      case MergeMode::kCombine: break;
      case MergeMode::kAdd: av = Pair(std::move(av), e.value); break;
      case MergeMode::kCombineAndJoin:
      case MergeMode::kAddAndJoin: av = Joined(std::move(av), e.value); break;
      case MergeMode::kSubtract: break;
    }
  }
}

void MergeNested(Value& a, const Value& b, MergeMode mode) {
  IndexedRecord inner(std::move(a.record()));
  MergeInto(inner, b.record(), mode);
  a = Value::RecordOf(inner.Take());
}

// Whether lists and records nest more than `limit` levels below v.
bool NestsDeeperThan(const Value& v, int limit) {
  if (!v.is_list() && !v.is_record()) return false;
  if (limit == 0) return true;
  if (v.is_list()) {
    for (const Value& i : v.list())
      if (NestsDeeperThan(i, limit - 1)) return true;
  } else {
    for (const RecordEntry& e : v.record().entries())
      if (NestsDeeperThan(e.value, limit - 1)) return true;
  }
  return false;
}

}  // namespace

MergeMode MergeModeFromCode(int64_t code) {
  switch (uint32_t(code)) {
    case EnumCode('h', 'e', '2'): return MergeMode::kCombineAndJoin;
    case EnumCode('h', 'e', '3'): return MergeMode::kAdd;
    case EnumCode('h', 'e', '4'): return MergeMode::kAddAndJoin;
    case EnumCode('h', 'e', '5'): return MergeMode::kSubtract;
    default: return MergeMode::kCombine;
  }
}

namespace {

constexpr ErrorSpec kErrTooFew{1401, "List must contain at least two records.",
                               "the list holds fewer than two records"};
constexpr ErrorSpec kErrNotARecord{1402, "One of the items in the list is not a record.",
                                   "an item of the list is not a record"};
constexpr ErrorSpec kErrTooDeep{
    1403,
    "The merged record would nest more than {limit} levels deep; add and join collects the "
    "values in one list instead.",
    "add pairs the values of so many records that the answer would nest too deep"};

}  // namespace

Status MergeRecordList(List records, MergeMode mode, Record* out) {
  if (records.size() < 2) return Error(kErrTooFew);
  for (const Value& r : records)
    if (!r.is_record()) return Error(kErrNotARecord);
  IndexedRecord a(std::move(records[0].record()));
  for (size_t i = 1; i < records.size(); ++i) MergeInto(a, records[i].record(), mode);
  *out = a.Take();
  // Add mode pairs the values of every record that differs, one level deeper each time;
  // past the system's nesting limit the answer could not be sent back to the caller.
  if (mode == MergeMode::kAdd) {
    for (const RecordEntry& e : out->entries())
      if (NestsDeeperThan(e.value, kMaxValueDepth - 1)) {
        *out = Record();
        return Error(kErrTooDeep, kMaxValueDepth);
      }
  }
  return Status::Ok();
}

namespace {

// Folds a list of records into one by one of five merge modes.
class MergeRecords : public Command {
 public:
  std::optional<Descriptor> PerformDefaultImplementation() override;
};

}  // namespace

std::optional<Descriptor> MergeRecords::PerformDefaultImplementation() {
  SuspendExecution();
  QueueWork([this] {
    const Value* d = direct_parameter();
    List records = d ? UnpackItems(*d) : List{};
    const Value* m = argument(kArgMergeType);
    MergeMode mode = m && m->is_integer() ? MergeModeFromCode(m->integer().value)
                                          : MergeMode::kCombine;
    Record merged;
    Status s = MergeRecordList(std::move(records), mode, &merged);
    if (!s.ok()) {
      Fail(s);
      return;
    }
    ResumeWithValue(Value::RecordOf(std::move(merged)));
  });
  return std::nullopt;
}

namespace {

const DictionaryRows kRows([](Dictionary& d) {
  d.AddEnumeration({
      .name = "merge mode",
      .enumerators =
          {
              {"combine", EnumCode('h', 'e', '1'),
               "a label both records have keeps the earlier value (nested records are merged "
               "the same way); labels only the later record has are added (the default)"},
              {"combine and join", EnumCode('h', 'e', '2'),
               "as combine, but differing values are joined: a list is extended by the later "
               "value (a later list is spliced in), anything else becomes the pair {a, b}"},
              {"add", EnumCode('h', 'e', '3'),
               "as combine, but differing values become the two-item list {a, b}, so three "
               "differing values give {{a, b}, c}"},
              {"add and join", EnumCode('h', 'e', '4'),
               "the same as combine and join"},
              {"subtract", EnumCode('h', 'e', '5'),
               "removes from the first record every entry that a later record holds with an "
               "equal value, at every depth of nested records; nothing is added"},
          },
  });

  d.AddCommand({
      .class_name = "TVRMergeRecords",
      .term = "merge records",
      .event_class = event::kTovrinSuite,
      .event_id = FourCCOf("dMrg"),
      .has_direct = true,
      .direct = {.type = ArgType::kListOfAnything, .optional = false,
                 .help = "the records, at least two (error 1401); every item must be a "
                         "record (error 1402)"},
      .args =
          {
              {.key = kArgMergeType, .term = "merge mode", .code = FourCCOf("mMod"),
               .type = ArgType::kEnumeration, .enumeration = "merge mode",
               .help = "what happens to a label both records have; a code not listed merges "
                       "as combine",
               .default_text = "combine"},
          },
      .result = "record: the first record with each following one merged into it, in order",
      .help = "Folds a list of records into one. Nested records under a shared label are "
              "merged by the same mode. Labels the first record has keep their places; new "
              "labels follow in the order they are met. In add mode every further differing "
              "value nests the pairs one level deeper; an answer deeper than 100 levels, which "
              "could not be sent back, is refused with error 1403.",
      .make = MakeCommand<MergeRecords>,
      .family = "Lists and records",
      .examples =
          {
              {"merge-records '{{a:1}, {b:2}}'", "{a:1, b:2}\n"},
          },
      .errors = {kErrTooFew, kErrNotARecord, kErrTooDeep},
  });
});

}  // namespace
}  // namespace tovrin
