// filter list: keeps the items of a list (or of every sublist) for which every predicate
// of a predicate list holds.
#include <memory>
#include <vector>

#include "commands/lists/list_arguments.h"
#include "commands/lists/list_parallel.h"
#include "scripting/dictionary.h"
#include "scripting/pack.h"
#include "scripting/text.h"
#include "values/predicate.h"

namespace tovrin {

namespace {

// The argument keys, as the row declares them and the code reads them.
constexpr char kArgPredicateList[] = "predicateList";
// With this flag the items of the direct list are themselves filtered as lists, and the outer list
// keeps its length.
constexpr char kArgDoSublists[] = "doSublists";

}  // namespace
namespace {


constexpr ErrorSpec kErrNotAllLists{1161, "Not all elements are lists.",
                                    "for sublists is set and an item of the list is not a list"};
// Used when the argument is a single text; a text inside a predicate list that fails to parse
// gives kErrUnparsable instead. The reason comes from Predicate::Parse.
constexpr ErrorSpec kErrOneUnparsable{1162, "{reason}", "the one predicate text cannot be parsed"};
constexpr ErrorSpec kErrPairSize{
    1163, "Invalid predicate with argument list; format is {{predString, listOfArgs}}.",
    "an item of the predicate list is a list of other than two items"};
constexpr ErrorSpec kErrPairKinds{
    1164, "Invalid predicate with argument list; format is {{predString, listOfArgs}}.",
    "a pair of the predicate list is not a text and a list"};
constexpr ErrorSpec kErrItemKind{
    1165, "Invalid predicate. Should be predString, or {{predString, listOfArgs}}.",
    "an item of the predicate list is neither a text nor a pair"};
// The reason is the text that Predicate::Evaluate leaves behind; one such item ends the whole
// command, not just its own test.
constexpr ErrorSpec kErrEvaluation{1166, "{reason}",
                                   "a predicate cannot be evaluated for an item (a text ordered "
                                   "against a number)"};
constexpr ErrorSpec kErrNotAList{1167, "Direct parameter is not a list.",
                                 "the direct parameter is not a list"};
// Shares its number with kErrNotAList, so 1167 alone does not tell the two apart; the message
// does.
constexpr ErrorSpec kErrUnparsable{1167, "{reason}", "a predicate of the list cannot be parsed"};
constexpr ErrorSpec kErrEmptyPredicate{
    1168, "Invalid predicate; format should be either predString *or* {{predString, listOfArgs}}.",
    "a predicate text is empty"};
constexpr ErrorSpec kErrNeedsArguments{
    1169,
    "Invalid predicate; '{predicate}' implies the use of arguments, so it should be in a list "
    "along with a list of arguments.",
    "a predicate text with %K or %@ is given without its arguments"};
// Shares 1169 with kErrNeedsArguments: that one is for a bare text with placeholders, this one for
// a pair whose counts differ.
constexpr ErrorSpec kErrArgumentCount{
    1169, "Invalid predicate with argument list; number of arguments does not match argument string.",
    "a pair's arguments do not match its placeholders in number"};

// Searches the raw text without parsing it, so a placeholder inside quotes counts too.
bool HasPlaceholder(const std::u16string& s) {
  return s.find(u"%K") != std::u16string::npos || s.find(u"%@") != std::u16string::npos;
}

// Counts occurrences that do not overlap, stepping past each match. The searched text must not be
// empty, or the position would never advance.
size_t CountOf(const std::u16string& s, std::u16string_view what) {
  size_t n = 0;
  for (size_t at = s.find(what); at != std::u16string::npos; at = s.find(what, at + what.size())) ++n;
  return n;
}

// An empty text is blank as well, since the search then finds nothing.
bool IsBlank(const std::u16string& s) {
  return s.find_first_not_of(u" \t\r\n") == std::u16string::npos;
}

Status NeedsArguments(const std::u16string& text) {
  return Error(kErrNeedsArguments, text);
}

// The predicates of the predicateList argument, in order; the first faulty one ends the
// command with its error.
Status BuildPredicates(const std::optional<Value>& arg, std::vector<std::unique_ptr<Predicate>>* out) {
  std::u16string reason;
  if (arg && arg->is_text()) {
    const std::u16string& text = arg->text();
    // Checked before parsing, so the user is told about the missing arguments instead of getting a
    // parser message.
    if (HasPlaceholder(text)) return NeedsArguments(text);
    auto p = Predicate::Parse(text, {}, &reason);
    if (!p) return Error(kErrOneUnparsable, reason);
    out->push_back(std::move(p));
    return Status::Ok();
  }
  List items;
  // An absent argument leaves the items empty, which yields no predicates and keeps every item. A
  // lone value that is neither text nor list, such as a number, becomes a list of one and is
  // refused below with 1165.
  if (arg) items = arg->is_list() ? arg->list() : List{*arg};
  for (const Value& item : items) {
    if (item.is_text()) {
      const std::u16string& text = item.text();
      if (HasPlaceholder(text)) return NeedsArguments(text);
      // An empty predicate text gives no predicate at all.
      if (IsBlank(text))
        return Error(kErrEmptyPredicate);
      auto p = Predicate::Parse(text, {}, &reason);
      if (!p) return Error(kErrUnparsable, reason);
      out->push_back(std::move(p));
    } else if (item.is_list()) {
      // A nested list is a predicate text together with the values for its placeholders, such as
      // {"%K > %@", {"n", 500}}.
      const List& pair = item.list();
      if (pair.size() != 2)
        return Error(kErrPairSize);
      // The size test above has to come first, since both entries are read here.
      if (!pair[0].is_text() || !pair[1].is_list())
        return Error(kErrPairKinds);
      const std::u16string& text = pair[0].text();
      // Both kinds of placeholder draw on the one argument list, so their counts are added: "%K >
      // %@" needs 1 + 1 = 2 arguments.
      if (pair[1].list().size() != CountOf(text, u"%K") + CountOf(text, u"%@"))
        return Error(kErrArgumentCount);
      auto p = Predicate::Parse(text, pair[1].list(), &reason);
      if (!p) return Error(kErrUnparsable, reason);
      out->push_back(std::move(p));
    } else {
      return Error(kErrItemKind);
    }
  }
  return Status::Ok();
}

// Keeps, in order, the items for which every predicate holds.
Status Filter(const std::vector<std::unique_ptr<Predicate>>& predicates, List* items) {
  std::u16string reason;
  // Each predicate runs over the survivors of the one before. With SELF > 3 and then SELF < 10,
  // {3, 8, 1, 12} becomes {8, 12} and then {8}. An item already dropped is not evaluated again, so
  // a later predicate cannot fail on it; the order of the predicates can therefore decide whether
  // an error occurs.
  for (const auto& p : predicates) {
    List kept;
    kept.reserve(items->size());
    for (Value& item : *items) {
      bool holds = false;
      // By now earlier items may have been moved out of the list, so after an error its contents
      // are no longer usable. Both callers fail the command and drop it.
      if (!p->Evaluate(item, &holds, &reason)) return Error(kErrEvaluation, reason);
      if (holds) kept.push_back(std::move(item));
    }
    *items = std::move(kept);
  }
  return Status::Ok();
}

// Keeps the items of a list for which every predicate holds.
class FilterLists : public Command {
 public:
  std::optional<Descriptor> PerformDefaultImplementation() override;
};

}  // namespace

// Checks the direct parameter and reads the arguments first, then leaves unpacking, parsing and
// filtering to queued work. The empty return is not the result: the work delivers that through
// ResumeExecutionWithResult or Fail.
std::optional<Descriptor> FilterLists::PerformDefaultImplementation() {
  const Descriptor* direct = PassedDescriptor(direct_parameter());
  // Refused before the command is suspended, so no work is queued for a direct parameter that is
  // not a list.
  if (!direct || !direct->is_list()) {
    Fail(kErrNotAList);
    return std::nullopt;
  }
  bool do_sublists = FlagArgument(*this, kArgDoSublists);
  std::optional<Value> predicates = UnpackedArgument(*this, kArgPredicateList);
  // Suspended before the work is queued, so that the work cannot resume a command that is not yet
  // suspended.
  SuspendExecution();
  // The work holds its own list, predicates and flag, because the locals of this method are gone
  // once it returns.
  QueueWork([this, list = *direct_parameter(), predicates = std::move(predicates), do_sublists] {
    List targets = UnpackListInParallel(list.descriptor());
    // Checks all items before any is filtered, which the calls to t.list() below rely on. It also
    // means that 1161 takes precedence over an error in the predicates.
    if (do_sublists) {
      for (const Value& t : targets)
        if (!t.is_list()) return Fail(kErrNotAllLists);
    }
    // Built once and reused for every sublist; the vector owns the predicates until the work ends.
    std::vector<std::unique_ptr<Predicate>> built;
    if (Status s = BuildPredicates(predicates, &built); !s.ok()) return Fail(s);
    if (!do_sublists) {
      if (Status s = Filter(built, &targets); !s.ok()) return Fail(s);
      return ResumeExecutionWithResult(PackListInParallel(targets));
    }
    // Each sublist is filtered in place, and one that loses all its items stays as an empty list:
    // with SELF > 3, {{1, 5}, {2}} gives {{5}, {}}. An error in one sublist fails the command
    // without a partial result.
    for (Value& t : targets)
      if (Status s = Filter(built, &t.list()); !s.ok()) return Fail(s);
    ResumeExecutionWithResult(PackListInParallel(targets));
  });
  return std::nullopt;
}

namespace {

// The argument rows use the same key constants as the perform method, so a renamed key stays in
// step on both sides.
const DictionaryRows kRows([](Dictionary& d) {
  // The direct parameter is declared optional and of any type; the perform method itself turns
  // down an absent one or one that is not a list. A new ErrorSpec above also belongs in the errors
  // list at the end of this row, which names each one the command can raise.
  d.AddCommand({
      .class_name = "TVRFilterLists",
      .term = "filter list",
      .event_class = event::kTovrinSuite,
      .event_id = FourCCOf("cFil"),
      .has_direct = true,
      .direct = {.type = ArgType::kAnything, .optional = true,
                 .help = "the list to filter; with for sublists, a list of lists (error 1167 "
                         "when it is not a list)"},
      .args =
          {
              {.key = kArgPredicateList, .term = "where", .code = FourCCOf("fPrd"),
               .type = ArgType::kAnything,
               .help = "one predicate text, or a list whose items are predicate texts or pairs "
                       "{predicate text, list of arguments} for its %K (a key) and %@ (a value) "
                       "placeholders; every predicate must hold for an item to be kept. "
                       "Absent: the list comes back unchanged"},
              {.key = kArgDoSublists, .term = "for sublists", .code = FourCCOf("fSub"),
               .type = ArgType::kBoolean,
               .help = "filter every sublist separately (1161 when an item is not a list)",
               .default_text = "false"},
          },
      .result = "the items for which every predicate holds, in order; with for sublists, one "
                "such list per sublist",
      .help = "Filters a list with predicates such as: SELF > 3; n > 500 AND name "
              "BEGINSWITH[c] \"a\"; ANY tags IN {\"x\", \"y\"}; name LIKE[cd] \"jo*\"; "
              "code MATCHES \"[A-Z]{3}\"; price BETWEEN {10, 20}; NOT (x == nil). Operators: "
              "= == != <> < <= =< > >= => BETWEEN BEGINSWITH ENDSWITH CONTAINS LIKE MATCHES IN, "
              "with [c] (case-insensitive) and [d] (diacritic-insensitive); AND && OR || NOT ! "
              "and parentheses; ANY SOME ALL NONE before a list; TRUEPREDICATE, FALSEPREDICATE. "
              "Values: numbers, 'texts' or \"texts\", TRUE YES FALSE NO NULL NIL, {lists}, SELF "
              "(the item) and key paths (a.b.@count) into records; a label the record lacks is "
              "nil. Numbers compare by value here with booleans as 1 and 0; ordering a text "
              "against a number fails the command with 1166 and the reason. Errors: 1162 (the "
              "one predicate text cannot be parsed), 1167 (a predicate of the list cannot be "
              "parsed), 1163, 1164, 1165 (malformed list items), 1168 (an empty predicate "
              "text), 1169 (placeholders without arguments, or a wrong number of arguments).",
      .make = MakeCommand<FilterLists>,
      .family = "Lists and records",
      .examples =
          {
              {"filter-list '{3, 8, 1, 12}' --where 'SELF > 3'", "{8, 12}\n"},
          },
      .errors = {kErrNotAllLists, kErrOneUnparsable, kErrPairSize, kErrPairKinds, kErrItemKind,
                 kErrEvaluation, kErrNotAList, kErrUnparsable, kErrEmptyPredicate,
                 kErrNeedsArguments, kErrArgumentCount},
  });
});

}  // namespace
}  // namespace tovrin
