#pragma once
// Text encodings at the edges of the system: values hold UTF-16 (char16_t), files and
// the wire hold UTF-8, legacy descriptors and four-character codes hold Mac OS Roman.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tovrin {

// Strict UTF-8 → UTF-16: false (and *out unspecified) on any ill-formed sequence,
// overlong form, surrogate code point or value above U+10FFFF. A long text is decoded in
// pieces on several threads (the same units as one pass).
bool Utf8ToUtf16(std::string_view in, std::u16string* out);
// The same, appended to what *out holds (the units of a text read a part at a time, each
// part ending where a sequence does, are those of the whole).
bool AppendUtf8ToUtf16(std::string_view in, std::u16string* out);
// Lenient form: ill-formed bytes become U+FFFD.
std::u16string FromUtf8(std::string_view in);
// A text of n code units, all zero, to be filled in place: a long one has its memory
// taken on several threads first (PopulatePages).
std::u16string ZeroedText(size_t n);

// Cut points of UTF-8 for work on several threads: n + 1 offsets from 0 to in.size(),
// each inner one on a byte that is not a continuation byte. No sequence runs past such a
// byte, so the pieces check and decode exactly as one pass over the whole text does.
std::vector<size_t> Utf8SequenceCuts(std::string_view in, size_t n);

// UTF-16 → UTF-8; an unpaired surrogate becomes U+FFFD.
std::string ToUtf8(std::u16string_view in);
void AppendUtf8(std::u16string_view in, std::string* out);

// Every byte has a Mac OS Roman character, so this cannot fail.
std::u16string MacRomanToUtf16(std::string_view in);
// The Mac OS Roman byte of a character, or -1 when it has none.
int Utf16ToMacRomanByte(char16_t c);

inline std::u16string U16(std::string_view utf8) { return FromUtf8(utf8); }

}  // namespace tovrin
