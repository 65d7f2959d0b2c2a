#pragma once
// The client's text conversions on the hot paths, working straight on the bytes of
// 'utxt' descriptors (UTF-16 in host order) so that big arguments and results are not
// copied through std::u16string on their way in or out. Their results are exactly those
// of Utf8ToUtf16, Descriptor::Text and AppendUtf8 (scripting/text.h).
#include <string>
#include <string_view>

#include "scripting/descriptor.h"

namespace tovrin::cli {

// Whether `in` is well-formed UTF-8 (the same test Utf8ToUtf16 makes).
bool IsUtf8(std::string_view in);

// Strict UTF-8 → the data of a 'utxt' descriptor; false (and *out unspecified) on any
// ill-formed sequence.
bool Utf8ToUtxt(std::string_view in, std::string* out);
// The same as a 'utxt' atom; a long text is decoded on several threads.
bool Utf8ToUtxtAtom(std::string_view in, Descriptor* out);

// Appends the UTF-8 of the first `units` code units of utxt data (an unpaired surrogate
// becomes U+FFFD).
void AppendUtxtAsUtf8(const char* utxt, size_t units, std::string* out);
// No fewer bytes than the UTF-8 of the n code units at p: exact but for surrogate pairs
// (six bytes counted for four), or three per unit for a short text.
size_t Utf8SizeBound(const char* p, size_t n);

}  // namespace tovrin::cli
