/*
 * Searches texts with an ICU regular expression, or replaces the matches, and answers from queued
 * work. The command checks pattern and capture number first, copies what the work needs, and then
 * takes one of two paths. With a replacement, a walk over the input hands each text to the
 * replacer; otherwise the input is unpacked to a list and each text is searched on its own. A
 * search may cut the text into line pieces, whose results are gathered separately and joined in
 * text order. The compiled pattern is shared by all texts of one call, and the first error ends
 * the whole command.
 */
#include <memory>
#include <string>
#include <utility>

#include "commands/text/icu_regex.h"
#include "commands/text/text_walk.h"
#include "scripting/dictionary.h"
#include "scripting/pack.h"

namespace tovrin {
namespace {

// The argument keys, as the row declares them and the code reads them.
constexpr char kArgStringToSearch[] = "stringToSearch";
constexpr char kArgReplacementPattern[] = "replacementPattern";
constexpr char kArgRegExOptions[] = "regExOptions";
constexpr char kArgCaptureNumber[] = "captureNumber";
constexpr char kArgInvertFlag[] = "invertFlag";

// Used in search mode for an input of the wrong kind, and in both modes when the input is absent.
constexpr ErrorSpec kErrNotTextOrList{
    1011,
    "The in parameter is neither a string nor a list of strings, or a file or files that can't be "
    "read.",
    "in is not given, or is neither a text, a list nor a file"};
constexpr ErrorSpec kErrItemNotText{
    1012,
    "The in parameter list contains an item that is neither a string nor a list of strings, or a "
    "file that can't be read.",
    "an item of in is not a text"};
constexpr ErrorSpec kErrCaptureBelow{1013, "The capture number must be -1 or more.",
                                     "the capture number is less than -1"};
constexpr ErrorSpec kErrEmptyPattern{1014, "Direct parameter cannot be an empty string.",
                                     "the pattern is empty"};
constexpr ErrorSpec kErrUnreadable{1015, "{reason}",
                                   "with a replacement, a file given for its text cannot be read"};
// The reason is either the compiler's or replacer's message, or the description of a failed
// matcher status.
constexpr ErrorSpec kErrRegex{1018, "{reason}",
                              "the pattern does not compile, or matching or replacing fails"};
constexpr ErrorSpec kErrNoSuchCapture{1019, "No such capture number",
                                      "the capture number is beyond the pattern's groups"};
constexpr ErrorSpec kErrTooLong{1020, "The replaced text would be longer than {limit} characters.",
                                "the replaced text would be longer than the limit"};

// Option letters, each looked for anywhere in the text, case-sensitively. Without an
// option text, multi-line matching alone.
uint32_t FlagsFromOptions(const Value* options) {
  // An absent option text and an empty one differ: the first gives multi-line matching, the second
  // gives no flags at all.
  if (!options || !options->is_text()) return UREGEX_MULTILINE;
  const std::u16string& o = options->text();
  // Order and repetition do not matter and other letters are ignored: "i" gives case-insensitive
  // matching without multi-line, "mi" and "im" give both.
  auto has = [&](char16_t c) { return o.find(c) != std::u16string::npos; };
  uint32_t flags = 0;
  if (has(u'i')) flags |= UREGEX_CASE_INSENSITIVE;
  if (has(u'x')) flags |= UREGEX_COMMENTS;
  if (has(u's')) flags |= UREGEX_DOTALL;
  if (has(u'm')) flags |= UREGEX_MULTILINE;
  if (has(u'w')) flags |= UREGEX_UWORD;
  return flags;
}

Value Piece(const std::u16string& text, int64_t from, int64_t to) {
  // Covers a group that took no part (negative start) and empty ranges, and keeps the unsigned
  // length below from wrapping. In "banana", 1 to 3 gives "an" and 1 to 1 gives an empty text.
  if (from < 0 || to <= from) return Value::Text(u"");
  return Value::Text(text.substr(size_t(from), size_t(to - from)));
}

// What one piece of a text gives: the match ranges (invert mode) or the result items.
struct PieceResult {
  // Start and end offsets in the whole text, end exclusive, so ranges of different pieces can be
  // joined without conversion.
  std::vector<std::pair<int64_t, int64_t>> ranges;
  List items;
  Status error;
};

// Searches text[begin, end); positions are those of the whole text. An empty match at the
// very end of a piece that is not the last belongs to the next piece.
void SearchPiece(const std::u16string& text, size_t begin, size_t end, bool last,
                 const icu::RegexPattern& pattern, int64_t capture, bool invert, PieceResult* out) {
  UErrorCode status = U_ZERO_ERROR;
  // This constructor aliases the characters instead of copying them, so the text must outlive the
  // matcher. The matcher refers to this object too, which is why it is declared first and
  // destroyed last.
  icu::UnicodeString input(false, text.data() + begin, int32_t(end - begin));
  std::unique_ptr<icu::RegexMatcher> m(pattern.matcher(input, status));
  // A match that exceeds the limit leaves a failure in status, which ends the loop and is reported
  // after it.
  if (U_SUCCESS(status)) m->setTimeLimit(kRegexTimeLimit, status);
  StopWhenCancelled(*m, status);
  // The matcher counts from the start of its piece; adding base turns its positions into positions
  // of the whole text.
  const int64_t base = int64_t(begin), limit = int64_t(end - begin);
  const int32_t groups = U_SUCCESS(status) ? m->groupCount() : 0;
  auto piece = [&](int32_t g) {
    int64_t s = m->start64(g, status), e = m->end64(g, status);
    // ICU gives -1 as the start of a group that took no part in the match. It must be caught
    // before base is added, or in a later piece it would look like a real position.
    return s < 0 ? Value::Text(u"") : Piece(text, base + s, base + e);
  };
  while (U_SUCCESS(status) && m->find(status)) {
    int64_t s = m->start64(status);
    // With pieces [0, 2) and [2, 3), an empty match at 2 would be found at the end of the first
    // and again at the start of the second. Dropping the first keeps it from counting twice.
    if (!last && s == limit) break;
    if (invert) {
      out->ranges.emplace_back(base + s, base + m->end64(status));
    } else if (capture == -1) {
      List all;
      all.reserve(size_t(groups) + 1);
      // Group 0 is the whole match, so a pattern with two groups gives three texts for each match.
      for (int32_t g = 0; g <= groups; ++g) all.push_back(piece(g));
      out->items.push_back(Value::ListOf(std::move(all)));
    } else if (capture > groups) {
      // Tested only once something matches, so a text without matches answers an empty list even
      // for a group the pattern lacks.
      out->error = Error(kErrNoSuchCapture);
      return;
    } else {
      // The command has refused numbers below -1 and the branches above took -1 and those beyond
      // the groups, so the value fits the cast.
      out->items.push_back(piece(int32_t(capture)));
    }
  }
  // Items gathered before the failure may remain in the result; the caller looks at the error
  // first and discards them.
  if (U_FAILURE(status)) out->error = Error(kErrRegex, RegexErrorDescription(status, nullptr));
}

// searchTheText: the list of results for one text, or nothing with *error set.
std::optional<Value> SearchTheText(const std::u16string& text, const icu::RegexPattern& pattern,
                                   bool line_local, int64_t capture, bool invert, Status* error) {
  // A pattern that is not line-local is run over the text as one piece, since its matches could
  // cross a cut.
  std::vector<std::pair<size_t, size_t>> pieces =
      line_local ? LinePieces(text) : std::vector<std::pair<size_t, size_t>>{{0, text.size()}};
  // Sized up front with one slot per piece: each call writes its own slot, and the vector never
  // grows while pieces run.
  std::vector<PieceResult> results(pieces.size());
  RunPieces(pieces.size(), [&](size_t k) {
    SearchPiece(text, pieces[k].first, pieces[k].second, k + 1 == pieces.size(), pattern, capture,
                invert, &results[k]);
  });
  // Must come before the results are read, so that a search cut short is neither answered as
  // complete nor reported as a regular expression error.
  if (CancelRequested()) throw WorkCancelled();  // the matchers stopped early
  // The first piece's error is the one a single pass would have met first.
  for (PieceResult& r : results) {
    if (!r.error.ok()) {
      *error = std::move(r.error);
      return std::nullopt;
    }
  }
  List out;
  if (invert) {
    // Carried across pieces, because the text between two matches may span a cut. For "banana" and
    // the pattern "a" the ranges are 1-2, 3-4 and 5-6, giving "b", "n", "n" and, after the last
    // match, an empty text.
    int64_t previous_end = 0;
    bool any = false;
    for (const PieceResult& r : results) {
      for (const auto& [start, end] : r.ranges) {
        out.push_back(Piece(text, previous_end, start));
        previous_end = end;
        any = true;
      }
    }
    // Something is added even without a match, so the list is never empty: the whole text is then
    // its only item.
    out.push_back(any ? Piece(text, previous_end, int64_t(text.size())) : Value::Text(text));
    return Value::ListOf(std::move(out));
  }
  // With one piece its list is already the answer and is moved out as it is.
  if (results.size() == 1) return Value::ListOf(std::move(results[0].items));
  size_t total = 0;
  for (const PieceResult& r : results) total += r.items.size();
  out.reserve(total);
  // Joining in piece order keeps the matches in the order they have in the text.
  for (PieceResult& r : results)
    for (Value& v : r.items) out.push_back(std::move(v));
  return Value::ListOf(std::move(out));
}

// Regular-expression search and replace (ICU syntax) in a text, a list of texts or the
// text of files: answers matches, one capture group, all groups, the pieces between
// matches, or (given a replacement template) the text with every match replaced.
class FindIt : public Command {
 public:
  std::optional<Descriptor> PerformDefaultImplementation() override;
};

}  // namespace

std::optional<Descriptor> FindIt::PerformDefaultImplementation() {
  SuspendExecution();
  const Value* pattern = direct_parameter();
  // Checked before the other arguments, so an empty pattern is the error reported even when the
  // capture number is also wrong.
  if (!pattern || !pattern->is_text() || pattern->text().empty()) {
    Fail(kErrEmptyPattern);
    return std::nullopt;
  }
  int64_t capture = 0;
  // A value that is not an integer is ignored, not refused, and leaves the whole match selected.
  if (const Value* c = argument(kArgCaptureNumber); c && c->is_integer()) capture = c->integer().value;
  if (capture < -1) {
    Fail(kErrCaptureBelow);
    return std::nullopt;
  }
  uint32_t flags = FlagsFromOptions(argument(kArgRegExOptions));
  const Value* invert_arg = argument(kArgInvertFlag);
  bool invert = invert_arg && invert_arg->is_number() && invert_arg->truth();
  // The optional tells an absent replacement from an empty one. An empty one still selects
  // replacing and deletes the matches: "a" in "banana" leaves "bnn". A value that is not a text
  // counts as absent.
  std::optional<std::u16string> replacement;
  if (const Value* r = argument(kArgReplacementPattern); r && r->is_text()) replacement = r->text();
  std::optional<Value> in;
  if (const Value* s = argument(kArgStringToSearch)) in = *s;

  // Everything is captured by value, so the work does not depend on the argument pointers used
  // above.
  QueueWork([this, source = pattern->text(), flags, capture, invert,
             replacement = std::move(replacement), in = std::move(in)] {
    // Reported only here, after the pattern and capture checks, so errors 1014 and 1013 take
    // precedence over a missing input.
    if (!in) {
      Fail(kErrNotTextOrList);
      return;
    }
    // The pattern is compiled when the first text needs it, so inputs with no text in
    // them answer without it.
    std::unique_ptr<icu::RegexPattern> compiled;
    const bool line_local = LineLocalPattern(source, flags);
    Status error;
    // Compiles on the first call and hands back the same pattern afterwards. On failure it sets
    // error and returns null; both callers stop then, so a bad pattern is not compiled again for
    // the next text.
    auto compile = [&]() -> const icu::RegexPattern* {
      if (!compiled) {
        std::u16string why;
        compiled = CompileRegex(source, flags, &why);
        if (!compiled) error = Error(kErrRegex, why);
      }
      return compiled.get();
    };

    if (replacement) {
      // Returning nullopt from the callback reports failure to the walk. The capture number and
      // invert flag play no part on this path.
      auto result = WalkTexts(*this, *in, kErrUnreadable, [&](std::u16string&& text) -> std::optional<Value> {
        // Sets the error for the walk to end with; the reply is resumed once, below.
        auto set_error = [this](const Status& s) {
          SetScriptErrorNumber(s.number);
          SetScriptErrorString(s.message);
        };
        const icu::RegexPattern* p = compile();
        if (!p) {
          set_error(error);
          return std::nullopt;
        }
        std::u16string why;
        bool too_long = false;
        auto replaced = RegexReplaceAll(*p, text, *replacement, &why, line_local,
                                        kMaxReplacedLength, &too_long);
        // Tested before the missing result below, so that passing the limit is reported as 1020
        // and not as a regular expression error.
        if (too_long) {
          set_error(Error(kErrTooLong, kMaxReplacedLength));
          return std::nullopt;
        }
        if (!replaced) {
          set_error(Error(kErrRegex, why));
          return std::nullopt;
        }
        return Value::Text(std::move(*replaced));
      });
      if (!result) {
        ResumeWithErrorAlreadySet();
        return;
      }
      ResumeWithValue(std::move(*result));
      return;
    }

    std::optional<Value> unpacked = UnpackTextOrListOrFile(*in);
    if (!unpacked) {
      ResumeWithErrorAlreadySet();  // the driver's 1012 with the reading error
      return;
    }
    // Remembered before the value is moved, because the shape of the reply depends on it.
    bool single = unpacked->is_text();
    if (!single && !unpacked->is_list()) {
      Fail(kErrNotTextOrList);
      return;
    }
    // One text is moved into the list, not copied (a braced list would copy it).
    List items;
    if (single)
      items.push_back(std::move(*unpacked));
    else
      items = std::move(unpacked->list());
    List results;
    results.reserve(items.size());
    // The first failing item ends the command and drops earlier results. An empty list never
    // reaches compile(), so it answers an empty list even for a malformed pattern.
    for (const Value& item : items) {
      // Nested lists are refused here too: a search goes only one level deep.
      if (!item.is_text()) {
        Fail(kErrItemNotText);
        return;
      }
      const icu::RegexPattern* p = compile();
      if (!p) {
        Fail(error);
        return;
      }
      auto r = SearchTheText(item.text(), *p, line_local, capture, invert, &error);
      if (!r) {
        Fail(error);
        return;
      }
      results.push_back(std::move(*r));
    }
    // One text answers its own list of matches, a list answers one such list per item: "b+" gives
    // {"bbb"} for "abbbc" but {{"bbb"}} for a list holding it. front() exists because a single
    // text has put exactly one result in.
    ResumeWithValue(single ? std::move(results.front()) : Value::ListOf(std::move(results)));
  });
  return std::nullopt;
}

namespace {

// The defaults described in this row are the ones set in the code above: multi-line in
// FlagsFromOptions, capture 0, and invert off. A change to one needs the same change to the other.
const DictionaryRows kRows([](Dictionary& d) {
  d.AddCommand({
      .class_name = "TVRFindIt",
      .term = "find text",
      .event_class = event::kTovrinSuite,
      .event_id = FourCCOf("aFnd"),
      .has_direct = true,
      .direct = {.type = ArgType::kText, .optional = true,
                 .help = "the regular expression (ICU syntax); missing or empty is error 1014"},
      .args =
          {
              {.key = kArgStringToSearch, .term = "in", .code = FourCCOf("aIn "),
               .type = ArgType::kAnything,
               .help = "a text, a list of texts (nested lists in replace mode), a file or a "
                       "list of files (read as UTF-8, else Mac OS Roman; never changed). "
                       "Missing is error 1011"},
              {.key = kArgReplacementPattern, .term = "replacing with", .code = FourCCOf("aRpw"),
               .type = ArgType::kText,
               .help = "replace mode: every match is replaced by this template ($n inserts "
                       "group n, $0 the whole match, \\ takes the next character literally); "
                       "even an empty text selects replace mode, and the answer has the "
                       "shape of 'in'. Values in 'in' that are not text come back unchanged"},
              {.key = kArgRegExOptions, .term = "regex flags", .code = FourCCOf("aFlg"),
               .type = ArgType::kText,
               .help = "letters, case-sensitive: i case-insensitive, x comments, s dot "
                       "matches line ends, m multi-line ^ and $, w Unicode word boundaries. "
                       "Given, exactly the letters found are set (no m: no multi-line)",
               .default_text = "multi-line alone"},
              {.key = kArgCaptureNumber, .term = "capture group", .code = FourCCOf("aCap"),
               .type = ArgType::kInteger,
               .help = "search mode: 0 the whole match, k group k (a group above the "
                       "pattern's count is error 1019 when anything matches), -1 a list of "
                       "the whole match and every group; below -1 is error 1013",
               .default_text = "0"},
              {.key = kArgInvertFlag, .term = "between matches", .code = FourCCOf("aInv"),
               .type = ArgType::kBoolean,
               .help = "search mode: answer the pieces before, between and after the "
                       "matches (one more than there are matches)",
               .default_text = "false"},
          },
      .result = "search mode: a list of matches (for a list, one such list per item); "
                "replace mode: the text(s) with every match replaced",
      .help = "Finds a regular expression (ICU syntax) in a text, a list of texts or the "
              "text of files, and answers the matches, one capture group, all groups (a "
              "group that took no part gives an empty text) or the pieces between matches; "
              "with 'replacing with', the text with every match replaced. A pattern that "
              "does not compile, a malformed replacement template and a match that runs "
              "away (minutes of backtracking) are error 1018 with the engine's description. "
              "Search mode: an unreadable file is error 1012, an 'in' that is not text or a "
              "list is 1011, a list item that is not text 1012; replace mode: an unreadable "
              "file is 1015, and a replaced text that would pass 268435456 UTF-16 units is "
              "1020.",
      .make = MakeCommand<FindIt>,
      .family = "Text",
      .examples =
          {
              {"find-text 'b+' --in abbbc", "{\"bbb\"}\n"},
              {"find-text a --in banana --replacing-with o", "\"bonono\"\n", "replace mode"},
          },
      .errors = {kErrNotTextOrList, kErrItemNotText, errors::kCouldNotRead, kErrCaptureBelow,
                 kErrEmptyPattern, kErrUnreadable, kErrRegex, kErrNoSuchCapture, kErrTooLong},
  });
});

}  // namespace
}  // namespace tovrin
