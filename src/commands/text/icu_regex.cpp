#include "commands/text/icu_regex.h"

#include <string>

#include "scripting/text.h"

namespace tovrin {
namespace {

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

std::optional<std::u16string> RegexReplaceAll(const icu::RegexPattern& pattern,
                                              std::u16string_view text,
                                              std::u16string_view replacement,
                                              std::u16string* error) {
  UErrorCode status = U_ZERO_ERROR;
  icu::UnicodeString input = AliasText(text);
  std::unique_ptr<icu::RegexMatcher> m(pattern.matcher(input, status));
  if (U_SUCCESS(status)) m->setTimeLimit(kRegexTimeLimit, status);
  icu::UnicodeString tmpl(false, replacement.data(), int32_t(replacement.size()));
  icu::UnicodeString out;
  while (U_SUCCESS(status) && m->find(status)) m->appendReplacement(out, tmpl, status);
  if (U_SUCCESS(status)) m->appendTail(out);
  if (U_FAILURE(status)) {
    if (error) *error = RegexErrorDescription(status, nullptr);
    return std::nullopt;
  }
  return std::u16string(out.getBuffer(), size_t(out.length()));
}

const icu::RegexPattern& FixedRegex::Pattern() const {
  std::call_once(once_, [this] {
    UParseError where;
    UErrorCode status = U_ZERO_ERROR;
    pattern_.reset(icu::RegexPattern::compile(icu::UnicodeString(source_), flags_, where, status));
  });
  return *pattern_;
}

std::u16string FixedRegex::ReplaceAll(std::u16string_view text,
                                      std::u16string_view replacement) const {
  std::u16string error;
  auto out = RegexReplaceAll(Pattern(), text, replacement, &error);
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
  if (m->find(status) && U_SUCCESS(status)) m->appendReplacement(out, tmpl, status);
  m->appendTail(out);
  if (U_FAILURE(status)) return std::u16string(text);
  return std::u16string(out.getBuffer(), size_t(out.length()));
}

}  // namespace tovrin
