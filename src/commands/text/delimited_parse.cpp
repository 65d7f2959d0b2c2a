#include "commands/text/delimited_parse.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <string>
#include <utility>

namespace tovrin {
namespace {

// The characters the rules look at, in UTF-16 code units or in UTF-8 bytes. Each function
// gives the length of the character at i when it is one of its kind, else 0. UTF-8 text
// here is always well formed.
struct Utf16Units {
  using Unit = char16_t;
  static bool IsLineBreak(char16_t c) {
    return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029;
  }
  static size_t LineBreak(std::u16string_view t, size_t i) { return IsLineBreak(t[i]) ? 1 : 0; }
  // White space that is not a line break: the tab and the space separators.
  static size_t Blank(std::u16string_view t, size_t i) {
    char16_t c = t[i];
    if (c == u' ' || c == u'\t') return 1;
    if (c < 0x80) return 0;
    return u_charType(c) == U_SPACE_SEPARATOR ? 1 : 0;
  }
  static bool CsvSpecial(std::u16string_view t, size_t i) {
    char16_t c = t[i];
    return c == u',' || c == u'"' || IsLineBreak(c);
  }
  // The paragraph breaks of TSV: LF, CR, U+0085, U+2029.
  static size_t ParagraphBreak(std::u16string_view t, size_t i) {
    char16_t c = t[i];
    return (c == u'\n' || c == u'\r' || c == 0x85 || c == 0x2029) ? 1 : 0;
  }
};

struct Utf8Units {
  using Unit = char;
  static uint8_t At(std::string_view t, size_t i) { return i < t.size() ? uint8_t(t[i]) : 0; }
  // U+0085 is C2 85; U+2028 and U+2029 are E2 80 A8 and E2 80 A9.
  static size_t LineBreak(std::string_view t, size_t i) {
    uint8_t c = uint8_t(t[i]);
    if (c >= 0x0A && c <= 0x0D) return 1;
    if (c == 0xC2) return At(t, i + 1) == 0x85 ? 2 : 0;
    if (c == 0xE2)
      return At(t, i + 1) == 0x80 && (At(t, i + 2) == 0xA8 || At(t, i + 2) == 0xA9) ? 3 : 0;
    return 0;
  }
  static size_t Blank(std::string_view t, size_t i) {
    uint8_t c = uint8_t(t[i]);
    if (c == ' ' || c == '\t') return 1;
    if (c < 0x80) return 0;
    UChar32 cp;
    size_t len;
    if (c < 0xE0) {
      len = 2;
      cp = ((c & 0x1F) << 6) | (At(t, i + 1) & 0x3F);
    } else if (c < 0xF0) {
      len = 3;
      cp = ((c & 0x0F) << 12) | ((At(t, i + 1) & 0x3F) << 6) | (At(t, i + 2) & 0x3F);
    } else {
      return 0;  // no space separator lies outside the Basic Multilingual Plane
    }
    return u_charType(cp) == U_SPACE_SEPARATOR ? len : 0;
  }
  static bool CsvSpecial(std::string_view t, size_t i) {
    uint8_t c = uint8_t(t[i]);
    if (c == ',' || c == '"') return true;
    if (c >= 0x0A && c <= 0x0D) return true;
    return (c == 0xC2 || c == 0xE2) && LineBreak(t, i) > 0;
  }
  static size_t ParagraphBreak(std::string_view t, size_t i) {
    uint8_t c = uint8_t(t[i]);
    if (c == '\n' || c == '\r') return 1;
    if (c == 0xC2) return At(t, i + 1) == 0x85 ? 2 : 0;
    if (c == 0xE2) return At(t, i + 1) == 0x80 && At(t, i + 2) == 0xA9 ? 3 : 0;
    return 0;
  }
};

// Rows as script values.
// Rows are usually alike, so each row starts with room for as many fields as the last.
struct ValueRows {
  List rows;
  List row;
  size_t width = 4;
  void Field(std::u16string_view f) {
    if (row.empty()) row.reserve(width);
    row.push_back(Value::Text(std::u16string(f)));
  }
  bool RowEmpty() const { return row.empty(); }
  void EndRow() {
    width = row.size();
    rows.push_back(Value::ListOf(std::move(row)));
    row = List();
  }
};

// Rows straight as descriptors, for large results: no tree of values on the way. Fields
// cut from UTF-16 are 'utxt' atoms, fields cut from UTF-8 'utf8' atoms (half the memory
// for most text, and written out as they are).
struct DescriptorRows {
  Descriptor rows = Descriptor::List();
  Descriptor row = Descriptor::List();
  size_t width = 4;
  void Field(std::u16string_view f) {
    if (row.count() == 0) row.mutable_items().reserve(width);
    row.Append(arena.Text(f));
  }
  void Field(std::string_view f) {
    if (row.count() == 0) row.mutable_items().reserve(width);
    row.Append(arena.Atom(code::kUtf8, f.data(), f.size()));
  }
  Descriptor::Arena arena;  // the long fields share blocks
  bool RowEmpty() const { return row.count() == 0; }
  void EndRow() {
    width = row.count();
    rows.Append(std::move(row));
    row = Descriptor::List();
  }
};

// The CSV rules over a text given whole or in pieces. A piece may end anywhere outside a
// character, except between a quote and the character after it, or between a comma and
// the blanks after it: a piece that ends right after a line feed always does.
template <typename U, typename Rows>
class CsvCutter {
 public:
  using View = std::basic_string_view<typename U::Unit>;
  explicit CsvCutter(Rows& out) : out_(out) {}

  void Feed(View text) {
    const size_t n = text.size();
    size_t i = 0;
    while (i < n) {
      // Ordinary characters up to the next special one, in one piece.
      size_t j = i;
      while (j < n && !U::CsvSpecial(text, j)) ++j;
      if (j > i) {
        field_.append(text.data() + i, j - i);
        i = j;
        if (i == n) break;
      }
      auto c = text[i];
      if (c == '"') {
        if (quoted_ && i + 1 < n && text[i + 1] == '"') {
          field_.push_back('"');
          i += 2;
        } else {
          quoted_ = !quoted_;
          ++i;
        }
      } else if (c == ',') {
        ++i;
        if (quoted_) {
          field_.push_back(',');
          continue;
        }
        out_.Field(View(field_));
        field_.clear();
        quoted_ = false;
        while (i < n) {
          size_t b = U::Blank(text, i);
          if (!b) break;
          i += b;
        }
      } else {  // a line break
        size_t k = i;
        while (k < n) {
          size_t b = U::LineBreak(text, k);
          if (!b) break;
          k += b;
        }
        if (quoted_) {
          field_.append(text.data() + i, k - i);
        } else {
          EndRow();
        }
        i = k;
      }
    }
  }
  void Finish() { EndRow(); }

 private:
  void EndRow() {
    if (!field_.empty()) out_.Field(View(field_));
    field_.clear();
    if (!out_.RowEmpty()) out_.EndRow();
    quoted_ = false;
  }
  Rows& out_;
  std::basic_string<typename U::Unit> field_;
  bool quoted_ = false;
};

// The TSV rules over a whole text, or over pieces that each end right after a line feed.
template <typename U, typename Rows>
void TsvInto(std::basic_string_view<typename U::Unit> text, Rows& out) {
  const size_t n = text.size();
  size_t start = 0;
  while (start < n) {
    size_t end = start, brk = 0;
    while (end < n && !(brk = U::ParagraphBreak(text, end))) ++end;
    size_t field_start = start;
    for (size_t k = start; k <= end; ++k) {
      if (k == end || text[k] == '\t') {
        out.Field(text.substr(field_start, k - field_start));
        field_start = k + 1;
      }
    }
    out.EndRow();
    if (end == n) break;
    start = end + ((text[end] == '\r' && end + 1 < n && text[end + 1] == '\n') ? 2 : brk);
  }
}

}  // namespace

List ParseCsv(std::u16string_view text) {
  ValueRows rows;
  CsvCutter<Utf16Units, ValueRows> cut(rows);
  cut.Feed(text);
  cut.Finish();
  return std::move(rows.rows);
}

Descriptor ParseCsvDescriptor(std::u16string_view text) {
  DescriptorRows rows;
  // About one row per line feed; a few quoted line breaks only leave some room unused.
  rows.rows.mutable_items().reserve(size_t(std::count(text.begin(), text.end(), u'\n')) + 1);
  CsvCutter<Utf16Units, DescriptorRows> cut(rows);
  cut.Feed(text);
  cut.Finish();
  return std::move(rows.rows);
}

List ParseTsv(std::u16string_view text) {
  ValueRows rows;
  TsvInto<Utf16Units>(text, rows);
  return std::move(rows.rows);
}

Descriptor ParseTsvDescriptor(std::u16string_view text) {
  DescriptorRows rows;
  rows.rows.mutable_items().reserve(size_t(std::count(text.begin(), text.end(), u'\n')) + 1);
  TsvInto<Utf16Units>(text, rows);
  return std::move(rows.rows);
}

struct Utf8RowParser::State {
  DescriptorRows rows;
  CsvCutter<Utf8Units, DescriptorRows> csv{rows};
};

Utf8RowParser::Utf8RowParser(bool csv) : csv_(csv), state_(std::make_unique<State>()) {}
Utf8RowParser::~Utf8RowParser() = default;

void Utf8RowParser::ExpectRows(size_t n) { state_->rows.rows.mutable_items().reserve(n); }

void Utf8RowParser::Feed(std::string_view piece) {
  if (csv_) state_->csv.Feed(piece);
  else TsvInto<Utf8Units>(piece, state_->rows);
}

Descriptor Utf8RowParser::Finish() {
  if (csv_) state_->csv.Finish();
  return std::move(state_->rows.rows);
}

}  // namespace tovrin
