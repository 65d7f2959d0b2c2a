#pragma once
// ICU regular expressions over UTF-16 texts held as std::u16string: compiling with an
// error description in readable words, find loops that read the text in place, and
// replacement with ICU's template syntax ($n inserts group n, \ takes the next
// character literally).
#include <unicode/regex.h>

#include <cstdint>
#include <functional>
#include <utility>
#include <vector>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "scripting/parallel.h"

namespace tovrin {

// Work that one find may take before it gives up with U_REGEX_TIME_OUT, in ICU's units of
// ten thousand engine steps (a few tenths of a millisecond each): about a minute, far
// beyond any reasonable search (a find loop over 100 MB takes a second or two), so a
// pattern that backtracks without end fails instead of holding its worker for hours.
inline constexpr int32_t kRegexTimeLimit = 200000;

// "Invalid regular expression: mismatched parentheses, at offset 3 of the pattern." and
// the like, from a compilation or matching status.
std::u16string RegexErrorDescription(UErrorCode status, const UParseError* where);

// Compiles a pattern; nothing with *error set to the description on failure.
std::unique_ptr<icu::RegexPattern> CompileRegex(std::u16string_view pattern, uint32_t flags,
                                                std::u16string* error);

// A read-only ICU string over a text's units; the text must outlive it.
inline icu::UnicodeString AliasText(std::u16string_view text) {
  return icu::UnicodeString(false, text.data(), int32_t(text.size()));
}

// The longest text a replacement may build, in UTF-16 code units (512 MiB): a template
// that multiplies a large text beyond it is refused instead of taking the machine's memory.
inline constexpr size_t kMaxReplacedLength = size_t(1) << 28;

// Every match of the pattern replaced by the template, in one left-to-right pass (in
// line pieces on several threads when line_local, which must come from LineLocalPattern).
// Nothing with *error set when the template is malformed or the engine fails; nothing
// with *too_long set (and *error empty) when the result would pass max_length.
std::optional<std::u16string> RegexReplaceAll(const icu::RegexPattern& pattern,
                                              std::u16string_view text,
                                              std::u16string_view replacement,
                                              std::u16string* error, bool line_local = false,
                                              size_t max_length = kMaxReplacedLength,
                                              bool* too_long = nullptr);

// Whether a pattern, under these flags, can only ever match within one line and looks at
// nothing beyond its own line: no match can hold a line feed, and the pattern has no
// look-around, no $, no ^ outside multi-line mode, no \A \G \Z \z. Such a pattern finds
// exactly the same matches in a text cut into pieces just after line feeds as in the whole
// text (an empty match at the very end of a piece is the next piece's, at its start). The
// test is conservative: a pattern it cannot be sure of is searched in one piece.
bool LineLocalPattern(std::u16string_view pattern, uint32_t flags);

// [begin, end) pieces of a text for parallel searching, each ending just after a line
// feed (the last at the text's end); one piece for texts under a few megabytes.
std::vector<std::pair<size_t, size_t>> LinePieces(std::u16string_view text);

// Makes the matcher's finds and matches stop (U_REGEX_STOPPED_BY_CALLER) soon after the
// current request's requester has gone away, even in the middle of one long search; the
// caller then throws WorkCancelled (queued work only).
void StopWhenCancelled(icu::RegexMatcher& m, UErrorCode& status);

// A fixed, valid pattern compiled once per process on first use; safe to share between
// threads (each replacement makes its own matcher).
class FixedRegex {
 public:
  explicit FixedRegex(const char16_t* pattern, uint32_t flags = 0)
      : source_(pattern), flags_(flags) {}
  // Every match replaced by the template (the fixed patterns and templates cannot fail).
  std::u16string ReplaceAll(std::u16string_view text, std::u16string_view replacement) const;
  // Only the first match replaced.
  std::u16string ReplaceFirst(std::u16string_view text, std::u16string_view replacement) const;

 private:
  const icu::RegexPattern& Pattern() const;
  const char16_t* source_;
  uint32_t flags_;
  mutable std::once_flag once_;
  mutable std::unique_ptr<icu::RegexPattern> pattern_;
};

}  // namespace tovrin
