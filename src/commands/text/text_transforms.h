#pragma once
// The pure text transforms of 'modify string', each a function of its text alone (no
// options, no files); 'clean string' and the command's own pipeline both use them.
#include <optional>
#include <string>
#include <string_view>

namespace tovrin {

class FixedRegex;

// The fixed patterns of tidying spaces, shared with 'clean string': spaces at the start of
// a line, spaces at its end, and runs of two or more spaces.
extern const FixedRegex kLineStartSpaces;
extern const FixedRegex kLineEndSpaces;
extern const FixedRegex kSpaceRuns;

// Case by the root locale's full mappings (‹ß› upper-cases to ‹SS›).
std::u16string UpperCase(std::u16string_view text);
std::u16string LowerCase(std::u16string_view text);
// Each run of non-white-space characters is one word, its first character in title case
// and the rest in lower case.
std::u16string CapitalizeWords(std::u16string_view text);
// Unicode white space removed from both ends.
std::u16string Trim(std::u16string_view text);
// Typographic single and double quotes made straight.
std::u16string StraightenQuotes(std::u16string text);
// Straight quotes and apostrophes made typographic, by what stands before them.
std::u16string CurlQuotes(std::u16string_view text);
// Spaces at the start and end of each line removed, runs of spaces made one.
std::u16string TidySpaces(std::u16string_view text);
// Lines of nothing but spaces and tabs removed, and such a last line.
std::u16string RemoveBlankLines(std::u16string_view text);
// Percent escapes of the UTF-8 bytes of every character outside the URL-legal set
// (letters, digits, "-._~" and "!#$&'()*+,/:;=?@"); with escape_reserved also of
// ":/?@;,&=+$". Nothing for a text with an unpaired surrogate.
std::optional<std::string> UrlEncode(std::u16string_view text, bool escape_reserved);
// Nothing for a malformed escape or bytes that are not UTF-8.
std::optional<std::u16string> UrlDecode(std::u16string_view text);
std::u16string XmlEscape(std::u16string_view text);
// Unknown entities and malformed or out-of-range references stay as they are.
std::u16string XmlUnescape(std::u16string_view text);
std::string Md5Hex(std::u16string_view text);
// Tilde expanded; empty and "." components removed; in absolute paths ".." removes the
// component before it (never going above "/"); no trailing slash. Purely textual: the
// file system is not consulted.
std::u16string StandardizePath(std::u16string_view path);

}  // namespace tovrin
