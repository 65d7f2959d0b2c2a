// TVRSplitString: splits a text, or each text of a list, at a separator or at any of a
// set of characters, optionally only at the first or the last occurrence.
#include <unicode/utf16.h>

#include <algorithm>
#include <bitset>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "commands/text/folded_search.h"
#include "commands/text/text_convert_commands.h"
#include "scripting/pack.h"

namespace tovrin {
namespace {

struct SplitOptions {
  std::u16string separator;
  bool by_character = false;
  bool case_matters = false;
  bool ignore_diacriticals = false;
  bool only_first = false;
  bool only_last = false;
};

void AppendPiece(Descriptor* pieces, std::u16string_view text, size_t begin, size_t end) {
  pieces->Append(Descriptor::Text(text.substr(begin, end - begin)));
}

// Rule 2: a cut at every character of the set (exact code points, no options).
Descriptor SplitByCharacter(std::u16string_view text, std::u16string_view set) {
  std::bitset<128> ascii;
  std::unordered_set<UChar32> others;
  for (size_t i = 0; i < set.size();) {
    UChar32 c;
    U16_NEXT(set.data(), i, set.size(), c);
    if (c < 128)
      ascii.set(size_t(c));
    else
      others.insert(c);
  }
  Descriptor pieces = Descriptor::List();
  size_t start = 0;
  for (size_t i = 0; i < text.size();) {
    size_t at = i;
    UChar32 c;
    U16_NEXT(text.data(), i, text.size(), c);
    if (c < 128 ? ascii.test(size_t(c)) : (!others.empty() && others.count(c))) {
      AppendPiece(&pieces, text, start, at);
      start = i;
    }
  }
  AppendPiece(&pieces, text, start, text.size());
  return pieces;
}

// Rule 3: a cut at every exact occurrence of the separator.
Descriptor SplitExact(std::u16string_view text, std::u16string_view separator) {
  Descriptor pieces = Descriptor::List();
  size_t start = 0;
  if (!separator.empty()) {
    for (size_t at; (at = text.find(separator, start)) != std::u16string_view::npos;) {
      AppendPiece(&pieces, text, start, at);
      start = at + separator.size();
    }
  }
  AppendPiece(&pieces, text, start, text.size());
  return pieces;
}

// The pieces between the given occurrences (in order, not overlapping).
Descriptor PiecesAround(std::u16string_view text, const std::vector<TextRange>& found) {
  Descriptor pieces = Descriptor::List();
  pieces.mutable_items().reserve(found.size() + 1);
  size_t start = 0;
  for (const TextRange& r : found) {
    AppendPiece(&pieces, text, start, r.location);
    start = r.end();
  }
  AppendPiece(&pieces, text, start, text.size());
  return pieces;
}

Descriptor SplitOne(std::u16string_view text, const SplitOptions& o) {
  FoldOptions fold{.case_insensitive = !o.case_matters,
                   .diacritic_insensitive = o.ignore_diacriticals};
  if (o.only_first || o.only_last) {
    std::vector<TextRange> found;
    if (!o.separator.empty()) {
      FoldedText hay(text, fold);
      auto r = o.only_last ? hay.FindLast(o.separator) : hay.FindFirst(o.separator);
      if (r) found.push_back(*r);
    }
    return PiecesAround(text, found);
  }
  if (o.by_character) return SplitByCharacter(text, o.separator);
  if (o.case_matters && !o.ignore_diacriticals) return SplitExact(text, o.separator);
  if (o.separator.empty()) return PiecesAround(text, {});
  return PiecesAround(text, FoldedText(text, fold).FindAll(o.separator));
}

}  // namespace

std::optional<Descriptor> SplitString::PerformDefaultImplementation() {
  StartQuitTimer();
  const Value* direct = direct_parameter();
  std::optional<Value> unpacked = direct ? UnpackValue(*direct) : std::nullopt;
  const char* not_text = "Direct parameter is neither a string nor a list of strings.";
  if (!unpacked || !(unpacked->is_text() || unpacked->is_list())) {
    Fail(1131, not_text);
    return std::nullopt;
  }
  bool single = unpacked->is_text();
  List texts = single ? List{std::move(*unpacked)} : std::move(unpacked->list());
  // Only texts can be split: a list item that is not one is refused like a direct
  // parameter that is not.
  for (const Value& t : texts) {
    if (!t.is_text()) {
      Fail(1131, not_text);
      return std::nullopt;
    }
  }
  if (texts.empty()) return MakeDescriptorForArray({});

  auto flag = [this](const char* key) {
    const Value* v = argument(key);
    return v && v->truth();
  };
  SplitOptions o;
  const Value* separator = argument("splittingString");
  if (separator && separator->is_text()) o.separator = separator->text();
  o.by_character = flag("byCharacter");
  o.case_matters = flag("caseMatters");
  o.ignore_diacriticals = flag("ignoreDiacriticals");
  o.only_first = flag("onlyFirst");
  o.only_last = flag("onlyLast");
  if (o.only_first && o.by_character) {
    Fail(1132, "The 'only first' option can't be used with the 'by character' option.");
    return std::nullopt;
  }
  if (o.only_last && o.by_character) {
    Fail(1132, "The 'only last' option can't be used with the 'by character' option.");
    return std::nullopt;
  }
  if (o.only_last && o.only_first) {
    Fail(1132, "The 'only last' option can't be used with the 'only first' option.");
    return std::nullopt;
  }

  SuspendExecution();
  QueueWork([this, texts = std::move(texts), single, o = std::move(o)] {
    if (single) return ResumeExecutionWithResult(SplitOne(texts.front().text(), o));
    Descriptor out = Descriptor::List();
    out.mutable_items().reserve(texts.size());
    for (const Value& t : texts) out.Append(SplitOne(t.text(), o));
    ResumeExecutionWithResult(std::move(out));
  });
  return std::nullopt;
}

}  // namespace tovrin
