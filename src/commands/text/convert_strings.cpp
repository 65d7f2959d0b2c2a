// TVRConvertStrings: texts to dates (with a date pattern), integers or reals.
#include <locale.h>
#include <unicode/dcfmtsym.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>
#include <unicode/uchar.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>

#include "commands/text/number_format_locale.h"
#include "scripting/dictionary.h"
#include "scripting/pack.h"

namespace tovrin {
namespace {

// The argument keys, as the row declares them and the code reads them.
constexpr char kArgFormatString[] = "formatString";
constexpr char kArgAsIntegers[] = "asIntegers";
constexpr char kArgAsReals[] = "asReals";
constexpr char kArgUseLocalized[] = "useLocalized";

constexpr ErrorSpec kErrNotText{1421, "Direct parameter is neither a string nor a list of strings.",
                                "the direct parameter is not a text or a list of texts"};
constexpr ErrorSpec kErrDatesAndIntegers{1422, "Cannot conver to both dates and integers.",
                                         "both a date format and to integers are given"};
constexpr ErrorSpec kErrDatesAndReals{1423, "Cannot conver to both dates and reals.",
                                      "both a date format and to reals are given"};
constexpr ErrorSpec kErrIntegersAndReals{1424, "Cannot conver to both integers and reals.",
                                         "both to integers and to reals are given"};
constexpr ErrorSpec kErrNoTarget{1425, "You must specifiy one of the optional paramters.",
                                 "none of the date format, to integers and to reals is given"};
constexpr ErrorSpec kErrBadPattern{1426, "The format string '{pattern}' is not a valid date pattern.",
                                   "the date format is not a valid pattern"};
constexpr ErrorSpec kErrNotADate{1427, "String '{text}' could not be converted to date.",
                                 "a text does not read as a date in the format"};
constexpr ErrorSpec kErrNotANumber{1428, "Unable to scan '{text}'.", "a text does not read as a number"};
constexpr ErrorSpec kErrOutOfRange{1429, "Value '{text}' is out of range.",
                                   "a number is beyond the range of a real"};

// ICU counts milliseconds from 1970, while DateAt is given seconds from 2001. The gap is 11323
// days (31 years with 8 leap days) of 86400 seconds.
constexpr double kSeconds1970To2001 = 978307200.0;

// The white space a scanner skips before a number: Unicode separators, tab, the line
// breaks U+000A–U+000D and U+0085.
bool IsSkippedSpace(char16_t c) {
  // These are control characters, which Unicode does not class as separators, so the category test
  // below would miss them.
  if (c == 0x09 || (c >= 0x0A && c <= 0x0D) || c == 0x85) return true;
  int8_t type = u_charType(c);
  return type == U_SPACE_SEPARATOR || type == U_LINE_SEPARATOR || type == U_PARAGRAPH_SEPARATOR;
}

// ASCII digits only. ScanDouble narrows each accepted character to char, which would corrupt
// digits of other scripts.
bool IsDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

// A floating-point number at the start of text, after white space: sign, digits, the
// decimal separator, digits, and an exponent when digits follow the "e". Characters after
// the number are ignored. Nothing when no digit is found.
std::optional<double> ScanDouble(std::u16string_view text, std::u16string_view decimal_separator) {
  // The number is copied piece by piece into an ASCII string, with i marking how far the text has
  // been accepted. Lookahead uses a separate index j, so an incomplete fraction or exponent can be
  // dropped without undoing anything.
  size_t i = 0;
  while (i < text.size() && IsSkippedSpace(text[i])) ++i;
  std::string ascii;
  // The sign must touch the number: "+ 5" has no digit right after its sign and gives nothing.
  if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) ascii += char(text[i++]);
  bool digits = false;
  while (i < text.size() && IsDigit(text[i])) {
    ascii += char(text[i++]);
    digits = true;
  }
  // The separator may be longer than one character, so it is compared as a string. Whatever it is,
  // '.' is what gets written, the form strtod expects. With "," as separator "1,5" reads as 1.5
  // and "1.5" as 1, because scanning stops at the unknown character.
  if (!decimal_separator.empty() && text.substr(i, decimal_separator.size()) == decimal_separator) {
    size_t j = i + decimal_separator.size();
    // A fraction needs no digits before it, so ".5" is 0.5. A separator with no digit on either
    // side is not consumed, and the text is then refused below.
    if (j < text.size() && IsDigit(text[j])) {
      ascii += '.';
      i = j;
      while (i < text.size() && IsDigit(text[i])) ascii += char(text[i++]);
      digits = true;
    } else if (digits) {
      i = j;  // "12." is twelve
    }
  }
  if (!digits) return std::nullopt;
  // The exponent is collected apart and added only once a digit is seen. "2e3" is 2000, while
  // "2em" and "2e+" are just 2.
  if (i < text.size() && (text[i] == u'e' || text[i] == u'E')) {
    size_t j = i + 1;
    std::string exp = "e";
    if (j < text.size() && (text[j] == u'+' || text[j] == u'-')) exp += char(text[j++]);
    if (j < text.size() && IsDigit(text[j])) {
      while (j < text.size() && IsDigit(text[j])) exp += char(text[j++]);
      ascii += exp;
    }
  }
  // strtod in the "C" locale: the text above holds only ASCII digits, sign, '.' and 'e'.
  static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", locale_t(0));
  // The locale is created once, on first use, and kept. A value too large comes back as infinity,
  // which the caller has to check for.
  return strtod_l(ascii.c_str(), nullptr, c_locale);
}

std::u16string LocalDecimalSeparator() {
  UErrorCode status = U_ZERO_ERROR;
  icu::DecimalFormatSymbols symbols(UserLocale(LocaleCategory::kNumeric), status);
  // If ICU can't load the symbols, reading falls back to a point instead of failing the command.
  if (U_FAILURE(status)) return u".";
  const icu::UnicodeString& s = symbols.getSymbol(icu::DecimalFormatSymbols::kDecimalSeparatorSymbol);
  // The length is passed because ICU's buffer need not end in a zero. The copy is needed because
  // symbols is destroyed on return.
  return std::u16string(s.getBuffer(), size_t(s.length()));
}

// A rounded value as the narrowest integer that holds it, or the scanned value as a real
// beyond the 64-bit range.
Value IntegerFor(double scanned) {
  // So 2.5 becomes 2 and 3.5 becomes 4. Rounding comes before the range tests: 2147483647.5 rounds
  // to 2147483648 and takes the 64-bit branch.
  double rounded = std::nearbyint(scanned);  // halves to even, the default rounding
  if (rounded >= -2147483648.0 && rounded <= 2147483647.0) return Value::Int(int64_t(rounded));
  // The upper bound is exclusive because 2 to the power 63 is exact as a double but does not fit a
  // signed 64-bit integer, and casting it would be undefined. The lower bound does fit, so it is
  // included.
  if (rounded >= -9223372036854775808.0 && rounded < 9223372036854775808.0)
    return Value::Int(int64_t(rounded), IntWidth::kSigned64);
  return Value::Real(scanned);
}

// Texts to dates, integers or reals.
class ConvertStrings : public Command {
 public:
  std::optional<Descriptor> PerformDefaultImplementation() override;
};

}  // namespace

// Works in two stages. Everything that concerns the call as a whole (kind of input, choice of
// target, date pattern) is checked before the command suspends, and a failure there returns at
// once. Only then does queued work convert the texts one by one, where the first bad text fails
// the command and the results gathered so far are dropped.
std::optional<Descriptor> ConvertStrings::PerformDefaultImplementation() {
  const Value* direct = direct_parameter();
  std::optional<Value> unpacked = direct ? UnpackValue(*direct) : std::nullopt;
  if (!unpacked || !(unpacked->is_text() || unpacked->is_list())) {
    Fail(kErrNotText);
    return std::nullopt;
  }
  // A single text is handled as a list of one, and this flag lets the end of the work unwrap the
  // answer again.
  bool single = unpacked->is_text();
  List texts = single ? List{std::move(*unpacked)} : std::move(unpacked->list());
  // Every item is converted as text; a list item that is not one is refused like a
  // direct parameter that is not.
  for (const Value& t : texts) {
    if (!t.is_text()) {
      Fail(kErrNotText);
      return std::nullopt;
    }
  }
  // Returning here, ahead of the target checks, means an empty list succeeds even when no target
  // or two conflicting ones are given. It also guarantees that the queued work has at least one
  // text.
  if (texts.empty()) return MakeDescriptorForArray({});

  const Value* pattern = argument(kArgFormatString);
  // Only presence is tested, so "as integers" given as false still selects integers and still
  // conflicts with the other targets.
  bool integers = has_argument(kArgAsIntegers), reals = has_argument(kArgAsReals);
  if (pattern && integers) {
    Fail(kErrDatesAndIntegers);
    return std::nullopt;
  }
  if (pattern && reals) {
    Fail(kErrDatesAndReals);
    return std::nullopt;
  }
  if (integers && reals) {
    Fail(kErrIntegersAndReals);
    return std::nullopt;
  }
  if (!pattern && !integers && !reals) {
    Fail(kErrNoTarget);
    return std::nullopt;
  }

  // Stays null unless a pattern is given; the queued work uses that to choose between dates and
  // numbers. Shared ownership keeps the formatter alive after this method returns.
  std::shared_ptr<icu::SimpleDateFormat> date_format;
  if (pattern) {
    UErrorCode status = U_ZERO_ERROR;
    date_format = std::make_shared<icu::SimpleDateFormat>(
        icu::UnicodeString(reinterpret_cast<const UChar*>(pattern->text().data()),
                           int32_t(pattern->text().size())),
        UserLocale(LocaleCategory::kTime), status);
    if (U_FAILURE(status)) {
      Fail(kErrBadPattern, pattern->text());
      return std::nullopt;
    }
    // The formatter takes ownership of the detected zone, so it must not be deleted here. Dates
    // are read in the computer's own time zone.
    date_format->adoptTimeZone(icu::TimeZone::detectHostTimeZone());
    // Strict, like the platform's date formatter: the whole text must follow the pattern.
    date_format->setLenient(false);
  }
  const Value* localized = argument(kArgUseLocalized);
  std::u16string separator = localized && localized->truth() ? LocalDecimalSeparator() : u".";

  SuspendExecution();
  // Only the integers flag is captured. After the checks above exactly one target is left, so with
  // no formatter and no integers the target must be reals.
  QueueWork([this, texts = std::move(texts), single, date_format, integers,
             separator = std::move(separator)] {
    List out;
    out.reserve(texts.size());
    for (const Value& item : texts) {
      const std::u16string& text = item.text();
      if (date_format) {
        icu::UnicodeString s(reinterpret_cast<const UChar*>(text.data()), int32_t(text.size()));
        icu::ParsePosition pos(0);
        UDate when = date_format->parse(s, pos);
        // Parsing can succeed on just the beginning of a text, so the end position is compared
        // too. With pattern yyyy-MM-dd, "2024-01-05 x" stops at 10 of 12 characters and is
        // refused.
        if (pos.getErrorIndex() >= 0 || pos.getIndex() != s.length()) {
          Fail(kErrNotADate, text);
          return;
        }
        // Milliseconds become seconds before the epoch is shifted: 978307260000 gives 60, one
        // minute into 2001.
        out.push_back(Value::DateAt(when / 1000.0 - kSeconds1970To2001));
        continue;
      }
      auto number = ScanDouble(text, separator);
      if (!number) {
        Fail(kErrNotANumber, text);
        return;
      }
      // Catches texts such as "1e999". This must come before IntegerFor, which would pass infinity
      // on as a real.
      if (std::isinf(*number)) {
        Fail(kErrOutOfRange, text);
        return;
      }
      out.push_back(integers ? IntegerFor(*number) : Value::Real(*number));
    }
    // Taking front() relies on the early return for empty lists and on the loop adding one result
    // per text.
    ResumeWithValue(single ? out.front() : Value::ListOf(std::move(out)));
  });
  return std::nullopt;
}

namespace {

// The help states the error numbers, the rounding rule and the presence-only arguments in words,
// so a change to the checks or to IntegerFor has to be carried over here.
const DictionaryRows kRows([](Dictionary& d) {
  d.AddCommand({
      .class_name = "TVRConvertStrings",
      .term = "convert strings",
      .event_class = event::kTovrinSuite,
      .event_id = FourCCOf("bCnv"),
      .has_direct = true,
      .direct = {.type = ArgType::kAnything, .optional = false,
                 .help = "a text, or a list of texts, to convert"},
      .args =
          {
              {.key = kArgFormatString, .term = "to dates using", .code = FourCCOf("bPat"),
               .type = ArgType::kText,
               .help = "convert to dates read with this Unicode date pattern, in the current "
                       "locale and time zone; the whole text must match (fields the pattern "
                       "leaves out are taken from 1970-01-01 00:00:00)"},
              {.key = kArgAsIntegers, .term = "as integers", .code = FourCCOf("bInt"),
               .type = ArgType::kBoolean,
               .help = "convert to integers, rounded to the nearest, halves to even; beyond "
                       "the 64-bit range the value stays a real. Its presence counts, not "
                       "its value"},
              {.key = kArgAsReals, .term = "as reals", .code = FourCCOf("bRea"),
               .type = ArgType::kBoolean,
               .help = "convert to reals. Its presence counts, not its value"},
              {.key = kArgUseLocalized, .term = "localized", .code = FourCCOf("bLoc"),
               .type = ArgType::kBoolean,
               .help = "read numbers with the user's decimal separator (LC_ALL, LC_NUMERIC or "
                       "LANG) instead of \".\"",
               .default_text = "false"},
          },
      .result = "a date, integer or real; for a list, a list of them",
      .help = "Reads texts as dates, integers or reals; exactly one of 'to dates using', 'as "
              "integers' and 'as reals' must be given (errors 1422 to 1425). A number is read "
              "from the start of the text after white space; what follows it is ignored. A "
              "text that is not a date in the pattern is error 1427, one that starts with no "
              "number error 1428, a number too large for a real error 1429. The first "
              "failing text ends the command. An empty list answers an empty list.",
      .make = MakeCommand<ConvertStrings>,
      .family = "Text",
      .examples =
          {
              {"convert-strings '{\"12\", \"7\"}' --as-integers", "{12, 7}\n"},
          },
      .errors = {kErrNotText, kErrDatesAndIntegers, kErrDatesAndReals, kErrIntegersAndReals,
                 kErrNoTarget, kErrBadPattern, kErrNotADate, kErrNotANumber, kErrOutOfRange},
  });
});

}  // namespace
}  // namespace tovrin
