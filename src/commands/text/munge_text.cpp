#include <openssl/evp.h>
#include <unicode/locid.h>
#include <unicode/translit.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf16.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

#include "commands/text/delimited_parse.h"
#include "commands/text/icu_regex.h"
#include "commands/text/text_transforms.h"
#include "commands/text/text_walk.h"
#include "scripting/dictionary.h"
#include "scripting/pack.h"
#include "scripting/text.h"

namespace tovrin {
namespace {

// The argument keys, as the row declares them and the code reads them.
constexpr char kArgStringMungeOption[] = "stringMungeOption";
constexpr char kArgPadString[] = "padString";
constexpr char kArgPadLength[] = "padLength";
constexpr char kArgTransformName[] = "transformName";
constexpr char kArgTransformInverse[] = "transformInverse";

constexpr ErrorSpec kErrConversion1021{1021, "Conversion failed, reason unknown.",
                                       "decomposing the text (canonical) fails"};
constexpr ErrorSpec kErrConversion1022{1022, "Conversion failed, reason unknown.",
                                       "decomposing the text (compatibility) fails"};
constexpr ErrorSpec kErrConversion1023{1023, "Conversion failed, reason unknown.",
                                       "composing the text fails"};
constexpr ErrorSpec kErrNoTransform{1024, "No 'ICU transform' parameter specified.",
                                    "a transform is asked for without its name"};
constexpr ErrorSpec kErrTransform{1025, "ICU transform failed. Invalid transform specified?",
                                  "the transform's name is not one the library knows"};
constexpr ErrorSpec kErrUnreadable{1026, "{reason}", "a file given for its text cannot be read"};
constexpr ErrorSpec kErrPadNegative{1027, "The pad length must be 0 or more.", "the pad length is negative"};
constexpr ErrorSpec kErrPadTooLong{1027, "The pad length must be {limit} or less.",
                                   "the pad length is beyond the limit"};
constexpr ErrorSpec kErrPadEmpty{1028, "The pad string can’t be empty when the text needs padding.",
                                 "the pad string is empty and the text is shorter than the pad length"};
constexpr ErrorSpec kErrUrlDecode{
    1029,
    "The text can’t be URL-decoded: it holds a malformed percent escape or escaped bytes that "
    "aren’t UTF-8.",
    "URL decoding meets a malformed escape or bytes that are not UTF-8"};
constexpr ErrorSpec kErrUrlEncode{1030, "The text can’t be URL-encoded: it holds an unpaired surrogate.",
                                  "URL encoding meets an unpaired surrogate"};

// The operations of 'modify string', by their enumerator codes.
namespace munge {
constexpr FourCC kUpper = EnumCode('b', 'e', '1'), kLower = EnumCode('b', 'e', '2'),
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
constexpr int64_t kMaxPadLength = int64_t(1) << 24;

std::u16string FromIcu(const icu::UnicodeString& s) {
  return std::u16string(s.getBuffer(), size_t(s.length()));
}

// The state of one command's work: its options, read once, and the transforms it made.
struct Munger {
  // Operation codes in the order they run; a code may appear more than once.
  std::vector<FourCC> options;
  std::u16string pad_string = u" ";
  int64_t pad_length = 20;
  // Unset when no name was given, which the transform operation reports as 1024 before it asks ICU
  // for anything.
  std::optional<std::u16string> transform_name;
  bool transform_inverse = false;
  // One slot for each transform, filled on first use and kept for later texts. The name and
  // direction stay fixed while the work runs, so one slot is enough for named.
  std::unique_ptr<icu::Transliterator> named, hex_to_any, to_xml_decimal, to_xml_hex;
  // Set when the direct parameter is one text or file: a parse then builds its rows here,
  // straight as descriptors, and sets rows_built.
  Descriptor* rows = nullptr;
  // Tells the queued work to answer with the rows, because the value returned beside them is an
  // empty placeholder.
  bool rows_built = false;

  // Runs one ICU transform; false when it cannot be made.
  static bool Transliterate(std::unique_ptr<icu::Transliterator>& cache, const char16_t* id,
                            UTransDirection dir, std::u16string* text) {
    if (!cache) {
      UParseError where;
      UErrorCode status = U_ZERO_ERROR;
      cache.reset(icu::Transliterator::createInstance(icu::UnicodeString(id), dir, where, status));
      if (U_FAILURE(status)) cache.reset();
      if (!cache) return false;
    }
    if (text->size() <= size_t(kTransliterateWhole)) {
      icu::UnicodeString s(text->data(), int32_t(text->size()));
      cache->transliterate(s);
      *text = FromIcu(s);
      return true;
    }
    // A long text goes through in runs of whole lines (a transform can take seconds a
    // megabyte), so that a requester that went away stops it between two runs, and no
    // change in a run moves the rest of the text. Each run is its own context: rules look
    // no further than the line feed that ends it.
    std::u16string out;
    out.reserve(text->size());
    for (size_t start = 0, n = text->size(); start < n;) {
      if (CancelRequested()) throw WorkCancelled();
      size_t cut = std::min(n, start + size_t(kTransliterateRun));
      while (cut < n && (*text)[cut - 1] != u'\n') ++cut;
      icu::UnicodeString run(text->data() + start, int32_t(cut - start));
      cache->transliterate(run);
      out.append(run.getBuffer(), size_t(run.length()));
      start = cut;
    }
    *text = std::move(out);
    return true;
  }
  // Texts up to this long go through in one piece; longer ones in runs of about this long.
  static constexpr int32_t kTransliterateWhole = 1 << 16, kTransliterateRun = 1 << 14;

  // mungeTheText: the options in order on one text; a parse operation answers its rows at
  // once. Nothing with *error set.
  std::optional<Value> MungeTheText(std::u16string text, Status* error, size_t first = 0) {
    using namespace munge;
    for (size_t index = first; index < options.size(); ++index) {
      if (CancelRequested()) throw WorkCancelled();  // a long text takes a while per step
      FourCC op = options[index];
      switch (op) {
        case kUpper: text = UpperCase(text); break;
        case kLower: text = LowerCase(text); break;
        case kCapitalize: text = CapitalizeWords(text); break;
        case kTrim: text = Trim(text); break;
        case kPad: {
          if (pad_length < 0) {
            *error = Error(kErrPadNegative);
            return std::nullopt;
          }
          size_t want = size_t(pad_length);
          if (text.size() >= want) {
            text.resize(want);
            break;
          }
          if (pad_length > kMaxPadLength) {
            *error = Error(kErrPadTooLong, kMaxPadLength);
            return std::nullopt;
          }
          if (pad_string.empty()) {
            *error = Error(kErrPadEmpty);
            return std::nullopt;
          }
          text.reserve(want);
          for (size_t k = 0; text.size() < want; ++k) text.push_back(pad_string[k % pad_string.size()]);
          break;
        }
        case kUrlEncode:
        case kUrlEncodeAll: {
          auto encoded = UrlEncode(text, op == kUrlEncodeAll);
          if (!encoded) {
            *error = Error(kErrUrlEncode);
            return std::nullopt;
          }
          text = FromUtf8(*encoded);
          break;
        }
        case kUrlDecode: {
          auto decoded = UrlDecode(text);
          if (!decoded) {
            *error = Error(kErrUrlDecode);
            return std::nullopt;
          }
          text = std::move(*decoded);
          break;
        }
        case kXmlEscape: text = XmlEscape(text); break;
        case kXmlUnescape: text = XmlUnescape(text); break;
        case kMd5: text = FromUtf8(Md5Hex(text)); break;
        case kTransform: {
          if (!transform_name) {
            *error = Error(kErrNoTransform);
            return std::nullopt;
          }
          if (!Transliterate(named, transform_name->c_str(),
                             transform_inverse ? UTRANS_REVERSE : UTRANS_FORWARD, &text)) {
            *error = Error(kErrTransform);
            return std::nullopt;
          }
          break;
        }
        case kHexToAny:
          if (!Transliterate(hex_to_any, u"Hex-Any", UTRANS_FORWARD, &text)) {
            *error = Error(kErrConversion1023);
            return std::nullopt;
          }
          break;
        case kToXmlDecimal:
          if (!Transliterate(to_xml_decimal, u"[^\\x20-\\x7e]-Hex/XML10", UTRANS_FORWARD, &text)) {
            *error = Error(kErrConversion1021);
            return std::nullopt;
          }
          break;
        case kToXmlHex:
          if (!Transliterate(to_xml_hex, u"[^\\x20-\\x7e]-Hex/XML", UTRANS_FORWARD, &text)) {
            *error = Error(kErrConversion1022);
            return std::nullopt;
          }
          break;
        case kCsv:
        case kTsv:
          if (rows) {
            *rows = op == kCsv ? ParseCsvDescriptor(text) : ParseTsvDescriptor(text);
            rows_built = true;
            return Value();
          }
          return Value::ListOf(op == kCsv ? ParseCsv(text) : ParseTsv(text));
        case kCurlQuotes: text = CurlQuotes(text); break;
        case kStraightenQuotes: text = StraightenQuotes(std::move(text)); break;
        case kStandardizePath: text = StandardizePath(text); break;
        case kTidySpaces: text = TidySpaces(text); break;
        case kRemoveBlankLines: text = RemoveBlankLines(text); break;
        default: break;  // codes of no operation are skipped
      }
    }
    return Value::Text(std::move(text));
  }
};

// Bytes that are entirely well-formed UTF-8 (no overlong forms, surrogates or values
// above U+10FFFF), as the file reader decodes them. *carry receives an incomplete sequence
// at the end, to be completed by the next block.
bool ValidUtf8Block(std::string_view block, std::string* carry) {
  const auto* s = reinterpret_cast<const unsigned char*>(block.data());
  size_t n = block.size(), i = 0;
  while (i < n) {
    // Eight ASCII bytes at a time.
    while (i + 8 <= n) {
      uint64_t w;
      std::memcpy(&w, s + i, 8);
      // The mask picks the top bit of each of the eight bytes, which ASCII leaves clear. One set
      // bit sends the block to the step-by-step check. The memcpy allows a read at any alignment.
      if (w & 0x8080808080808080ull) break;
      i += 8;
    }
    // The fast loop can end exactly at the end of the block, where s[i] would be out of bounds.
    if (i >= n) break;
    unsigned char c = s[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    size_t len;
    uint32_t cp, min;
    // Lead bytes C0 and C1 could only begin overlong forms, and F5 and above would pass U+10FFFF,
    // so both are refused here. min is the smallest code point that needs this length.
    if (c >= 0xC2 && c <= 0xDF) { len = 2; cp = c & 0x1F; min = 0x80; }
    else if (c >= 0xE0 && c <= 0xEF) { len = 3; cp = c & 0x0F; min = 0x800; }
    else if (c >= 0xF0 && c <= 0xF4) { len = 4; cp = c & 0x07; min = 0x10000; }
    else return false;
    // The block may cut a character in two. The bytes present must be continuations, and at most 3
    // go to carry: E2 82 waits here until AC completes U+20AC in the next block. The value is
    // checked then.
    if (i + len > n) {
      for (size_t k = i + 1; k < n; ++k)
        if ((s[k] & 0xC0) != 0x80) return false;
      carry->assign(block.substr(i));
      return true;
    }
    for (size_t k = 1; k < len; ++k) {
      if ((s[i + k] & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (s[i + k] & 0x3F);
    }
    // Catches what the lead byte cannot show: E0 80 80 gives 0, below 0x800, and ED A0 80 gives
    // the surrogate D800.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += len;
  }
  carry->clear();
  return true;
}

// A regular file opened to be read from start to end, its size in *size when given; -1
// when it cannot be opened or is not a regular file (the callers then read it the usual
// way).
int OpenRegularFileToRead(const std::string& path, off_t* size) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return -1;
  }
  posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  if (size) *size = st.st_size;
  return fd;
}

// The MD5 of a file's text without making the text: the digest of its bytes when they are
// UTF-8 (which is what encoding the decoded text again would give). Nothing when the file
// cannot be read or is not UTF-8; the caller then reads it the usual way.
std::optional<std::string> Md5OfUtf8File(const std::string& path) {
  int fd = OpenRegularFileToRead(path, nullptr);
  if (fd < 0) return std::nullopt;
  std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  EVP_DigestInit_ex(ctx.get(), EVP_md5(), nullptr);
  // Two buffers: this thread reads and checks one block while another thread digests the
  // block before it. Each buffer keeps 4 bytes in front for the unfinished sequence that
  // the previous block ended with.
  constexpr size_t kBlock = 4 << 20, kFront = 4;
  std::unique_ptr<char[]> bufs[2] = {std::unique_ptr<char[]>(new char[kFront + kBlock]),
                                     std::unique_ptr<char[]>(new char[kFront + kBlock])};
  std::thread digest;
  char carry[kFront];
  size_t carry_len = 0;
  bool ok = true;
  for (size_t k = 0;; ++k) {
    char* block = bufs[k % 2].get() + kFront;
    ssize_t r;
    do r = ::read(fd, block, kBlock); while (r < 0 && errno == EINTR);
    if (r <= 0) {
      ok = r == 0 && carry_len == 0;  // a read error, or a sequence cut off by the end
      break;
    }
    std::memcpy(block - carry_len, carry, carry_len);
    std::string_view checked(block - carry_len, carry_len + size_t(r));
    std::string rest;
    if (!ValidUtf8Block(checked, &rest)) {
      ok = false;
      break;
    }
    carry_len = rest.size();
    std::memcpy(carry, rest.data(), carry_len);
    if (digest.joinable()) digest.join();
    digest = std::thread([&ctx, block, r] { EVP_DigestUpdate(ctx.get(), block, size_t(r)); });
  }
  if (digest.joinable()) digest.join();
  ::close(fd);
  if (!ok) return std::nullopt;
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_DigestFinal_ex(ctx.get(), md, &len);
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned i = 0; i < len; ++i) {
    out.push_back(kHex[md[i] >> 4]);
    out.push_back(kHex[md[i] & 15]);
  }
  return out;
}

// The rows of a file's text cut straight from its bytes when they are UTF-8, a block at a
// time, so that neither the whole text nor its UTF-16 form is ever held. Nothing when the
// file cannot be read or is not UTF-8; the caller then reads it the usual way.
std::optional<Descriptor> RowsOfUtf8File(const std::string& path, bool csv) {
  off_t size = 0;
  int fd = OpenRegularFileToRead(path, &size);
  if (fd < 0) return std::nullopt;
  // Each block is cut after its last line feed; the bytes after it start the next one.
  constexpr size_t kBlock = 1 << 20;
  std::vector<char> buf;
  size_t have = 0;  // bytes carried over, at the front of buf
  Utf8RowParser parser(csv);
  bool first = true, ok = true;
  for (;;) {
    if (buf.size() < have + kBlock) buf.resize(have + kBlock);
    ssize_t r;
    do r = ::read(fd, buf.data() + have, kBlock); while (r < 0 && errno == EINTR);
    if (r < 0) {
      ok = false;
      break;
    }
    const size_t total = have + size_t(r);
    size_t cut = total;
    if (r > 0) {
      const void* lf = memrchr(buf.data() + have, '\n', size_t(r));
      if (!lf) {
        have = total;
        continue;
      }
      cut = size_t(static_cast<const char*>(lf) - buf.data()) + 1;
    }
    std::string_view piece(buf.data(), cut);
    std::string open_sequence;
    if (!ValidUtf8Block(piece, &open_sequence) || !open_sequence.empty()) {
      ok = false;
      break;
    }
    if (first && r > 0) {
      // About as many rows in the whole file as this block has line feeds for its size,
      // and some more: room never used is never touched, while growing would copy them all.
      size_t lines = size_t(std::count(piece.begin(), piece.end(), '\n'));
      parser.ExpectRows(size_t(double(lines) * double(size) / double(cut) * 1.2) + 1);
    }
    first = false;
    parser.Feed(piece);
    if (r == 0) break;
    std::memmove(buf.data(), buf.data() + cut, total - cut);
    have = total - cut;
  }
  ::close(fd);
  if (!ok) return std::nullopt;
  return parser.Finish();
}

const EnumerationSpec* Modifications() {
  return Dictionary::Get().FindEnumeration("string modification");
}

// One option: an enumerator, its code as a number, or its term as text. Nothing for a
// value that cannot name one.
std::optional<FourCC> OptionCode(const Descriptor& d) {
  // The data is read as a code only when it has the four bytes of one.
  if ((d.type() == code::kEnum || d.type() == code::kType) && d.data().size() == 4)
    return *d.CodeValue();
  if (IsTextType(d.type())) {
    std::u16string t = DescriptorTextValue(d);
    // Terms are compared first, so a text that is both a term and a possible four-character code
    // gets the term's code.
    if (const EnumerationSpec* e = Modifications())
      for (const EnumeratorSpec& en : e->enumerators)
        if (t == FromUtf8(en.term)) return en.code;
    FourCC c;
    if (FourCCFromUtf16(t, &c)) return c;
    return FourCC(0);  // a text naming nothing: skipped like an unknown code
  }
  // Lists and records name no operation and fall through to nothing, which the command reports as
  // an error.
  if (!d.is_list() && !d.is_record()) {
    auto v = Unpack(d);
    if (v && v->is_integer()) return FourCC(uint32_t(v->integer().value));
  }
  return std::nullopt;
}

// Applies a list of text operations to a text, each list of texts or the text of files.
class MungeText : public Command {
 public:
  std::optional<Descriptor> PerformDefaultImplementation() override;
};

}  // namespace

std::optional<Descriptor> MungeText::PerformDefaultImplementation() {
  SuspendExecution();
  auto munger = std::make_shared<Munger>();
  if (const Value* o = argument(kArgStringMungeOption)) {
    const Descriptor* d = o->is_descriptor() ? &o->descriptor() : nullptr;
    std::optional<Descriptor> packed;
    if (!d) {
      packed = MakeDescriptor(*o);
      d = packed ? &*packed : nullptr;
    }
    if (d) {
      std::vector<Descriptor> items = d->is_list() ? d->items() : std::vector<Descriptor>{*d};
      for (const Descriptor& item : items) {
        auto code = OptionCode(item);
        if (!code) {
          Fail(CantMakeError(item, "constant"));
          return std::nullopt;
        }
        munger->options.push_back(*code);
      }
    }
  }
  if (const Value* p = argument(kArgPadString); p && p->is_text()) munger->pad_string = p->text();
  if (const Value* l = argument(kArgPadLength); l && l->is_integer()) munger->pad_length = l->integer().value;
  if (const Value* t = argument(kArgTransformName); t && t->is_text()) munger->transform_name = t->text();
  if (const Value* r = argument(kArgTransformInverse); r && r->is_number())
    munger->transform_inverse = r->truth();
  std::optional<Value> direct;
  if (const Value* d = direct_parameter()) direct = *d;

  QueueWork([this, munger, direct = std::move(direct)] {
    if (!direct) {
      ResumeWithNothing();
      return;
    }
    bool one_text = !direct->is_list() && !(direct->is_descriptor() && direct->descriptor().is_list());
    Descriptor rows;
    if (one_text) munger->rows = &rows;
    auto set_error = [this](const Status& error) {
      SetScriptErrorNumber(error.number);
      SetScriptErrorString(error.message);
    };
    FileShortcut from_file;
    if (!munger->options.empty() && munger->options.front() == munge::kMd5) {
      from_file = [&](const std::string& path) -> FileShortcutResult {
        auto hex = Md5OfUtf8File(path);
        if (!hex) return {};
        Status error;
        auto v = munger->MungeTheText(FromUtf8(*hex), &error, 1);
        if (!v) set_error(error);
        return {true, std::move(v)};
      };
    }
    // Rows of one file whose text is parsed before anything else changes it.
    if (one_text && !munger->options.empty() &&
        (munger->options.front() == munge::kCsv || munger->options.front() == munge::kTsv)) {
      bool csv = munger->options.front() == munge::kCsv;
      from_file = [&rows, munger, csv](const std::string& path) -> FileShortcutResult {
        auto parsed = RowsOfUtf8File(path, csv);
        if (!parsed) return {};
        rows = std::move(*parsed);
        munger->rows_built = true;
        return {true, Value()};
      };
    }
    auto result = WalkTexts(*this, *direct, kErrUnreadable, [&](std::u16string&& text) -> std::optional<Value> {
      Status error;
      auto v = munger->MungeTheText(std::move(text), &error);
      if (!v) set_error(error);
      return v;
    }, &from_file);
    if (!result) {
      ResumeWithErrorAlreadySet();
      return;
    }
    if (munger->rows_built) {
      ResumeExecutionWithResult(std::move(rows));
      return;
    }
    ResumeWithValue(*result);
  });
  return std::nullopt;
}

namespace {

const DictionaryRows kRows([](Dictionary& d) {
  using namespace munge;
  d.AddEnumeration({
      .name = "string modification",
      .enumerators =
          {
              {"upper case", kUpper, "full Unicode upper case, no locale"},
              {"lower case", kLower, "full Unicode lower case, no locale"},
              {"capitalize words", kCapitalize,
               "the first character of each word (a run of characters between white space "
               "and line breaks) in title case, the rest in lower case"},
              {"trim", kTrim, "white space and line breaks removed from both ends"},
              {"pad", kPad,
               "cut to 'pad length' UTF-16 code units, or extended to it by repeating the "
               "'pad string'"},
              {"url encode", kUrlEncode,
               "percent escapes (upper-case hex) of the UTF-8 bytes of every character but "
               "the letters A–Z a–z, the digits and - . _ ~ ! # $ & ' ( ) * + , / : ; = ? @; "
               "a text with an unpaired surrogate is error 1030"},
              {"url encode all", kUrlEncodeAll,
               "as 'url encode', and : / ? @ ; , & = + $ are escaped too"},
              {"url decode", kUrlDecode,
               "percent escapes replaced by their bytes, read as UTF-8; a malformed escape "
               "or bytes that are not UTF-8 is error 1029"},
              {"xml escape", kXmlEscape, "& < > \" ' as &amp; &lt; &gt; &quot; &apos;"},
              {"md5", kMd5, "MD5 of the UTF-8 bytes, 32 lower-case hex digits"},
              {"icu transform", kTransform,
               "the ICU transform named by 'transform', reversed with 'inverse transform'"},
              {"parse csv", kCsv, "rows of comma-separated fields; ends the processing"},
              {"curl quotes", kCurlQuotes, "straight quotes and apostrophes made typographic"},
              {"straighten quotes", kStraightenQuotes, "typographic quotes made straight"},
              {"hex to text",
               kHexToAny, "ICU transform Hex-Any (\\u0041 and the like to characters)"},
              {"xml unescape", kXmlUnescape,
               "the five predefined entities and decimal or hex character references to "
               "characters; unknown entities and malformed references stay as they are"},
              {"to xml decimal", kToXmlDecimal,
               "every character outside printable ASCII as &#NNN;"},
              {"to xml hex", kToXmlHex, "every character outside printable ASCII as &#xHHHH;"},
              {"standardize path", kStandardizePath,
               "leading ~ or ~user expanded, empty and . components removed, .. resolved "
               "textually in absolute paths (relative paths keep them), no trailing slash; "
               "the file system is not consulted"},
              {"parse tsv", kTsv,
               "rows of tab-separated fields, one per paragraph; ends the processing"},
              {"tidy spaces", kTidySpaces,
               "spaces removed at the start and end of lines, runs of spaces made one"},
              {"remove blank lines", kRemoveBlankLines,
               "lines that are empty or hold only spaces and tabs removed"},
          },
  });

  d.AddCommand({
      .class_name = "TVRMungeText",
      .term = "modify string",
      .event_class = event::kTovrinSuite,
      .event_id = FourCCOf("aMng"),
      .has_direct = true,
      .direct = {.type = ArgType::kAnything, .optional = false,
                 .help = "a text, a list (nesting kept), a file (its text; the file is not "
                         "changed); any other value comes back unchanged"},
      .args =
          {
              {.key = kArgStringMungeOption, .term = "doing", .code = FourCCOf("aDoi"),
               .type = ArgType::kAnything, .enumeration = "string modification",
               .help = "one modification or a list of them, applied in order (an "
                       "enumerator, its code, or its term as text); codes of no "
                       "modification are skipped. 'parse csv' and 'parse tsv' end the "
                       "processing with their rows",
               .default_text = "none: the text comes back unchanged"},
              {.key = kArgPadString, .term = "pad string", .code = FourCCOf("aPds"),
               .type = ArgType::kText,
               .help = "what 'pad' repeats; empty while padding is needed is error 1028",
               .default_text = "\" \""},
              {.key = kArgPadLength, .term = "pad length", .code = FourCCOf("aPdl"),
               .type = ArgType::kInteger,
               .help = "the length 'pad' gives, in UTF-16 code units; negative, or above "
                       "16777216 while padding is needed, is error 1027",
               .default_text = "20"},
              {.key = kArgTransformName, .term = "transform", .code = FourCCOf("aTrn"),
               .type = ArgType::kText,
               .help = "an ICU transform identifier or compound identifier for 'icu "
                       "transform' (e.g. \"Latin-ASCII\", \"NFD; [:Nonspacing Mark:] Remove; "
                       "NFC\"); missing is error 1024, one ICU cannot make error 1025"},
              {.key = kArgTransformInverse, .term = "inverse transform", .code = FourCCOf("aTri"),
               .type = ArgType::kBoolean, .help = "run the transform in reverse",
               .default_text = "false"},
          },
      .result = "the modified text (a list of rows after a parse); lists keep their shape",
      .help = "Applies a sequence of modifications to a text, to every text in a (nested) "
              "list or to the text of a file. The modifications, by term: upper case, lower "
              "case (full Unicode mappings, no locale); capitalize words (first character of "
              "each run between white space in title case, the rest lower case); trim; pad "
              "(cut or extend to 'pad length' UTF-16 units by repeating 'pad string'); url "
              "encode (percent escapes of the UTF-8 bytes of everything but A-Z a-z 0-9 and "
              "- . _ ~ ! # $ & ' ( ) * + , / : ; = ? @), url encode all (: / ? @ ; , & = + $ "
              "escaped too), url decode; xml escape, xml unescape (the five predefined "
              "entities and character references; unknown entities and malformed references "
              "stay as they are); md5 (32 lower-case hex digits of the UTF-8 bytes); icu "
              "transform; hex to text (Hex-Any); to xml decimal, to xml hex (characters "
              "outside printable ASCII as references); curl quotes, straighten quotes; "
              "standardize path (a leading ~ or ~user expanded, empty and . components "
              "removed, .. resolved textually in absolute paths and kept in relative ones, no "
              "trailing slash; the file system is not consulted); tidy spaces; remove blank "
              "lines; parse csv, parse tsv (both end the processing with their rows). CSV: "
              "quotes switch quoting and a doubled quote inside quotes is one quote; white "
              "space after a comma is skipped; a trailing comma adds no field; blank lines "
              "make no rows. TSV: paragraphs end at LF, CR, CR LF, U+0085 or U+2029 (U+2028 "
              "stays in its field); a final break starts no row; an empty paragraph between "
              "two breaks is a row of one empty text. Errors: 1021-1023 a fixed transform "
              "failed, 1024 'icu transform' without 'transform', 1025 a transform ICU cannot "
              "make, 1026 an unreadable file, 1027 a pad length below 0 (or above 16777216 "
              "while padding), 1028 an empty pad string while padding, 1029 a url decode of "
              "a malformed escape or of bytes that are not UTF-8, 1030 a url encode of a "
              "text holding an unpaired surrogate.",
      .make = MakeCommand<MungeText>,
      .family = "Text",
      .examples =
          {
              {"modify-string 'hello world' --doing capitalize-words", "\"Hello World\"\n"},
          },
      .errors = {kErrConversion1021, kErrConversion1022, kErrConversion1023, kErrNoTransform,
                 kErrTransform, kErrUnreadable, kErrPadNegative, kErrPadTooLong, kErrPadEmpty,
                 kErrUrlDecode, kErrUrlEncode},
  });
});

}  // namespace
}  // namespace tovrin
