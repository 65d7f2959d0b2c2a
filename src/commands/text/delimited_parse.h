#pragma once
// Comma- and tab-separated text cut into rows. A row is a list of texts; nothing is
// converted to numbers and nothing is trimmed beyond what the rules below say.
#include <memory>
#include <string_view>

#include "scripting/descriptor.h"
#include "scripting/value.h"

namespace tovrin {

// CSV: a straight double quote switches the quoted state (off at the start of every
// field) and is not kept; two of them inside a quoted field give one. Outside quotes a
// comma ends the field (white space right after it is skipped) and a run of line breaks
// (U+000A–U+000D, U+0085, U+2028, U+2029) ends the row, so CR LF and blank lines make no
// extra rows; inside quotes both are kept. A row's last field is kept only when it is not
// empty and a row only when it holds a field. An empty text gives an empty list.
List ParseCsv(std::u16string_view text);

// Tab-separated: one row per paragraph (ended by LF, CR, CR LF, U+0085 or U+2029; a break
// at the very end starts no new paragraph), each cut at every tab, empty fields kept. An
// empty paragraph between two breaks is a row of one empty text. Quotes mean nothing. An
// empty text gives an empty list.
List ParseTsv(std::u16string_view text);

// The same rows built straight into a 'list' descriptor of 'list's of 'utxt'.
Descriptor ParseCsvDescriptor(std::u16string_view text);
Descriptor ParseTsvDescriptor(std::u16string_view text);

// The same rows cut from well-formed UTF-8 given in pieces (a file read a block at a time),
// its fields 'utf8' atoms: exactly the rows the text decoded to UTF-16 gives. Each piece but
// the last must end right after a line feed (a byte never found inside a character).
class Utf8RowParser {
 public:
  explicit Utf8RowParser(bool csv);  // false: tab-separated
  ~Utf8RowParser();
  void ExpectRows(size_t n);  // room for about n rows
  void Feed(std::string_view piece);
  Descriptor Finish();

 private:
  struct State;
  bool csv_;
  std::unique_ptr<State> state_;
};

}  // namespace tovrin
