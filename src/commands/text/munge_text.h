#pragma once
#include <cstdint>
#include <optional>

#include "scripting/command.h"
#include "scripting/fourcc.h"

namespace tovrin {

// The operations of 'modify string', by their enumerator codes.
namespace munge {
inline constexpr FourCC kUpper = EnumCode('b', 'e', '1'), kLower = EnumCode('b', 'e', '2'),
                        kCapitalize = EnumCode('b', 'e', '3'), kTrim = EnumCode('b', 'e', '4'),
                        kPad = EnumCode('b', 'e', '5'), kUrlEncode = EnumCode('b', 'e', '6'),
                        kUrlEncodeAll = EnumCode('b', 'e', '7'),
                        kUrlDecode = EnumCode('b', 'e', '8'), kXmlEscape = EnumCode('b', 'e', '9'),
                        kMd5 = EnumCode('b', 'e', 'a'), kTransform = EnumCode('b', 'e', 'b'),
                        kCsv = EnumCode('b', 'e', 'c'), kCurlQuotes = EnumCode('b', 'e', 'd'),
                        kStraightenQuotes = EnumCode('b', 'e', 'e'),
                        kHexToAny = EnumCode('b', 'e', 'f'), kXmlUnescape = EnumCode('b', 'e', 'g'),
                        kToXmlDecimal = EnumCode('b', 'e', 'h'), kToXmlHex = EnumCode('b', 'e', 'i'),
                        kStandardizePath = EnumCode('b', 'e', 'j'), kTsv = EnumCode('b', 'e', 'k'),
                        kTidySpaces = EnumCode('b', 'e', 'l'), kRemoveBlankLines = EnumCode('b', 'e', 'm');
}  // namespace munge

// The longest text padding may build, in UTF-16 code units (32 MiB of text).
inline constexpr int64_t kMaxPadLength = int64_t(1) << 24;

// Applies a list of text operations to a text, each list of texts or the text of files.
class MungeText : public Command {
 public:
  std::optional<Descriptor> PerformDefaultImplementation() override;
};

}  // namespace tovrin
