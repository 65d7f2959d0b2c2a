// TVRFormatDateAsString: dates, also inside nested lists, to text with a date pattern, in
// the current time zone or in UTC, in the user's current locale.
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>

#include <atomic>
#include <limits>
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
constexpr char kArgUsingGMT[] = "usingGMT";

constexpr ErrorSpec kErrBadPattern{1081, "The format string '{pattern}' is not a valid date pattern.",
                                   "the format string is not a valid date pattern"};

constexpr double kSeconds1970To2001 = 978307200.0;

// The instant of an 'ldt ' descriptor in ICU's milliseconds since 1970; nothing when the
// descriptor is malformed or the count of seconds is beyond any representable date.
std::optional<UDate> InstantOf(const Descriptor& d) {
  auto ldt = d.ScalarAs<int64_t>();
  if (!ldt) return std::nullopt;
  // Keep the subtraction of the two epochs from overflowing at the ends of the range.
  if (*ldt < std::numeric_limits<int64_t>::min() + kLongDateTimeOffset) return std::nullopt;
  auto seconds = LongDateTimeToSeconds2001(*ldt);
  if (!seconds) return std::nullopt;
  UDate ms = (*seconds + kSeconds1970To2001) * 1000.0;
  // ICU's calendars cover about ±5.8 million years and wrap silently beyond.
  constexpr UDate kMin = -184303902528000000.0, kMax = 183882168921600000.0;
  if (ms < kMin || ms > kMax) return std::nullopt;
  return ms;
}

// unpackDateOrList: a date becomes its text, a list is formatted item by item keeping its
// nesting, anything else comes back as it was. Nothing when a date cannot be converted
// (*failed is set, and the command answers no value).
Descriptor UnpackDateOrList(const Descriptor& d, const icu::DateFormat& formatter,
                            std::atomic<bool>* failed) {
  if (d.is_list()) {
    Descriptor out = Descriptor::List();
    out.mutable_items().reserve(d.count());
    for (const Descriptor& item : d.items()) {
      out.Append(UnpackDateOrList(item, formatter, failed));
      if (*failed) break;
    }
    return out;
  }
  if (d.type() != code::kLdt) return d;
  auto instant = InstantOf(d);
  icu::UnicodeString text;
  UErrorCode status = U_ZERO_ERROR;
  if (instant) {
    icu::FieldPosition pos;
    formatter.format(icu::Formattable(*instant, icu::Formattable::kIsDate), text, pos, status);
  }
  if (!instant || U_FAILURE(status)) {
    *failed = true;
    return d;
  }
  return Descriptor::Text(std::u16string_view(text.getBuffer(), size_t(text.length())));
}

// unpackAEListJustDate: long flat lists are shared out among threads, each with its own
// copy of the formatter.
Descriptor UnpackAEListJustDate(const Descriptor& list, const icu::DateFormat& formatter,
                                std::atomic<bool>* failed) {
  Descriptor out = Descriptor::List();
  std::vector<Descriptor>& items = out.mutable_items();
  ReserveFresh(items, list.count());
  items.resize(list.count());
  ForEachChunk(list.count(), [&](size_t begin, size_t end) {
    std::unique_ptr<icu::DateFormat> own(formatter.clone());
    for (size_t i = begin; i < end && !*failed; ++i)
      items[i] = UnpackDateOrList(list.item(i), *own, failed);
  });
  return out;
}

// Dates (also inside nested lists) to text with a date pattern.
class FormatDateAsString : public Command {
 public:
  std::optional<Descriptor> PerformDefaultImplementation() override;
};

}  // namespace

std::optional<Descriptor> FormatDateAsString::PerformDefaultImplementation() {
  SuspendExecution();
  const Value* pattern_arg = argument(kArgFormatString);
  std::u16string pattern = pattern_arg ? pattern_arg->text() : u"yyyy-MM-dd HH:mm:ss Z";
  const Value* gmt = argument(kArgUsingGMT);

  UErrorCode status = U_ZERO_ERROR;
  auto formatter = std::make_shared<icu::SimpleDateFormat>(
      icu::UnicodeString(reinterpret_cast<const UChar*>(pattern.data()), int32_t(pattern.size())),
      UserLocale(LocaleCategory::kTime), status);
  if (U_FAILURE(status)) {
    Fail(kErrBadPattern, pattern);
    return std::nullopt;
  }
  // The zone is looked up afresh for each command (TZ may have changed since the last).
  formatter->adoptTimeZone(gmt && gmt->truth() ? icu::TimeZone::createTimeZone("UTC")
                                               : icu::TimeZone::detectHostTimeZone());

  // The direct parameter is read in place (it lives as long as the command); a value
  // that is not a descriptor is packed first.
  const Value* direct = direct_parameter();
  auto packed = std::make_shared<Descriptor>();
  const Descriptor* input = packed.get();
  if (direct && direct->is_descriptor())
    input = &direct->descriptor();
  else if (direct)
    *packed = MakeDescriptor(*direct).value_or(Descriptor());
  QueueWork([this, packed, input, formatter] {
    std::atomic<bool> failed{false};
    Descriptor out = input->is_list() ? UnpackAEListJustDate(*input, *formatter, &failed)
                                      : UnpackDateOrList(*input, *formatter, &failed);
    if (failed)
      ResumeWithNothing();
    else
      ResumeExecutionWithResult(std::move(out));
  });
  return std::nullopt;
}

namespace {

const DictionaryRows kRows([](Dictionary& d) {
  d.AddCommand({
      .class_name = "TVRFormatDateAsString",
      .term = "format date",
      .event_class = event::kTovrinSuite,
      .event_id = FourCCOf("bFdt"),
      .has_direct = true,
      .direct = {.type = ArgType::kAnything, .optional = false,
                 .help = "a date, or a list (nested at will) holding dates"},
      .args =
          {
              {.key = kArgFormatString, .term = "using format", .code = FourCCOf("bPat"),
               .type = ArgType::kText, .help = "a Unicode date pattern",
               .default_text = "yyyy-MM-dd HH:mm:ss Z"},
              {.key = kArgUsingGMT, .term = "in GMT", .code = FourCCOf("bGmt"),
               .type = ArgType::kBoolean,
               .help = "format in the time zone UTC instead of the current one (TZ)",
               .default_text = "false"},
          },
      .result = "text, or a list of the same shape; other values come back unchanged",
      .help = "Formats dates as text in the user's current locale (LC_ALL, LC_TIME or "
              "LANG) and the current time zone. A list is formatted item by item keeping "
              "its nesting; values that are not dates come back as they were. A date beyond "
              "the range the calendar can show makes the command answer no value.",
      .make = MakeCommand<FormatDateAsString>,
      .family = "Text",
      .examples =
          {
              {"format-date 'date \"2024-03-05 14:07:09\"' --using-format yyyy-MM-dd",
               "\"2024-03-05\"\n"},
          },
      .errors = {kErrBadPattern},
  });
});

}  // namespace
}  // namespace tovrin
