// TVRSplitString: splits a text, or each text of a list, at a separator or at any of a
// set of characters, optionally only at the first or the last occurrence.
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf16.h>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include <algorithm>
#include <bitset>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "scripting/dictionary.h"
#include "scripting/pack.h"
#include "unicode/folded_search.h"

namespace tovrin {
namespace {

// The argument keys, as the row declares them and the code reads them.
constexpr char kArgSplittingString[] = "splittingString";
constexpr char kArgByCharacter[] = "byCharacter";
constexpr char kArgCaseMatters[] = "caseMatters";
constexpr char kArgIgnoreDiacriticals[] = "ignoreDiacriticals";
constexpr char kArgOnlyFirst[] = "onlyFirst";
constexpr char kArgOnlyLast[] = "onlyLast";

constexpr ErrorSpec kErrNotText{1131, "Direct parameter is neither a string nor a list of strings.",
                                "the direct parameter is not a text or a list of texts"};
constexpr ErrorSpec kErrFirstAndCharacter{1132, "The 'only first' option can't be used with the 'by character' option.",
                                          "only first is set with by character"};
constexpr ErrorSpec kErrLastAndCharacter{1132, "The 'only last' option can't be used with the 'by character' option.",
                                         "only last is set with by character"};
constexpr ErrorSpec kErrLastAndFirst{1132, "The 'only last' option can't be used with the 'only first' option.",
                                     "both only first and only last are set"};
constexpr ErrorSpec kErrTooManyPieces{1133, "The split would give more than {limit} pieces.",
                                      "the split would give more pieces than the limit"};

struct SplitOptions {
  std::u16string separator;
  bool by_character = false;
  bool case_matters = false;
  bool ignore_diacriticals = false;
  bool only_first = false;
  bool only_last = false;
};

// text.find(separator, from), with the scan for the separator's first unit done 8 units
// at a time: the split of a large text at line breaks is mostly this scan.
size_t FindFrom(std::u16string_view text, std::u16string_view separator, size_t from) {
  if (separator.empty() || separator.size() > text.size()) return std::u16string_view::npos;
  const char16_t first = separator[0];
  const size_t last_start = text.size() - separator.size();
  const char16_t* data = text.data();
  size_t i = from;
  while (i <= last_start) {
#ifdef __SSE2__
    const __m128i want = _mm_set1_epi16(short(first));
    while (i + 8 <= last_start + 1) {
      __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
      int mask = _mm_movemask_epi8(_mm_cmpeq_epi16(block, want));
      if (mask) {
        i += size_t(__builtin_ctz(unsigned(mask))) / 2;
        break;
      }
      i += 8;
    }
#endif
    while (i <= last_start && data[i] != first) ++i;
    if (i > last_start) break;
    if (text.compare(i, separator.size(), separator) == 0) return i;
    ++i;
  }
  return std::u16string_view::npos;
}

// A command answers at most this many pieces in all (some 1.5 GB of pieces in memory, and
// more than a reply can carry); a split that would make more fails with error 1133.
constexpr size_t kMaxPieces = size_t(1) << 24;

// A text to split: its units, and the 'utxt' atom that holds them when there is one
// (the pieces then share its data rather than copying it).
struct SplitSource {
  std::u16string_view text;
  const Descriptor* atom = nullptr;
};

// Collects the pieces of one text, counting them against the command's limit.
class Pieces {
 public:
  Pieces(SplitSource source, size_t* total) : text_(source.text), atom_(source.atom), total_(total) {}
  // The piece [begin, end) of the text; false once the limit is reached.
  bool Cut(size_t begin, size_t end) {
    if (++*total_ > kMaxPieces) return false;
    if (atom_)
      list_.Append(atom_->Slice(begin * sizeof(char16_t), (end - begin) * sizeof(char16_t)));
    else
      list_.Append(arena_.Text(text_.substr(begin, end - begin)));
    return true;
  }
  // The rest of the text from begin is the last piece; nothing past the limit.
  std::optional<Descriptor> Finish(size_t begin) {
    if (!Cut(begin, text_.size())) return std::nullopt;
    return std::move(list_);
  }

 private:
  std::u16string_view text_;
  const Descriptor* atom_;
  size_t* total_;
  Descriptor list_ = Descriptor::List();
  Descriptor::Arena arena_;
};

// Rule 2: a cut at every character of the set (exact code points, no options).
std::optional<Descriptor> SplitByCharacter(SplitSource source, std::u16string_view set,
                                           size_t* total) {
  const std::u16string_view text = source.text;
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
  Pieces pieces(source, total);
  size_t start = 0;
  for (size_t i = 0; i < text.size();) {
    size_t at = i;
    UChar32 c;
    U16_NEXT(text.data(), i, text.size(), c);
    if (c < 128 ? ascii.test(size_t(c)) : (!others.empty() && others.count(c))) {
      if (!pieces.Cut(start, at)) return std::nullopt;
      start = i;
    }
  }
  return pieces.Finish(start);
}

// Rule 3: a cut at every exact occurrence of the separator.
std::optional<Descriptor> SplitExact(SplitSource source, std::u16string_view separator,
                                     size_t* total) {
  const std::u16string_view text = source.text;
  Pieces pieces(source, total);
  size_t start = 0;
  for (size_t at; (at = FindFrom(text, separator, start)) != std::u16string_view::npos;) {
    if (!pieces.Cut(start, at)) return std::nullopt;
    start = at + separator.size();
  }
  return pieces.Finish(start);
}

// A separator of ASCII characters that no other character folds or decomposes into
// (no letters, and neither ';' nor '`', which U+037E and U+1FEF decompose to). With marks
// counting, its folded occurrences are exactly its exact ones not followed by what folds
// to a combining mark, so the text need not be folded: a character outside ASCII that
// folds to such a character (U+2260 to '=') has a combining mark right after it. This is
// the common case of lines and fields.
bool ExactSearchFolds(std::u16string_view separator) {
  if (separator.empty()) return false;
  for (char16_t c : separator) {
    if (c >= 0x80 || c == u';' || c == u'`') return false;
    if ((c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z')) return false;
  }
  return true;
}

// Whether the character at i begins, once folded as the folded search folds it
// (canonical decomposition, then case folding and decomposition again), with a combining
// mark: a match may not end right before one. Only characters from U+0300 up can.
bool FoldedMarkAt(std::u16string_view text, size_t i, bool case_insensitive) {
  if (i >= text.size() || text[i] < 0x300) return false;
  UChar32 c;
  U16_GET(text.data(), 0, i, text.size(), c);
  return FoldsToCombiningMark(c, case_insensitive);
}

// The occurrences a folded search (marks counting) would find, for a separator that
// ExactSearchFolds accepts, handed to found() in order until it returns false. With
// only_last, the last one alone.
template <typename Found>
void FindFoldedAsExact(std::u16string_view text, std::u16string_view separator,
                       bool case_insensitive, bool only_last, Found&& found) {
  auto mark_at = [&](size_t i) { return FoldedMarkAt(text, i, case_insensitive); };
  if (only_last) {
    if (text.size() < separator.size()) return;
    for (size_t pos = text.size() - separator.size();;) {
      size_t p = text.rfind(separator, pos);
      if (p == std::u16string_view::npos) return;
      if (!mark_at(p + separator.size())) {
        found(TextRange{p, separator.size()});
        return;
      }
      if (p == 0) return;
      pos = p - 1;
    }
  }
  for (size_t from = 0; (from = FindFrom(text, separator, from)) != std::u16string_view::npos;) {
    if (mark_at(from + separator.size())) {
      ++from;
      continue;
    }
    if (!found(TextRange{from, separator.size()})) return;
    from += separator.size();
  }
}

std::optional<Descriptor> SplitOne(SplitSource source, const SplitOptions& o,
                                   size_t* total) {
  const std::u16string_view text = source.text;
  FoldOptions fold{.case_insensitive = !o.case_matters,
                   .diacritic_insensitive = o.ignore_diacriticals};
  bool exact_folds = !o.ignore_diacriticals && ExactSearchFolds(o.separator);
  if (o.by_character && !o.only_first && !o.only_last)
    return SplitByCharacter(source, o.separator, total);
  if (o.case_matters && !o.ignore_diacriticals && !o.only_first && !o.only_last)
    return SplitExact(source, o.separator, total);

  Pieces pieces(source, total);
  size_t start = 0;
  bool within_limit = true;
  auto cut = [&](TextRange r) {
    within_limit = pieces.Cut(start, r.location);
    start = r.end();
    return within_limit && !o.only_first && !o.only_last;
  };
  if (o.separator.empty()) {
    // never found: the whole text is the one piece
  } else if (exact_folds) {
    FindFoldedAsExact(text, o.separator, !o.case_matters, o.only_last, cut);
  } else {
    FoldedText hay(text, fold);
    if (o.only_last) {
      if (auto r = hay.FindLast(o.separator)) cut(*r);
    } else {
      // One occurrence at a time, so that the pieces' limit is met before the occurrences
      // of a huge text are all held at once.
      for (auto r = hay.FindFirst(o.separator); r && cut(*r); r = hay.FindFirst(o.separator, start)) {
      }
    }
  }
  if (!within_limit) return std::nullopt;
  return pieces.Finish(start);
}

// Splits a text, or each text of a list, at a separator (or any of a set of characters).
class SplitString : public Command {
 public:
  std::optional<Descriptor> PerformDefaultImplementation() override;
};

}  // namespace

std::optional<Descriptor> SplitString::PerformDefaultImplementation() {
  const Value* direct = direct_parameter();
  // The texts are read in place from the direct parameter's descriptor, which lives as
  // long as the command: splitting a large text makes no copy of it, and the pieces of a
  // 'utxt' text share its data. Text forms other than 'utxt' are decoded into `owned` (a
  // deque, so views into it stay valid) and their pieces copied.
  auto owned = std::make_shared<std::deque<std::u16string>>();
  std::vector<SplitSource> texts;
  auto take = [&](const Descriptor& d) {
    if (d.type() == code::kUtxt && d.data().size() % 2 == 0) {
      texts.push_back({std::u16string_view(reinterpret_cast<const char16_t*>(d.data().data()),
                                           d.data().size() / 2),
                       &d});
      return true;
    }
    if (!IsTextType(d.type())) return false;
    texts.push_back({owned->emplace_back(DescriptorTextValue(d))});
    return true;
  };
  const Descriptor* d = direct && direct->is_descriptor() ? &direct->descriptor() : nullptr;
  bool single = d && !d->is_list();
  bool ok = d != nullptr;
  if (d && d->is_list()) {
    texts.reserve(d->count());
    // Only texts can be split: a list item that is not one is refused like a direct
    // parameter that is not.
    for (const Descriptor& item : d->items()) ok = ok && take(item);
  } else if (d) {
    ok = take(*d);
  }
  if (!ok) {
    Fail(kErrNotText);
    return std::nullopt;
  }
  if (texts.empty()) return MakeDescriptorForArray({});

  auto flag = [this](const char* key) {
    const Value* v = argument(key);
    return v && v->truth();
  };
  SplitOptions o;
  const Value* separator = argument(kArgSplittingString);
  if (separator && separator->is_text()) o.separator = separator->text();
  o.by_character = flag(kArgByCharacter);
  o.case_matters = flag(kArgCaseMatters);
  o.ignore_diacriticals = flag(kArgIgnoreDiacriticals);
  o.only_first = flag(kArgOnlyFirst);
  o.only_last = flag(kArgOnlyLast);
  if (o.only_first && o.by_character) {
    Fail(kErrFirstAndCharacter);
    return std::nullopt;
  }
  if (o.only_last && o.by_character) {
    Fail(kErrLastAndCharacter);
    return std::nullopt;
  }
  if (o.only_last && o.only_first) {
    Fail(kErrLastAndFirst);
    return std::nullopt;
  }

  SuspendExecution();
  QueueWork([this, owned, texts = std::move(texts), single, o = std::move(o)] {
    size_t total = 0;
    Descriptor out = Descriptor::List();
    out.mutable_items().reserve(texts.size());
    for (const SplitSource& t : texts) {
      auto pieces = SplitOne(t, o, &total);
      if (!pieces)
        return Fail(kErrTooManyPieces, kMaxPieces);
      if (single) return ResumeExecutionWithResult(std::move(*pieces));
      out.Append(std::move(*pieces));
    }
    ResumeExecutionWithResult(std::move(out));
  });
  return std::nullopt;
}

namespace {

const DictionaryRows kRows([](Dictionary& d) {
  d.AddCommand({
      .class_name = "TVRSplitString",
      .term = "split string",
      .event_class = event::kTovrinSuite,
      .event_id = FourCCOf("bSpl"),
      .has_direct = true,
      .direct = {.type = ArgType::kAnything, .optional = false,
                 .help = "a text, or a list of texts, to split"},
      .args =
          {
              {.key = kArgSplittingString, .term = "splitting at", .code = FourCCOf("bSat"),
               .type = ArgType::kText, .optional = false,
               .help = "the separator; with 'by character', the set of separator characters. "
                       "An empty separator is never found (the text comes back as one piece)"},
              {.key = kArgByCharacter, .term = "by character", .code = FourCCOf("bByc"),
               .type = ArgType::kBoolean,
               .help = "cut at every character of the separator text, compared exactly "
                       "(the case and diacritical options do not apply)",
               .default_text = "false"},
              {.key = kArgCaseMatters, .term = "case matters", .code = FourCCOf("bCas"),
               .type = ArgType::kBoolean,
               .help = "compare case-sensitively; by default letters match after Unicode "
                       "case folding (‹ß› matches ‹ss›)",
               .default_text = "false"},
              {.key = kArgIgnoreDiacriticals, .term = "ignoring diacriticals",
               .code = FourCCOf("bDia"), .type = ArgType::kBoolean,
               .help = "compare ignoring the combining marks of the canonical decomposition",
               .default_text = "false"},
              {.key = kArgOnlyFirst, .term = "only first", .code = FourCCOf("bFst"),
               .type = ArgType::kBoolean, .help = "split only at the first occurrence",
               .default_text = "false"},
              {.key = kArgOnlyLast, .term = "only last", .code = FourCCOf("bLst"),
               .type = ArgType::kBoolean, .help = "split only at the last occurrence",
               .default_text = "false"},
          },
      .result = "list of texts; for a list of texts, a list of such lists",
      .help = "Splits a text, or each text of a list, at every occurrence of a separator "
              "(or only the first or the last), or at any of a set of characters. Pieces "
              "before a leading and after a trailing separator are empty texts, and so are "
              "pieces between consecutive separators. Comparison is case-insensitive unless "
              "'case matters' (with 'case matters' and without 'ignoring diacriticals' the "
              "cut is at exact occurrences; otherwise canonically equivalent texts match). A direct "
              "parameter or list item that is not a text is error 1131; 'only first' or "
              "'only last' with 'by character', or both together, is error 1132. A split that "
              "would answer more than 16777216 pieces in all is error 1133. An empty list "
              "answers an empty list.",
      .make = MakeCommand<SplitString>,
      .family = "Text",
      .examples =
          {
              {"split-string 'a,b,c' --splitting-at , --lines", "a\nb\nc\n"},
          },
      .errors = {kErrNotText, kErrFirstAndCharacter, kErrLastAndCharacter, kErrLastAndFirst,
                 kErrTooManyPieces},
  });
});

}  // namespace
}  // namespace tovrin
