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
#include "commands/text/text_convert_commands.h"
#include "scripting/pack.h"

namespace tovrin {
namespace {

constexpr double kSeconds1970To2001 = 978307200.0;

// The white space a scanner skips before a number: Unicode separators, tab, the line
// breaks U+000A–U+000D and U+0085.
bool IsSkippedSpace(char16_t c) {
  if (c == 0x09 || (c >= 0x0A && c <= 0x0D) || c == 0x85) return true;
  int8_t type = u_charType(c);
  return type == U_SPACE_SEPARATOR || type == U_LINE_SEPARATOR || type == U_PARAGRAPH_SEPARATOR;
}

bool IsDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

// A floating-point number at the start of text, after white space: sign, digits, the
// decimal separator, digits, and an exponent when digits follow the "e". Characters after
// the number are ignored. Nothing when no digit is found.
std::optional<double> ScanDouble(std::u16string_view text, std::u16string_view decimal_separator) {
  size_t i = 0;
  while (i < text.size() && IsSkippedSpace(text[i])) ++i;
  std::string ascii;
  if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) ascii += char(text[i++]);
  bool digits = false;
  while (i < text.size() && IsDigit(text[i])) {
    ascii += char(text[i++]);
    digits = true;
  }
  if (!decimal_separator.empty() && text.substr(i, decimal_separator.size()) == decimal_separator) {
    size_t j = i + decimal_separator.size();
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
  return strtod_l(ascii.c_str(), nullptr, c_locale);
}

std::u16string LocalDecimalSeparator() {
  UErrorCode status = U_ZERO_ERROR;
  icu::DecimalFormatSymbols symbols(UserLocale(LocaleCategory::kNumeric), status);
  if (U_FAILURE(status)) return u".";
  const icu::UnicodeString& s = symbols.getSymbol(icu::DecimalFormatSymbols::kDecimalSeparatorSymbol);
  return std::u16string(s.getBuffer(), size_t(s.length()));
}

// A rounded value as the narrowest integer that holds it, or the scanned value as a real
// beyond the 64-bit range.
Value IntegerFor(double scanned) {
  double rounded = std::nearbyint(scanned);  // halves to even, the default rounding
  if (rounded >= -2147483648.0 && rounded <= 2147483647.0) return Value::Int(int64_t(rounded));
  if (rounded >= -9223372036854775808.0 && rounded < 9223372036854775808.0)
    return Value::Int(int64_t(rounded), IntWidth::kSigned64);
  return Value::Real(scanned);
}

}  // namespace

std::optional<Descriptor> ConvertStrings::PerformDefaultImplementation() {
  const Value* direct = direct_parameter();
  std::optional<Value> unpacked = direct ? UnpackValue(*direct) : std::nullopt;
  const char* not_text = "Direct parameter is neither a string nor a list of strings.";
  if (!unpacked || !(unpacked->is_text() || unpacked->is_list())) {
    Fail(1421, not_text);
    return std::nullopt;
  }
  bool single = unpacked->is_text();
  List texts = single ? List{std::move(*unpacked)} : std::move(unpacked->list());
  // Every item is converted as text; a list item that is not one is refused like a
  // direct parameter that is not.
  for (const Value& t : texts) {
    if (!t.is_text()) {
      Fail(1421, not_text);
      return std::nullopt;
    }
  }
  if (texts.empty()) return MakeDescriptorForArray({});

  const Value* pattern = argument("formatString");
  bool integers = has_argument("asIntegers"), reals = has_argument("asReals");
  if (pattern && integers) {
    Fail(1422, "Cannot conver to both dates and integers.");
    return std::nullopt;
  }
  if (pattern && reals) {
    Fail(1423, "Cannot conver to both dates and reals.");
    return std::nullopt;
  }
  if (integers && reals) {
    Fail(1424, "Cannot conver to both integers and reals.");
    return std::nullopt;
  }
  if (!pattern && !integers && !reals) {
    Fail(1425, "You must specifiy one of the optional paramters.");
    return std::nullopt;
  }

  std::shared_ptr<icu::SimpleDateFormat> date_format;
  if (pattern) {
    UErrorCode status = U_ZERO_ERROR;
    date_format = std::make_shared<icu::SimpleDateFormat>(
        icu::UnicodeString(reinterpret_cast<const UChar*>(pattern->text().data()),
                           int32_t(pattern->text().size())),
        UserLocale(LocaleCategory::kTime), status);
    if (U_FAILURE(status)) {
      Fail(1426, u"The format string '" + pattern->text() + u"' is not a valid date pattern.");
      return std::nullopt;
    }
    date_format->adoptTimeZone(icu::TimeZone::detectHostTimeZone());
    // Strict, like the platform's date formatter: the whole text must follow the pattern.
    date_format->setLenient(false);
  }
  const Value* localized = argument("useLocalized");
  std::u16string separator = localized && localized->truth() ? LocalDecimalSeparator() : u".";

  SuspendExecution();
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
        if (pos.getErrorIndex() >= 0 || pos.getIndex() != s.length()) {
          Fail(1427, u"String '" + text + u"' could not be converted to date.");
          return;
        }
        out.push_back(Value::DateAt(when / 1000.0 - kSeconds1970To2001));
        continue;
      }
      auto number = ScanDouble(text, separator);
      if (!number) {
        Fail(1428, u"Unable to scan '" + text + u"'.");
        return;
      }
      if (std::isinf(*number)) {
        Fail(1429, u"Value '" + text + u"' is out of range.");
        return;
      }
      out.push_back(integers ? IntegerFor(*number) : Value::Real(*number));
    }
    ResumeWithValue(single ? out.front() : Value::ListOf(std::move(out)));
  });
  return std::nullopt;
}

}  // namespace tovrin
