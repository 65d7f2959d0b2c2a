#pragma once
// Four-character codes: a 32-bit value whose bytes, most significant first, are the
// four characters. Codes with bytes above 0x7F (such as 'aÂe4', where Â is 0xE5) are
// written with FourCCBytes or by their Mac OS Roman text.
#include <cstdint>
#include <string>
#include <string_view>

namespace tovrin {

using FourCC = uint32_t;

constexpr FourCC FourCCBytes(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
  return (FourCC(a) << 24) | (FourCC(b) << 16) | (FourCC(c) << 8) | FourCC(d);
}

// 'abcd' from a four-byte ASCII literal: FourCCOf("utxt").
constexpr FourCC FourCCOf(const char (&s)[5]) {
  return FourCCBytes(uint8_t(s[0]), uint8_t(s[1]), uint8_t(s[2]), uint8_t(s[3]));
}

// The system's own enumerators: letter, 0xE5, letter, digit ('aÂe1' … 'hÂe1').
constexpr FourCC EnumCode(char first, char third, char fourth) {
  return FourCCBytes(uint8_t(first), 0xE5, uint8_t(third), uint8_t(fourth));
}

// The four characters read as Mac OS Roman, in UTF-8 (for «xxxx» labels and JSON).
std::string FourCCToUtf8(FourCC code);
std::u16string FourCCToUtf16(FourCC code);
// Four characters that all exist in Mac OS Roman; false otherwise.
bool FourCCFromUtf16(std::u16string_view text, FourCC* out);
bool FourCCFromUtf8(std::string_view text, FourCC* out);

namespace code {
inline constexpr FourCC kUtxt = FourCCOf("utxt"), kUtf8 = FourCCOf("utf8"),
                        kUt16 = FourCCOf("ut16"), kTEXT = FourCCOf("TEXT"),
                        kSTXT = FourCCOf("STXT"), kItxt = FourCCOf("itxt");
inline constexpr FourCC kBool = FourCCOf("bool"), kTrue = FourCCOf("true"),
                        kFals = FourCCOf("fals");
inline constexpr FourCC kShor = FourCCOf("shor"), kUshr = FourCCOf("ushr"),
                        kLong = FourCCOf("long"), kMagn = FourCCOf("magn"),
                        kComp = FourCCOf("comp"), kUcom = FourCCOf("ucom");
inline constexpr FourCC kSing = FourCCOf("sing"), kDoub = FourCCOf("doub"),
                        kLdbl = FourCCOf("ldbl");
inline constexpr FourCC kLdt = FourCCOf("ldt ");
inline constexpr FourCC kList = FourCCOf("list"), kReco = FourCCOf("reco"),
                        kUsrf = FourCCOf("usrf"), kPcls = FourCCOf("pcls");
inline constexpr FourCC kProp = FourCCOf("prop"), kType = FourCCOf("type"),
                        kEnum = FourCCOf("enum"), kMsng = FourCCOf("msng"),
                        kNull = FourCCOf("null");
inline constexpr FourCC kRdat = FourCCOf("rdat"), kFurl = FourCCOf("furl"),
                        kAlis = FourCCOf("alis"), kFsrf = FourCCOf("fsrf"),
                        kScpt = FourCCOf("scpt");
// QuickDraw geometry (qd_geometry.h): a rectangle and a point of signed 16-bit values.
inline constexpr FourCC kQdrt = FourCCOf("qdrt"), kQDpt = FourCCOf("QDpt");
inline constexpr FourCC kDirect = FourCCOf("----"), kErrn = FourCCOf("errn"),
                        kErrs = FourCCOf("errs");
inline constexpr FourCC kObj = FourCCOf("obj "), kForm = FourCCOf("form"),
                        kWant = FourCCOf("want"), kSeld = FourCCOf("seld"),
                        kFrom = FourCCOf("from"), kIndx = FourCCOf("indx"),
                        kName = FourCCOf("name"), kData = FourCCOf("data");
}  // namespace code

}  // namespace tovrin
