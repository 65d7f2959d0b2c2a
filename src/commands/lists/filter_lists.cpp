// filter list: keeps the items of a list (or of every sublist) for which every predicate
// of a predicate list holds.
#include <memory>
#include <vector>

#include "commands/lists/list_arguments.h"
#include "commands/lists/list_commands.h"
#include "commands/lists/list_parallel.h"
#include "scripting/pack.h"
#include "scripting/text.h"
#include "values/predicate.h"

namespace tovrin {
namespace {

bool HasPlaceholder(const std::u16string& s) {
  return s.find(u"%K") != std::u16string::npos || s.find(u"%@") != std::u16string::npos;
}

size_t CountOf(const std::u16string& s, std::u16string_view what) {
  size_t n = 0;
  for (size_t at = s.find(what); at != std::u16string::npos; at = s.find(what, at + what.size())) ++n;
  return n;
}

bool IsBlank(const std::u16string& s) {
  return s.find_first_not_of(u" \t\r\n") == std::u16string::npos;
}

Status NeedsArguments(const std::u16string& text) {
  return Status::Error(1169, u"Invalid predicate; '" + text +
                                 u"' implies the use of arguments, so it should be in a list along "
                                 u"with a list of arguments.");
}

// The predicates of the predicateList argument, in order; the first faulty one ends the
// command with its error.
Status BuildPredicates(const std::optional<Value>& arg, std::vector<std::unique_ptr<Predicate>>* out) {
  std::u16string reason;
  if (arg && arg->is_text()) {
    const std::u16string& text = arg->text();
    if (HasPlaceholder(text)) return NeedsArguments(text);
    auto p = Predicate::Parse(text, {}, &reason);
    if (!p) return Status::Error(1162, reason);
    out->push_back(std::move(p));
    return Status::Ok();
  }
  List items;
  if (arg) items = arg->is_list() ? arg->list() : List{*arg};
  for (const Value& item : items) {
    if (item.is_text()) {
      const std::u16string& text = item.text();
      if (HasPlaceholder(text)) return NeedsArguments(text);
      // An empty predicate text gives no predicate at all.
      if (IsBlank(text))
        return Status::Error(1168,
                             "Invalid predicate; format should be either predString *or* {predString, "
                             "listOfArgs}.");
      auto p = Predicate::Parse(text, {}, &reason);
      if (!p) return Status::Error(1167, reason);
      out->push_back(std::move(p));
    } else if (item.is_list()) {
      const List& pair = item.list();
      if (pair.size() != 2)
        return Status::Error(1163, "Invalid predicate with argument list; format is {predString, listOfArgs}.");
      if (!pair[0].is_text() || !pair[1].is_list())
        return Status::Error(1164, "Invalid predicate with argument list; format is {predString, listOfArgs}.");
      const std::u16string& text = pair[0].text();
      if (pair[1].list().size() != CountOf(text, u"%K") + CountOf(text, u"%@"))
        return Status::Error(1169,
                             "Invalid predicate with argument list; number of arguments does not match "
                             "argument string.");
      auto p = Predicate::Parse(text, pair[1].list(), &reason);
      if (!p) return Status::Error(1167, reason);
      out->push_back(std::move(p));
    } else {
      return Status::Error(1165, "Invalid predicate. Should be predString, or {predString, listOfArgs}.");
    }
  }
  return Status::Ok();
}

// Keeps, in order, the items for which every predicate holds.
Status Filter(const std::vector<std::unique_ptr<Predicate>>& predicates, List* items) {
  std::u16string reason;
  for (const auto& p : predicates) {
    List kept;
    kept.reserve(items->size());
    for (Value& item : *items) {
      bool holds = false;
      if (!p->Evaluate(item, &holds, &reason)) return Status::Error(1166, reason);
      if (holds) kept.push_back(std::move(item));
    }
    *items = std::move(kept);
  }
  return Status::Ok();
}

}  // namespace

std::optional<Descriptor> FilterLists::PerformDefaultImplementation() {
  const Descriptor* direct = PassedDescriptor(direct_parameter());
  if (!direct || !direct->is_list()) {
    Fail(1167, "Direct parameter is not a list.");
    return std::nullopt;
  }
  bool do_sublists = FlagArgument(*this, "doSublists");
  std::optional<Value> predicates = UnpackedArgument(*this, "predicateList");
  SuspendExecution();
  QueueWork([this, list = *direct_parameter(), predicates = std::move(predicates), do_sublists] {
    List targets = UnpackListInParallel(list.descriptor());
    if (do_sublists) {
      for (const Value& t : targets)
        if (!t.is_list()) return Fail(1161, "Not all elements are lists.");
    }
    std::vector<std::unique_ptr<Predicate>> built;
    if (Status s = BuildPredicates(predicates, &built); !s.ok()) return Fail(s);
    if (!do_sublists) {
      if (Status s = Filter(built, &targets); !s.ok()) return Fail(s);
      return ResumeExecutionWithResult(PackListInParallel(targets));
    }
    for (Value& t : targets)
      if (Status s = Filter(built, &t.list()); !s.ok()) return Fail(s);
    ResumeExecutionWithResult(PackListInParallel(targets));
  });
  return std::nullopt;
}

}  // namespace tovrin
