// TVRFormatNumber: numbers, also inside nested lists, to text with a decimal pattern, in
// the locale's default decimal style, or spelled out in words.
#include <unicode/decimfmt.h>
#include <unicode/numfmt.h>
#include <unicode/rbnf.h>

#include <memory>
#include <string>

#include "commands/text/number_format_locale.h"
#include "commands/text/number_format_parallel.h"
#include "scripting/dictionary.h"
#include "scripting/pack.h"
#include "scripting/parallel.h"

namespace tovrin {
namespace {

// The argument keys, as the row declares them and the code reads them.
constexpr char kArgFormatString[] = "formatString";
constexpr char kArgAsWords[] = "asWords";
constexpr char kArgRoundingDirection[] = "roundingDirection";

constexpr ErrorSpec kErrPatternAndWords{
    1072, "You cannot specify both the 'format string' and 'in words' parameters.",
    "both a format string and in words are given"};
constexpr ErrorSpec kErrBadPattern{1073, "The format string '{pattern}' is not a valid number pattern.",
                                   "the format string is not a valid number pattern"};
// Shares number 1073 with kErrBadPattern, so a script that tests only the number sees one error
// for both; the message text tells them apart.
constexpr ErrorSpec kErrNoFormatter{1073, "The number formatter could not be made: {reason}.",
                                    "the locale's number formatter cannot be made"};

// The enumeration in the dictionary row and the switch in RoundingModeFor both use these codes, so
// a new direction needs an entry in each.
inline constexpr FourCC kRoundUp = FourCCOf("rndU"), kRoundDown = FourCCOf("rndD"),
                        kRoundTowardZero = FourCCOf("rndZ"),
                        kRoundHalfAway = FourCCOf("rndS");

// ICU's kRoundDown means toward zero, while this file's kRoundDown means floor, so the names cross
// over here. With no digits shown, -2.5 becomes -2 for kRoundUp, -3 for kRoundDown, -2 for
// kRoundTowardZero, -3 for kRoundHalfAway and -2 for the default, half to even. A missing or
// non-integer argument takes the default too.
icu::NumberFormat::ERoundingMode RoundingModeFor(const Value* direction) {
  if (!direction || !direction->is_integer()) return icu::NumberFormat::kRoundHalfEven;
  switch (FourCC(direction->integer().value)) {
    case kRoundUp: return icu::NumberFormat::kRoundCeiling;
    case kRoundDown: return icu::NumberFormat::kRoundFloor;
    case kRoundTowardZero: return icu::NumberFormat::kRoundDown;
    case kRoundHalfAway: return icu::NumberFormat::kRoundHalfUp;
    default: return icu::NumberFormat::kRoundHalfEven;
  }
}

// The buffer of an icu::UnicodeString need not end in a NUL, so the length has to go along with
// the pointer.
Descriptor TextOf(const icu::UnicodeString& s) {
  return Descriptor::Text(std::u16string_view(s.getBuffer(), size_t(s.length())));
}

// The number a numeric descriptor carries, as a Formattable that keeps 64-bit integers
// exact; nothing for a descriptor that is not one of the formatted kinds.
std::optional<icu::Formattable> NumberOf(const Descriptor& d) {
  switch (d.type()) {
    case code::kShor:
      if (auto v = d.ScalarAs<int16_t>()) return icu::Formattable(int32_t(*v));
      break;
    case code::kUshr:
      if (auto v = d.ScalarAs<uint16_t>()) return icu::Formattable(int32_t(*v));
      break;
    case code::kLong:
      if (auto v = d.ScalarAs<int32_t>()) return icu::Formattable(*v);
      break;
    case code::kMagn:
      // The upper half of the unsigned 32-bit range does not fit an int32_t: 4294967295 would turn
      // into -1, so the value is widened to 64 bits.
      if (auto v = d.ScalarAs<uint32_t>()) return icu::Formattable(int64_t(*v));
      break;
    case code::kComp:
      if (auto v = d.ScalarAs<int64_t>()) return icu::Formattable(*v);
      break;
    case code::kUcom:
      if (auto v = d.ScalarAs<uint64_t>()) {
        // Up to 9223372036854775807 the value fits the signed type and needs no detour through
        // digits.
        if (*v <= uint64_t(INT64_MAX)) return icu::Formattable(int64_t(*v));
        // Beyond the signed range: as a decimal number, still exact.
        UErrorCode status = U_ZERO_ERROR;
        std::string digits = std::to_string(*v);
        // ICU parses the digits into its own decimal form. As a double, 18446744073709551615 would
        // be rounded to 18446744073709551616.
        icu::Formattable f(icu::StringPiece(digits), status);
        if (U_SUCCESS(status)) return f;
        return icu::Formattable(double(*v));
      }
      break;
    case code::kSing:
      // Widening keeps the float's exact binary value, so 0.1f arrives as about 0.1000000015; a
      // format with few decimals still shows 0.1.
      if (auto v = d.ScalarAs<float>()) return icu::Formattable(double(*v));
      break;
    case code::kDoub:
      if (auto v = d.ScalarAs<double>()) return icu::Formattable(*v);
      break;
    case code::kLdbl:
      // The value passes through a double, so digits beyond a double's precision are not kept.
      if (auto c = d.CoerceTo(code::kDoub))
        if (auto v = c->ScalarAs<double>()) return icu::Formattable(*v);
      break;
    default:
      break;
  }
  // Also reached when a numeric type yields no scalar or fails to coerce; UnpackNumberOrList then
  // hands the descriptor back instead of failing the command.
  return std::nullopt;
}

// unpackNumberOrList: a number becomes its text, a list is formatted item by item
// keeping its nesting, anything else comes back as it was.
Descriptor UnpackNumberOrList(const Descriptor& d, const icu::NumberFormat& formatter) {
  // The recursion follows the nesting and appends in order, so the result has the shape of the
  // input: {1234, {true, 5}} becomes {"1,234", {true, "5"}} in an English locale with the default
  // style.
  if (d.is_list()) {
    Descriptor out = Descriptor::List();
    out.mutable_items().reserve(d.count());
    for (const Descriptor& item : d.items()) out.Append(UnpackNumberOrList(item, formatter));
    return out;
  }
  auto number = NumberOf(d);
  if (!number) return d;
  icu::UnicodeString text;
  UErrorCode status = U_ZERO_ERROR;
  formatter.format(*number, text, status);
  // An item that ICU cannot format stays a number in the result, and the rest of the list is still
  // formatted.
  if (U_FAILURE(status)) return d;
  return TextOf(text);
}

// unpackAEListJustNumber: a flat list of many items is shared out among threads, each
// with its own copy of the formatter (a formatter is not safe to share while it formats).
Descriptor UnpackAEListJustNumber(const Descriptor& list, const icu::NumberFormat& formatter) {
  Descriptor out = Descriptor::List();
  std::vector<Descriptor>& items = out.mutable_items();
  ReserveFresh(items, list.count());
  // The list gets its full size before any chunk starts. Each chunk then assigns only its own
  // slots from begin to end, the vector never reallocates under another thread, and the order of
  // the items is kept without a lock.
  items.resize(list.count());
  ForEachChunk(list.count(), [&](size_t begin, size_t end) {
    // One clone serves a whole chunk, nested lists included, because the recursion passes it down.
    // Only the outermost list is split.
    std::unique_ptr<icu::NumberFormat> own(formatter.clone());
    for (size_t i = begin; i < end; ++i) items[i] = UnpackNumberOrList(list.item(i), *own);
  });
  return out;
}

// Numbers (also inside nested lists) to text, with a pattern or in words.
class FormatNumber : public Command {
 public:
  std::optional<Descriptor> PerformDefaultImplementation() override;
};

}  // namespace

// An empty return has two meanings here: after Fail the command has failed, and after QueueWork
// the answer comes later through ResumeExecutionWithResult. The checks that can fail all run
// before SuspendExecution, so those paths return without having suspended anything.
std::optional<Descriptor> FormatNumber::PerformDefaultImplementation() {
  const Value* pattern = argument(kArgFormatString);
  const Value* words = argument(kArgAsWords);
  // Only a true value counts, so an explicit false for 'in words' may go together with a pattern.
  bool as_words = words && words->truth();
  if (pattern && as_words) {
    Fail(kErrPatternAndWords);
    return std::nullopt;
  }

  icu::Locale locale = UserLocale(LocaleCategory::kNumeric);
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::NumberFormat> formatter;
  if (as_words) {
    // Words spell out the whole value; the rounding direction is for shown digits only.
    formatter = std::make_unique<icu::RuleBasedNumberFormat>(icu::URBNF_SPELLOUT, locale, status);
  } else if (pattern) {
    icu::UnicodeString p(reinterpret_cast<const UChar*>(pattern->text().data()),
                         int32_t(pattern->text().size()));
    auto symbols = std::make_unique<icu::DecimalFormatSymbols>(locale, status);
    if (U_SUCCESS(status)) {
      // The DecimalFormat adopts the symbols, hence release(); if the unique_ptr kept them as
      // well, they would be freed twice.
      formatter = std::make_unique<icu::DecimalFormat>(p, symbols.release(), status);
    }
    if (U_FAILURE(status)) {
      Fail(kErrBadPattern, pattern->text());
      return std::nullopt;
    }
  } else {
    formatter.reset(icu::NumberFormat::createInstance(locale, UNUM_DECIMAL, status));
  }
  // The pattern branch has already reported its own failure, so this catches the spell-out
  // formatter and the locale's default style.
  if (U_FAILURE(status) || !formatter) {
    Fail(kErrNoFormatter, u_errorName(status));
    return std::nullopt;
  }
  if (!as_words) formatter->setRoundingMode(RoundingModeFor(argument(kArgRoundingDirection)));

  // The direct parameter is read in place (it lives as long as the command); a value
  // that is not a descriptor is packed first.
  const Value* direct = direct_parameter();
  // The closure below captures packed along with input, because input may point into it and the
  // work can outlast this function. With a descriptor as direct parameter packed stays unused;
  // with no parameter, or one that cannot be packed, a default Descriptor is processed.
  auto packed = std::make_shared<Descriptor>();
  const Descriptor* input = packed.get();
  if (direct && direct->is_descriptor())
    input = &direct->descriptor();
  else if (direct)
    *packed = MakeDescriptor(*direct).value_or(Descriptor());
  // The queued work may resume the command as soon as it runs, so the suspension has to come
  // before QueueWork.
  SuspendExecution();
  // Moving the formatter into a shared_ptr keeps the closure copyable, which a captured unique_ptr
  // would not.
  QueueWork([this, packed, input, formatter = std::shared_ptr<icu::NumberFormat>(std::move(formatter))] {
    if (input->is_list())
      ResumeExecutionWithResult(UnpackAEListJustNumber(*input, *formatter));
    else
      ResumeExecutionWithResult(UnpackNumberOrList(*input, *formatter));
  });
  return std::nullopt;
}

namespace {

const DictionaryRows kRows([](Dictionary& d) {
  // The name is the link to the command row: the .enumeration field of its rounding argument must
  // spell it the same way. "rndN" has no case in RoundingModeFor and works by falling to the
  // default there.
  d.AddEnumeration({
      .name = "rounding direction",
      .enumerators =
          {
              {"rounding up", kRoundUp, "toward positive infinity (ceiling)"},
              {"rounding down", kRoundDown, "toward negative infinity (floor)"},
              {"toward zero", kRoundTowardZero, "toward zero (truncation)"},
              {"as taught in school", kRoundHalfAway,
               "to the nearest, halves away from zero"},
              {"to nearest", FourCCOf("rndN"), "to the nearest, halves to the even neighbour"},
          },
  });

  // The default texts restate what PerformDefaultImplementation does when an argument is absent,
  // so a change of behaviour there must be repeated here. The same holds for .errors, which lists
  // the specs passed to Fail.
  d.AddCommand({
      .class_name = "TVRFormatNumber",
      .term = "format number",
      .event_class = event::kTovrinSuite,
      .event_id = FourCCOf("bFnm"),
      .has_direct = true,
      .direct = {.type = ArgType::kAnything, .optional = false,
                 .help = "a number, or a list (nested at will) holding numbers"},
      .args =
          {
              {.key = kArgFormatString, .term = "using format", .code = FourCCOf("bPat"),
               .type = ArgType::kText,
               .help = "a decimal pattern such as ‹#,##0.00›, with an optional negative "
                       "pattern after ‹;›; an invalid pattern is error 1073",
               .default_text = "the locale's decimal style (grouping, up to three decimals)"},
              {.key = kArgAsWords, .term = "in words", .code = FourCCOf("bWrd"),
               .type = ArgType::kBoolean,
               .help = "spell the number out in words in the user's language (the whole "
                       "value: the rounding direction does not apply)",
               .default_text = "false"},
              {.key = kArgRoundingDirection, .term = "rounding", .code = FourCCOf("bRnd"),
               .type = ArgType::kEnumeration, .enumeration = "rounding direction",
               .help = "how numbers are rounded to the shown precision; any other value "
                       "rounds to nearest, halves to even",
               .default_text = "to nearest"},
          },
      .result = "text, or a list of the same shape; other values come back unchanged",
      .help = "Formats numbers as text in the user's current locale (LC_ALL, LC_NUMERIC or "
              "LANG). 64-bit integers are formatted exactly. A list is formatted item by item "
              "keeping its nesting; values that are not numbers (texts, booleans, dates, "
              "records) come back as they were. 'using format' with 'in words' is error 1072.",
      .make = MakeCommand<FormatNumber>,
      .family = "Text",
      .examples =
          {
              {"format-number 42 --in-words", "\"forty-two\"\n"},
          },
      .errors = {kErrPatternAndWords, kErrBadPattern, kErrNoFormatter},
  });
});

}  // namespace
}  // namespace tovrin
