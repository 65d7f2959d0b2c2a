/*
 * Compiles ICU regular expressions, words their errors and replaces matches in texts, if wanted
 * piece by piece. A replacement takes two passes: the first finds the matches and expands the
 * template for each piece, the second writes the pieces into a result whose size is known by then.
 * Pieces are cut after line feeds, which gives the same result as a single pass only for patterns
 * that LineLocalPattern accepts; RegexReplaceAll does not check this itself. The matchers of the
 * first pass stop when the current request is cancelled. FixedRegex compiles its pattern on first
 * use and answers the unchanged text when a replacement fails.
 */
#include "commands/text/icu_regex.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <thread>

#include "scripting/hardware_threads.h"
#include "scripting/request_context.h"
#include "scripting/text.h"

namespace tovrin {
namespace {

// ICU calls this between match attempts of a find; a false return ends the search with
// U_REGEX_STOPPED_BY_CALLER. The context pointer is the WorkOrigin that StopWhenCancelled
// registered.
UBool U_CALLCONV KeepFinding(const void* origin, int64_t) {
  return !static_cast<const WorkOrigin*>(origin)->cancelled();
}
// Covers the time inside a single match attempt, where a heavily backtracking pattern can stay
// long without reaching KeepFinding.
UBool U_CALLCONV KeepMatching(const void* origin, int32_t) {
  return !static_cast<const WorkOrigin*>(origin)->cancelled();
}

// A null return means that there is no wording for the code; RegexErrorDescription then shows
// ICU's own name for it.
const char* Phrase(UErrorCode status) {
  switch (status) {
    case U_REGEX_INTERNAL_ERROR: return "an internal error of the regular-expression engine";
    case U_REGEX_RULE_SYNTAX: return "syntax error";
    case U_REGEX_INVALID_STATE: return "the matcher is in an invalid state";
    case U_REGEX_BAD_ESCAPE_SEQUENCE: return "unrecognized backslash escape sequence";
    case U_REGEX_PROPERTY_SYNTAX: return "incorrect Unicode property";
    case U_REGEX_UNIMPLEMENTED: return "use of a regular-expression feature that is not implemented";
    case U_REGEX_MISMATCHED_PAREN: return "mismatched parentheses";
    case U_REGEX_NUMBER_TOO_BIG: return "decimal number is too large";
    case U_REGEX_BAD_INTERVAL: return "error in a {min,max} interval";
    case U_REGEX_MAX_LT_MIN: return "in {min,max}, max is less than min";
    case U_REGEX_INVALID_BACK_REF: return "back-reference to a capture group that does not exist";
    case U_REGEX_INVALID_FLAG: return "invalid value for the match-mode flags";
    case U_REGEX_LOOK_BEHIND_LIMIT: return "a look-behind pattern must have a bounded maximum length";
    case U_REGEX_SET_CONTAINS_STRING: return "a set in a regular expression cannot contain strings";
    case U_REGEX_MISSING_CLOSE_BRACKET: return "missing closing bracket of a set expression";
    case U_REGEX_INVALID_RANGE: return "in a character range [x-y], x is greater than y";
    case U_REGEX_STACK_OVERFLOW: return "the match needed more memory than the engine allows";
    case U_REGEX_TIME_OUT: return "the match took too long and was stopped";
    case U_REGEX_STOPPED_BY_CALLER: return "the match was stopped";
    case U_REGEX_PATTERN_TOO_BIG: return "the pattern is too big";
    case U_REGEX_INVALID_CAPTURE_GROUP_NAME: return "invalid capture group name";
    case U_REGEX_OCTAL_TOO_BIG: return "octal character constants must be 0377 or less";
    case U_INDEX_OUTOFBOUNDS_ERROR:
      return "the replacement template refers to a capture group that does not exist";
    case U_ILLEGAL_ARGUMENT_ERROR: return "an argument is not valid";
    case U_MEMORY_ALLOCATION_ERROR: return "out of memory";
    default: return nullptr;
  }
}

}  // namespace

std::u16string RegexErrorDescription(UErrorCode status, const UParseError* where) {
  std::string msg = "Invalid regular expression: ";
  const char* phrase = Phrase(status);
  msg += phrase ? phrase : u_errorName(status);
  if (where && where->offset >= 0) {
    msg += ", at offset " + std::to_string(where->offset);
    if (where->line > 1) msg += " of line " + std::to_string(where->line);
    msg += " of the pattern";
  }
  msg += " (";
  msg += u_errorName(status);
  msg += ").";
  return FromUtf8(msg);
}

std::unique_ptr<icu::RegexPattern> CompileRegex(std::u16string_view pattern, uint32_t flags,
                                                std::u16string* error) {
  // The offset of -1 set next means "no position known"; a zero would be reported as offset 0 when
  // ICU fails without naming a place.
  UParseError where{};
  where.offset = -1;
  UErrorCode status = U_ZERO_ERROR;
  icu::UnicodeString source(pattern.data(), int32_t(pattern.size()));
  std::unique_ptr<icu::RegexPattern> compiled(icu::RegexPattern::compile(source, flags, where, status));
  if (U_FAILURE(status) || !compiled) {
    if (error) *error = RegexErrorDescription(status, &where);
    return nullptr;
  }
  return compiled;
}

namespace {

// The first pass of a replacement over one piece of a text: where its matches are and
// what replaces each, so that the size of the whole result is known before it is written.
struct PieceReplacements {
  std::vector<std::pair<size_t, size_t>> matches;  // [start, end) within the piece
  std::u16string texts;                             // the replacements, one after another
  // Runs parallel to matches. With texts "abxyz" and ends {2, 5}, the first replacement is "ab"
  // and the second "xyz".
  std::vector<size_t> text_ends;                    // where each replacement ends in texts
  // Valid only when status is a success and too_long is false, since the search can end before it
  // is final.
  size_t out_size = 0;                              // the piece's length once replaced
  bool too_long = false;
  UErrorCode status = U_ZERO_ERROR;
};

// Finds the matches in text[begin, end) and expands the template for each; an empty match
// at the very end of a piece that is not the last is left to the next piece.
void FindReplacements(const icu::RegexPattern& pattern, std::u16string_view text, size_t begin,
                      size_t end, bool last, const icu::UnicodeString& tmpl, size_t max_length,
                      PieceReplacements* r) {
  // A reference, so that each early return below leaves the failure in r for RegexReplaceAll to
  // find.
  UErrorCode& status = r->status;
  const size_t length = end - begin;
  // The false marks text without a closing NUL, which ICU reads in place. The matcher refers to
  // input, so input must outlive it, and the offsets it reports count from the start of the piece.
  icu::UnicodeString input(false, text.data() + begin, int32_t(length));
  std::unique_ptr<icu::RegexMatcher> m(pattern.matcher(input, status));
  if (U_FAILURE(status)) return;
  m->setTimeLimit(kRegexTimeLimit, status);
  StopWhenCancelled(*m, status);
  icu::UnicodeString scratch;
  size_t previous_end = 0, removed = 0;
  while (U_SUCCESS(status) && m->find(status)) {
    const int64_t start = m->start64(status), stop = m->end64(status);
    // The next piece finds an empty match at the same spot as its offset 0. With "a\nb" cut into
    // "a\n" and "b", x* matches emptily at 2 in the first piece and at 0 in the second; keeping
    // both would insert the replacement twice.
    if (!last && start == int64_t(length)) break;
    // appendReplacement writes the text since the previous match, then the replacement.
    scratch.truncate(0);
    m->appendReplacement(scratch, tmpl, status);
    if (U_FAILURE(status)) return;
    // The gap is the unchanged text that appendReplacement put in front. For "ab12" with the match
    // [2, 4) it is 2, so "ab" is dropped and only the expanded template is kept.
    const size_t gap = size_t(start) - previous_end;
    r->texts.append(scratch.getBuffer() + gap, size_t(scratch.length()) - gap);
    r->text_ends.push_back(r->texts.size());
    r->matches.emplace_back(size_t(start), size_t(stop));
    removed += size_t(stop - start);
    previous_end = size_t(stop);
    // Tested after each match, counting the rest of the piece as unchanged, so that texts stops
    // growing soon after the bound is passed. The subtraction cannot wrap, because matches do not
    // overlap and removed stays within length.
    if (length - removed + r->texts.size() > max_length) {
      r->too_long = true;
      return;
    }
  }
  r->out_size = length - removed + r->texts.size();
}

// The second pass: the piece text[begin, ...) with its matches replaced, written at out.
void WriteReplaced(std::u16string_view text, size_t begin, size_t end,
                   const PieceReplacements& r, char16_t* out) {
  const char16_t* in = text.data() + begin;
  size_t previous_end = 0, previous_text = 0;
  auto put = [&out](const char16_t* from, size_t n) {
    std::memcpy(out, from, n * sizeof(char16_t));
    out += n;
  };
  // Alternates unchanged text and replacement. Together with the tail after the loop this writes
  // exactly r.out_size code units, which is what keeps a piece inside its part of the result.
  for (size_t j = 0; j < r.matches.size(); ++j) {
    put(in + previous_end, r.matches[j].first - previous_end);
    put(r.texts.data() + previous_text, r.text_ends[j] - previous_text);
    previous_end = r.matches[j].second;
    previous_text = r.text_ends[j];
  }
  put(in + previous_end, end - begin - previous_end);
}

}  // namespace

// An empty return means one of two things: a regex failure, described in *error, or a result over
// max_length, with *too_long set and *error cleared. *too_long is never reset here, so the caller
// has to start it at false. Cancellation leaves by an exception instead.
std::optional<std::u16string> RegexReplaceAll(const icu::RegexPattern& pattern,
                                              std::u16string_view text,
                                              std::u16string_view replacement,
                                              std::u16string* error, bool line_local,
                                              size_t max_length, bool* too_long) {
  icu::UnicodeString tmpl(false, replacement.data(), int32_t(replacement.size()));
  std::vector<std::pair<size_t, size_t>> pieces =
      line_local ? LinePieces(text) : std::vector<std::pair<size_t, size_t>>{{0, text.size()}};
  // One slot per piece, made before the work starts, so that pieces running at the same time never
  // touch the same element.
  std::vector<PieceReplacements> found(pieces.size());
  RunPieces(pieces.size(), [&](size_t k) {
    FindReplacements(pattern, text, pieces[k].first, pieces[k].second, k + 1 == pieces.size(),
                     tmpl, max_length, &found[k]);
  });
  // Has to come before the statuses are read, or a cancelled search would be reported as a
  // regular-expression error.
  if (CancelRequested()) throw WorkCancelled();  // the matchers stopped early
  // The pieces' offsets in the result; the first piece's failure is the one a single pass
  // would have met first.
  std::vector<size_t> at(pieces.size() + 1, 0);
  for (size_t k = 0; k < pieces.size(); ++k) {
    if (U_FAILURE(found[k].status)) {
      if (error) *error = RegexErrorDescription(found[k].status, nullptr);
      return std::nullopt;
    }
    // A running sum: pieces of 5, 0 and 7 code units give the offsets 0, 5, 5 and 12, the last
    // being the length of the whole result.
    at[k + 1] = at[k] + found[k].out_size;
    // Pieces that each fit can still be too long together: with a bound of 10, two pieces of 6
    // fail at the second.
    if (found[k].too_long || at[k + 1] > max_length) {
      if (too_long) *too_long = true;
      if (error) error->clear();
      return std::nullopt;
    }
  }
  // Each piece is written straight into its own part of the result.
  std::u16string out = ZeroedText(at.back());
  RunPieces(pieces.size(), [&](size_t k) {
    WriteReplaced(text, pieces[k].first, pieces[k].second, found[k], out.data() + at[k]);
  });
  return out;
}

namespace {

bool IsAsciiPunct(char16_t c) {
  return c < 0x80 && c > 0x20 && !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'));
}

// Escapes that match a fixed character or a set without the line feed, or a zero-width
// test that looks only at the neighbouring characters.
bool LineLocalEscape(char16_t c, bool in_class) {
  if (IsAsciiPunct(c)) return true;  // a literal
  switch (c) {
    // The opposite sets (\D, \W, \s, \v, \H) contain the line feed and fall to the default, as
    // does \n itself.
    case 'd': case 'w': case 'S': case 'h': case 'V':  // sets without the line feed
    case 't': case 'r': case 'e': case 'f': case 'a':  // single characters
      return true;
    case 'b': case 'B':  // word boundaries
      return !in_class;
    // Refusing is the default for whatever is not listed, for example \A, which would match at the
    // start of each piece and not just at the start of the text.
    default: return false;
  }
}

}  // namespace

// True promises that matching line by line finds the same matches as one pass over the text. The
// scan is cautious: a false only costs the split, so doubtful syntax is refused. "a.*b" is
// accepted without the dotall flag, while "a\s+b" is refused because \s can take a line feed.
bool LineLocalPattern(std::u16string_view p, uint32_t flags) {
  // Both flags change how the pattern's characters are to be read, so the scan below would
  // misjudge them.
  if (flags & (UREGEX_COMMENTS | UREGEX_LITERAL)) return false;
  const bool dotall = flags & UREGEX_DOTALL, multiline = flags & UREGEX_MULTILINE;
  const size_t n = p.size();
  size_t i = 0;
  while (i < n) {
    char16_t c = p[i];
    if (c <= 0x0A) return false;  // a literal line feed, or a control character near one
    if (c == '\\') {
      if (i + 1 >= n) return false;
      char16_t d = p[i + 1];
      // Only one digit is skipped; the 2 of \12 is then passed over as an ordinary character,
      // which does not change the answer.
      if (d >= '1' && d <= '9') {  // a back-reference repeats text of one line
        i += 2;
        continue;
      }
      if (!LineLocalEscape(d, false)) return false;
      i += 2;
    } else if (c == '[') {
      // A negated set such as [^a] matches the line feed too.
      if (i + 1 >= n || p[i + 1] == '^' || p[i + 1] == ':' || p[i + 1] == ']') return false;
      size_t j = i + 1;
      for (;;) {
        if (j >= n) return false;
        char16_t e = p[j];
        if (e == ']') break;
        if (e <= 0x0A || e == '[') return false;  // control characters, nested sets
        // A set operator, not two plain characters.
        if (e == '&' && j + 1 < n && p[j + 1] == '&') return false;
        if (e == '\\') {
          if (j + 1 >= n || !LineLocalEscape(p[j + 1], true)) return false;
          j += 2;
          continue;
        }
        ++j;
      }
      i = j + 1;
    } else if (c == '(') {
      if (i + 1 < n && p[i + 1] == '?') {
        if (i + 2 >= n) return false;
        char16_t k = p[i + 2];
        if (k == ':' || k == '>') {
          // A name begins with a letter, which tells (?<name> from the look-behinds (?<= and (?<!;
          // those go to the refusal below.
          i += 3;
        } else if (k == '<' && i + 3 < n && ((p[i + 3] >= 'a' && p[i + 3] <= 'z') ||
                                             (p[i + 3] >= 'A' && p[i + 3] <= 'Z'))) {
          size_t close = p.find(u'>', i + 3);
          if (close == std::u16string_view::npos) return false;
          i = close + 1;
        } else {
          return false;  // look-around, inline flags, comments
        }
      } else {
        ++i;
      }
    } else if (c == '.') {
      if (dotall) return false;
      ++i;
    } else if (c == '$') {
      // Without the multiline flag, "a$" would match in the piece "a\n", though it does not in the
      // whole text "a\nb".
      return false;
    } else if (c == '^') {
      // Without multiline, '^' holds only at the start of the text but would match at the start of
      // each piece. With it, a piece's start is a line start anyway, since the cut follows a line
      // feed.
      if (!multiline) return false;
      ++i;
    } else {
      // Literals, quantifiers, '|' and ')' need no look of their own.
      ++i;
    }
  }
  return true;
}

// The pieces cover the text in order without gaps, and each but the last ends just after a line
// feed. A text of 5 * 2^20 code units gives at most two pieces, the first cut at the first line
// feed from offset 2621440 on. An empty text still gives one piece, {0, 0}.
std::vector<std::pair<size_t, size_t>> LinePieces(std::u16string_view text) {
  constexpr size_t kMinPiece = size_t(2) << 20;  // code units
  size_t threads = std::min(8u, HardwareThreads());
  size_t count = std::min(threads, std::max<size_t>(1, text.size() / kMinPiece));
  std::vector<std::pair<size_t, size_t>> pieces;
  size_t begin = 0;
  for (size_t k = 1; k < count && begin < text.size(); ++k) {
    // A very long line can push begin past the even share; searching from before begin could then
    // find a line feed that an earlier piece already holds.
    size_t target = std::max(begin, text.size() / count * k);
    size_t lf = text.find(u'\n', target);
    if (lf == std::u16string_view::npos) break;
    pieces.emplace_back(begin, lf + 1);
    begin = lf + 1;
  }
  if (begin < text.size() || pieces.empty()) pieces.emplace_back(begin, text.size());
  return pieces;
}

// Without an origin no callback is set and the matcher runs on regardless of cancellation. ICU
// keeps the bare pointer, so the request's origin must outlive the matching.
void StopWhenCancelled(icu::RegexMatcher& m, UErrorCode& status) {
  const WorkOrigin* origin = CurrentRequest().origin.get();
  if (!origin || U_FAILURE(status)) return;
  m.setFindProgressCallback(KeepFinding, origin, status);
  m.setMatchCallback(KeepMatching, origin, status);
}

// Threads that meet here on first use wait for a single compile and then share the result, which
// is only read. source_ has to be a pattern that compiles.
const icu::RegexPattern& FixedRegex::Pattern() const {
  std::call_once(once_, [this] {
    UParseError where;
    UErrorCode status = U_ZERO_ERROR;
    pattern_.reset(icu::RegexPattern::compile(icu::UnicodeString(source_), flags_, where, status));
  });
  return *pattern_;
}

// Runs as one piece, so the pattern need not be line-local. A failure gives the text back
// unchanged, but WorkCancelled from RegexReplaceAll still passes through.
std::u16string FixedRegex::ReplaceAll(std::u16string_view text,
                                      std::u16string_view replacement) const {
  // The fixed templates never make a text much longer, so no bound applies.
  std::u16string error;
  auto out = RegexReplaceAll(Pattern(), text, replacement, &error, false, SIZE_MAX);
  return out ? std::move(*out) : std::u16string(text);
}

std::u16string FixedRegex::ReplaceFirst(std::u16string_view text,
                                        std::u16string_view replacement) const {
  UErrorCode status = U_ZERO_ERROR;
  icu::UnicodeString input = AliasText(text);
  std::unique_ptr<icu::RegexMatcher> m(Pattern().matcher(input, status));
  if (U_FAILURE(status)) return std::u16string(text);
  icu::UnicodeString out;
  icu::UnicodeString tmpl(false, replacement.data(), int32_t(replacement.size()));
  // When nothing matches, this step is skipped and appendTail copies the whole input. For "aXbX"
  // with X replaced by "-", it writes "a-" and appendTail adds "bX".
  if (m->find(status) && U_SUCCESS(status)) m->appendReplacement(out, tmpl, status);
  m->appendTail(out);
  if (U_FAILURE(status)) return std::u16string(text);
  return std::u16string(out.getBuffer(), size_t(out.length()));
}

}  // namespace tovrin
