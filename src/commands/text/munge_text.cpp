/*
 * Runs a list of text operations in order, each working on the result of the one before. The
 * command reads its options and arguments into one shared Munger, then queues the work, where
 * WalkTexts hands the texts it finds to MungeTheText. A parse operation ends the chain and answers
 * with rows, which a lone text builds directly as descriptors. When MD5 comes first, a UTF-8 file
 * is digested from its bytes and the remaining operations start from the digest. Errors are set on
 * the command before the walk returns nothing, and the command then resumes with them.
 */
#include "commands/text/munge_text.h"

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
    // A filled slot is used without comparing id or dir, so a slot must belong to one transform. A
    // failed creation leaves it empty, and the next call tries again.
    if (!cache) {
      UParseError where;
      UErrorCode status = U_ZERO_ERROR;
      cache.reset(icu::Transliterator::createInstance(icu::UnicodeString(id), dir, where, status));
      if (U_FAILURE(status)) cache.reset();
      if (!cache) return false;
    }
    // This constructor copies the units, so ICU changes its own string and the caller's text is
    // replaced afterwards.
    icu::UnicodeString s(text->data(), int32_t(text->size()));
    cache->transliterate(s);
    *text = FromIcu(s);
    return true;
  }

  // mungeTheText: the options in order on one text; a parse operation answers its rows at
  // once. Nothing with *error set.
  std::optional<Value> MungeTheText(std::u16string text, Status* error, size_t first = 0) {
    using namespace munge;
    // first skips operations already done: the MD5 file shortcut passes the digest as the text and
    // starts at 1.
    for (size_t index = first; index < options.size(); ++index) {
      FourCC op = options[index];
      switch (op) {
        case kUpper: text = UpperCase(text); break;
        case kLower: text = LowerCase(text); break;
        case kCapitalize: text = CapitalizeWords(text); break;
        case kTrim: text = Trim(text); break;
        case kPad: {
          // Tested before the cast below, which would turn -1 into an enormous length.
          if (pad_length < 0) {
            *error = Status::Error(1027, "The pad length must be 0 or more.");
            return std::nullopt;
          }
          size_t want = size_t(pad_length);
          // Padding also shortens: with a length of 3, "abcde" becomes "abc". This comes before
          // the upper limit, so a text that needs no padding is not refused for a large pad
          // length.
          if (text.size() >= want) {
            text.resize(want);
            break;
          }
          if (pad_length > kMaxPadLength) {
            *error = Status::Error(1027, "The pad length must be " +
                                             std::to_string(kMaxPadLength) + " or less.");
            return std::nullopt;
          }
          // The loop below takes a remainder by the pad string's size, which must therefore not be
          // zero.
          if (pad_string.empty()) {
            *error = Status::Error(1028, "The pad string can’t be empty when the text needs padding.");
            return std::nullopt;
          }
          text.reserve(want);
          // Repeats the pad string from its start and stops in the middle if need be: "ab" padded
          // with "xyz" to 7 becomes "abxyzxy".
          for (size_t k = 0; text.size() < want; ++k) text.push_back(pad_string[k % pad_string.size()]);
          break;
        }
        case kUrlEncode:
        case kUrlEncodeAll: {
          auto encoded = UrlEncode(text, op == kUrlEncodeAll);
          if (!encoded) {
            *error = Status::Error(1030, "The text can’t be URL-encoded: it holds an unpaired surrogate.");
            return std::nullopt;
          }
          text = FromUtf8(*encoded);
          break;
        }
        case kUrlDecode: {
          auto decoded = UrlDecode(text);
          if (!decoded) {
            *error = Status::Error(1029, "The text can’t be URL-decoded: it holds a malformed percent escape or escaped bytes that aren’t UTF-8.");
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
            *error = Status::Error(1024, "No 'ICU transform' parameter specified.");
            return std::nullopt;
          }
          if (!Transliterate(named, transform_name->c_str(),
                             transform_inverse ? UTRANS_REVERSE : UTRANS_FORWARD, &text)) {
            *error = Status::Error(1025, "ICU transform failed. Invalid transform specified?");
            return std::nullopt;
          }
          break;
        }
        case kHexToAny:
          if (!Transliterate(hex_to_any, u"Hex-Any", UTRANS_FORWARD, &text)) {
            *error = Status::Error(1023, "Conversion failed, reason unknown.");
            return std::nullopt;
          }
          break;
        case kToXmlDecimal:
          // The filter in front limits the transform to characters outside printable ASCII: é
          // becomes &#233; while an ampersand stays as it is.
          if (!Transliterate(to_xml_decimal, u"[^\\x20-\\x7e]-Hex/XML10", UTRANS_FORWARD, &text)) {
            *error = Status::Error(1021, "Conversion failed, reason unknown.");
            return std::nullopt;
          }
          break;
        case kToXmlHex:
          // The same filter with hexadecimal references, so é becomes &#xE9;.
          if (!Transliterate(to_xml_hex, u"[^\\x20-\\x7e]-Hex/XML", UTRANS_FORWARD, &text)) {
            *error = Status::Error(1022, "Conversion failed, reason unknown.");
            return std::nullopt;
          }
          break;
        case kCsv:
        case kTsv:
          // Options after a parse do not run. The empty Value means success to the walk; the real
          // answer is in *rows.
          if (rows) {
            *rows = op == kCsv ? ParseCsvDescriptor(text) : ParseTsvDescriptor(text);
            rows_built = true;
            return Value();
          }
          // Without a rows target, as for a list of texts, the rows become this text's own value.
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

// The MD5 of a file's text without making the text: the digest of its bytes when they are
// UTF-8 (which is what encoding the decoded text again would give). Nothing when the file
// cannot be read or is not UTF-8; the caller then reads it the usual way.
std::optional<std::string> Md5OfUtf8File(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat st;
  // Anything but a regular file is left to the usual way of reading.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return std::nullopt;
  }
  posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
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
    // Blocks alternate between the buffers, so this read fills one while the digest thread may
    // still be reading the other.
    char* block = bufs[k % 2].get() + kFront;
    ssize_t r;
    // A read interrupted by a signal is repeated rather than taken for an error.
    do r = ::read(fd, block, kBlock); while (r < 0 && errno == EINTR);
    if (r <= 0) {
      ok = r == 0 && carry_len == 0;  // a read error, or a sequence cut off by the end
      break;
    }
    // Placed directly before the new bytes, the carried ones form one unbroken run with them. A
    // carry has at most 3 bytes, so it fits in the 4 kept in front.
    std::memcpy(block - carry_len, carry, carry_len);
    std::string_view checked(block - carry_len, carry_len + size_t(r));
    std::string rest;
    if (!ValidUtf8Block(checked, &rest)) {
      ok = false;
      break;
    }
    carry_len = rest.size();
    std::memcpy(carry, rest.data(), carry_len);
    // The join keeps the blocks in file order in the digest, and it frees the buffer that the next
    // turn reads into.
    if (digest.joinable()) digest.join();
    // Digests the bytes just read and not the carried ones, which went in with the block before.
    // block and r are captured by value because they change on the next turn.
    digest = std::thread([&ctx, block, r] { EVP_DigestUpdate(ctx.get(), block, size_t(r)); });
  }
  // Needed on every way out of the loop: the thread still uses the context and a buffer, and
  // destroying a joinable thread ends the process.
  if (digest.joinable()) digest.join();
  ::close(fd);
  if (!ok) return std::nullopt;
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_DigestFinal_ex(ctx.get(), md, &len);
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  // Writes the high half of a byte first, so 0x3f becomes "3f".
  for (unsigned i = 0; i < len; ++i) {
    out.push_back(kHex[md[i] >> 4]);
    out.push_back(kHex[md[i] & 15]);
  }
  return out;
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

}  // namespace

std::optional<Descriptor> MungeText::PerformDefaultImplementation() {
  SuspendExecution();
  auto munger = std::make_shared<Munger>();
  if (const Value* o = argument("stringMungeOption")) {
    const Descriptor* d = o->is_descriptor() ? &o->descriptor() : nullptr;
    std::optional<Descriptor> packed;
    if (!d) {
      // packed owns the descriptor that d points to, so it must last as long as d is used. If
      // packing fails, no options are set.
      packed = MakeDescriptor(*o);
      d = packed ? &*packed : nullptr;
    }
    if (d) {
      // A single option is treated as a list of one.
      std::vector<Descriptor> items = d->is_list() ? d->items() : std::vector<Descriptor>{*d};
      for (const Descriptor& item : items) {
        auto code = OptionCode(item);
        if (!code) {
          // The first option that names nothing ends the command before work is queued.
          Fail(CantMakeError(item, "constant"));
          return std::nullopt;
        }
        munger->options.push_back(*code);
      }
    }
  }
  // An argument of another type is passed over, and the default in Munger stays.
  if (const Value* p = argument("padString"); p && p->is_text()) munger->pad_string = p->text();
  if (const Value* l = argument("padLength"); l && l->is_integer()) munger->pad_length = l->integer().value;
  if (const Value* t = argument("transformName"); t && t->is_text()) munger->transform_name = t->text();
  if (const Value* r = argument("transformInverse"); r && r->is_number())
    munger->transform_inverse = r->truth();
  std::optional<Value> direct;
  if (const Value* d = direct_parameter()) direct = *d;

  // The Munger holds unique pointers and cannot be copied; sharing it lets the closure be. The
  // direct parameter is moved in, so the work has its own copy of it.
  QueueWork([this, munger, direct = std::move(direct)] {
    if (!direct) {
      ResumeWithNothing();
      return;
    }
    // A list can arrive as a Value or still packed in a descriptor, and both forms rule out the
    // single rows target.
    bool one_text = !direct->is_list() && !(direct->is_descriptor() && direct->descriptor().is_list());
    Descriptor rows;
    if (one_text) munger->rows = &rows;
    auto set_error = [this](const Status& error) {
      SetScriptErrorNumber(error.number);
      SetScriptErrorString(error.message);
    };
    FileShortcut md5_of_file;
    // The shortcut holds only with MD5 in front, since an earlier operation would change the text
    // to be digested.
    if (!munger->options.empty() && munger->options.front() == munge::kMd5) {
      md5_of_file = [&](const std::string& path) -> FileShortcutResult {
        auto hex = Md5OfUtf8File(path);
        // The empty result leaves the file to the usual reading, which also deals with other
        // encodings.
        if (!hex) return {};
        Status error;
        auto v = munger->MungeTheText(FromUtf8(*hex), &error, 1);
        if (!v) set_error(error);
        return {true, std::move(v)};
      };
    }
    auto result = WalkTexts(*this, *direct, 1026, [&](std::u16string&& text) -> std::optional<Value> {
      Status error;
      auto v = munger->MungeTheText(std::move(text), &error);
      if (!v) set_error(error);
      return v;
    }, &md5_of_file);
    if (!result) {
      ResumeWithErrorAlreadySet();
      return;
    }
    // Tested before *result is used, which holds just the placeholder once rows were built.
    if (munger->rows_built) {
      ResumeExecutionWithResult(std::move(rows));
      return;
    }
    ResumeWithValue(*result);
  });
  return std::nullopt;
}

}  // namespace tovrin
