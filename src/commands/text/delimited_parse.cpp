#include "commands/text/delimited_parse.h"

#include <unicode/uchar.h>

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

}  // namespace

List ParseCsv(std::u16string_view text) {
  List rows;
  List row;
  std::u16string field;
  bool quoted = false;
  const size_t n = text.size();
  auto end_row = [&] {
    if (!field.empty()) row.push_back(Value::Text(std::move(field)));
    field.clear();
    if (!row.empty()) rows.push_back(Value::ListOf(std::move(row)));
    row = List();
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
      row.push_back(Value::Text(std::move(field)));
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
  return rows;
}

List ParseTsv(std::u16string_view text) {
  List rows;
  const size_t n = text.size();
  size_t start = 0;
  while (start < n) {
    size_t end = start;
    while (end < n && !(text[end] == u'\n' || text[end] == u'\r' || text[end] == 0x85 ||
                        text[end] == 0x2029))
      ++end;
    List row;
    size_t field_start = start;
    for (size_t k = start; k <= end; ++k) {
      if (k == end || text[k] == u'\t') {
        row.push_back(Value::Text(std::u16string(text.substr(field_start, k - field_start))));
        field_start = k + 1;
      }
    }
    rows.push_back(Value::ListOf(std::move(row)));
    if (end == n) break;
    start = end + ((text[end] == u'\r' && end + 1 < n && text[end + 1] == u'\n') ? 2 : 1);
  }
  return rows;
}

}  // namespace tovrin
