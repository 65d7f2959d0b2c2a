#include "commands/text/delimited_parse.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <string>
#include <utility>

namespace tovrin {
namespace {

bool IsLineBreak(char16_t c) {
  return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029;
}

// White space that is not a line break: the tab and the space separators.
bool IsBlank(char16_t c) {
  if (c == u' ' || c == u'\t') return true;
  if (c < 0x80) return false;
  return u_charType(c) == U_SPACE_SEPARATOR;
}

bool IsCsvSpecial(char16_t c) { return c == u',' || c == u'"' || IsLineBreak(c); }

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

// Rows straight as descriptors, for large results: no tree of values on the way.
struct DescriptorRows {
  Descriptor rows = Descriptor::List();
  Descriptor row = Descriptor::List();
  size_t width = 4;
  void Field(std::u16string_view f) {
    if (row.count() == 0) row.mutable_items().reserve(width);
    row.Append(arena.Text(f));
  }
  Descriptor::Arena arena;  // the long fields share blocks
  bool RowEmpty() const { return row.count() == 0; }
  void EndRow() {
    width = row.count();
    rows.Append(std::move(row));
    row = Descriptor::List();
  }
};

template <typename Rows>
void CsvInto(std::u16string_view text, Rows& out) {
  std::u16string field;
  bool quoted = false;
  const size_t n = text.size();
  auto end_row = [&] {
    if (!field.empty()) out.Field(field);
    field.clear();
    if (!out.RowEmpty()) out.EndRow();
    quoted = false;
  };
  size_t i = 0;
  while (i < n) {
    // Ordinary characters up to the next special one, in one piece.
    size_t j = i;
    while (j < n && !IsCsvSpecial(text[j])) ++j;
    if (j > i) {
      field.append(text.data() + i, j - i);
      i = j;
      if (i == n) break;
    }
    char16_t c = text[i];
    if (c == u'"') {
      if (quoted && i + 1 < n && text[i + 1] == u'"') {
        field.push_back(u'"');
        i += 2;
      } else {
        quoted = !quoted;
        ++i;
      }
    } else if (c == u',') {
      ++i;
      if (quoted) {
        field.push_back(u',');
        continue;
      }
      out.Field(field);
      field.clear();
      quoted = false;
      while (i < n && IsBlank(text[i])) ++i;
    } else {  // a line break
      size_t k = i;
      while (k < n && IsLineBreak(text[k])) ++k;
      if (quoted) {
        field.append(text.data() + i, k - i);
      } else {
        end_row();
      }
      i = k;
    }
  }
  end_row();
}

template <typename Rows>
void TsvInto(std::u16string_view text, Rows& out) {
  const size_t n = text.size();
  size_t start = 0;
  while (start < n) {
    size_t end = start;
    while (end < n && !(text[end] == u'\n' || text[end] == u'\r' || text[end] == 0x85 ||
                        text[end] == 0x2029))
      ++end;
    size_t field_start = start;
    for (size_t k = start; k <= end; ++k) {
      if (k == end || text[k] == u'\t') {
        out.Field(text.substr(field_start, k - field_start));
        field_start = k + 1;
      }
    }
    out.EndRow();
    if (end == n) break;
    start = end + ((text[end] == u'\r' && end + 1 < n && text[end + 1] == u'\n') ? 2 : 1);
  }
}

}  // namespace

List ParseCsv(std::u16string_view text) {
  ValueRows rows;
  CsvInto(text, rows);
  return std::move(rows.rows);
}

Descriptor ParseCsvDescriptor(std::u16string_view text) {
  DescriptorRows rows;
  // About one row per line feed; a few quoted line breaks only leave some room unused.
  rows.rows.mutable_items().reserve(size_t(std::count(text.begin(), text.end(), u'\n')) + 1);
  CsvInto(text, rows);
  return std::move(rows.rows);
}

List ParseTsv(std::u16string_view text) {
  ValueRows rows;
  TsvInto(text, rows);
  return std::move(rows.rows);
}

Descriptor ParseTsvDescriptor(std::u16string_view text) {
  DescriptorRows rows;
  rows.rows.mutable_items().reserve(size_t(std::count(text.begin(), text.end(), u'\n')) + 1);
  TsvInto(text, rows);
  return std::move(rows.rows);
}

}  // namespace tovrin
