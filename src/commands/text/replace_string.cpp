/*
 * Replaces literal text in the texts WalkTexts takes from stringToSearch. Options and arguments
 * are checked first, so a bad command fails before it is suspended. The replacing itself is queued
 * after SuspendExecution, and each path through the queued work ends in one resume, with a value
 * or with the error already recorded.
 */
#include "commands/text/replace_string.h"

#include "commands/text/icu_regex.h"
#include "commands/text/text_walk.h"
#include "scripting/dictionary.h"
#include "unicode/folded_search.h"

namespace tovrin {
namespace {

bool Flag(const Command& c, std::string_view key) {
  const Value* v = c.argument(key);
  return v && v->is_number() && v->truth();
}

}  // namespace

std::optional<Descriptor> ReplaceString::PerformDefaultImplementation() {
  bool only_first = Flag(*this, "onlyFirst"), only_last = Flag(*this, "onlyLast");
  if (only_first && only_last) {
    Fail(1062, "The 'only last' option can't be used with the 'only first' option.");
    return std::nullopt;
  }
  // The dictionary declares the direct parameter, stringToSearch and replacementPattern
  // required, so the scripting layer has refused a command without them.
  const Value* find = direct_parameter();
  const Value* in = argument("stringToSearch");
  const Value* replacement = argument("replacementPattern");
  if (!find || !find->is_text()) {
    Fail(MissingParameterError(ArgSpec{}));
    return std::nullopt;
  }
  if (!in || !replacement || !replacement->is_text()) {
    // When stringToSearch is present the trouble is the replacement, absent or not a text, and the
    // error names that key instead.
    Fail(MissingParameterError(ArgSpec{.key = in ? "replacementPattern" : "stringToSearch"}));
    return std::nullopt;
  }
  FoldOptions options{.case_insensitive = !Flag(*this, "caseMatters"),
                      .diacritic_insensitive = Flag(*this, "diacriticalFlag")};
  Occurrence which = only_first ? Occurrence::kFirst : only_last ? Occurrence::kLast : Occurrence::kEvery;
  SuspendExecution();
  // The closure holds its own copy of *in, because the work may run after this method's locals are
  // gone.
  QueueWork([this, find = find->text(), replacement = replacement->text(), in = *in, options, which] {
    auto result = WalkTexts(*this, in, 1061, [&](std::u16string&& text) -> std::optional<Value> {
      auto replaced = ReplaceFolded(text, find, replacement, options, which, kMaxReplacedLength);
      if (!replaced) {
        // Number and message are both set before returning nothing, since the failure branch below
        // resumes with whatever error is already recorded.
        SetScriptErrorNumber(1063);
        SetScriptErrorString(FromUtf8("The replaced text would be longer than " +
                                      std::to_string(kMaxReplacedLength) + " characters."));
        return std::nullopt;
      }
      return Value::Text(std::move(*replaced));
    });
    if (!result) {
      ResumeWithErrorAlreadySet();
      return;
    }
    ResumeWithValue(*result);
  });
  return std::nullopt;
}

}  // namespace tovrin
