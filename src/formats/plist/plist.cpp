/*
 * The entry points of the codec, plus the file access that goes with it. Serialize picks a writer
 * by format and, if that fails without an explanation, walks the value again to say what cannot be
 * written and where. Parse looks at the first bytes to choose between the binary, XML and old text
 * readers. The file functions turn error numbers into messages that name the file.
 */
#include "formats/plist/plist.h"

#include <cerrno>
#include <string>

#include "formats/plist/plist_internal.h"
#include "scripting/file_read.h"
#include "scripting/file_write.h"
#include "scripting/text.h"
#include "scripting/value_syntax.h"

namespace tovrin::plist {

namespace internal {

std::u16string Describe(const Value& v) {
  if (v.is_missing()) return u"missing value";
  if (v.is_error()) return u"an error value";
  std::string shown = FormatValue(v);
  if (shown.size() > 80) shown = shown.substr(0, 80) + "…";
  if (v.is_file()) return FromUtf8(shown);
  return u"the object " + FromUtf8(shown);
}

}  // namespace internal

namespace {

using internal::Describe;
using internal::IsSpace;

// Where the first value that cannot be written sits, as “item 2 of “b” of …”; searched
// only after a write has failed, so that writing keeps no path of its own.
bool FindUnwritable(const Value& v, Format f, int depth, std::u16string* where,
                    std::u16string* what) {
  switch (v.kind()) {
    case Value::Kind::kList: {
      const List& l = v.list();
      // The path is put together while the recursion returns, innermost part first. For a record
      // whose b is a list with a missing value in second place, the list sets “item 2” and the
      // record makes it “item 2 of “b””.
      for (size_t i = 0; i < l.size(); ++i)
        if (FindUnwritable(l[i], f, depth + 1, where, what)) {
          *where = (where->empty() ? u"" : *where + u" of ") + u"item " +
                   FromUtf8(std::to_string(i + 1));
          return true;
        }
      return false;
    }
    case Value::Kind::kRecord:
      for (const RecordEntry& e : v.record().entries()) {
        if (e.key.is_descriptor()) {
          *what = u"a record label that is not text";
          return true;
        }
        if (FindUnwritable(e.value, f, depth + 1, where, what)) {
          *where = (where->empty() ? u"" : *where + u" of ") + u"“" + e.key.text + u"”";
          return true;
        }
      }
      return false;
    case Value::Kind::kText: case Value::Kind::kInteger: case Value::Kind::kReal:
    case Value::Kind::kBoolean: case Value::Kind::kDate: case Value::Kind::kData:
      return false;
    default:
      *what = Describe(v);
      return true;
  }
}

}  // namespace

// Leaves out the version digits, so another version such as bplist01 still goes to the binary
// reader and gets its message about the version.
bool LooksBinary(std::string_view bytes) { return bytes.substr(0, 6) == "bplist"; }

bool Serialize(const Value& v, Format format, std::string* out, std::u16string* error) {
  bool ok;
  std::u16string why;
  if (format == Format::kXml) {
    ok = internal::WriteXml(v, out, &why);
  } else {
    ok = internal::WriteBinary(v, out);
  }
  if (ok) return true;
  // A writer may have stopped halfway, so the caller gets an empty string and not a fragment.
  out->clear();
  if (why.empty()) {
    std::u16string where, what;
    FindUnwritable(v, format, 0, &where, &what);
    if (what.empty()) what = Describe(v);
    why = u"Property list invalid for format: property lists cannot contain " + what;
    if (!where.empty()) why += u" (at " + where + u")";
    why += u".";
  }
  *error = std::move(why);
  return false;
}

std::optional<Value> Parse(std::string_view bytes, std::u16string* error) {
  if (LooksBinary(bytes)) return internal::ReadBinary(bytes, error);
  // XML, after an optional byte-order mark and white space; libxml2 works out the
  // encoding itself (UTF-8, UTF-16 with a mark, or a declared one).
  std::string_view s = bytes;
  // The mark is removed only from s, which serves for detection and the text format; ReadXml gets
  // the untouched bytes and needs a UTF-16 mark to work out the encoding.
  if (s.substr(0, 3) == "\xEF\xBB\xBF") s.remove_prefix(3);
  bool utf16 = s.substr(0, 2) == "\xFE\xFF" || s.substr(0, 2) == "\xFF\xFE";
  while (!s.empty() && IsSpace(s.front())) s.remove_prefix(1);
  // UTF-16 is recognised by its mark alone, because in big-endian order the first byte after it
  // would be zero and not “<”.
  if (utf16 || (!s.empty() && s.front() == '<')) return internal::ReadXml(bytes, error);
  // Anything else can only be the old text format, in UTF-8.
  std::u16string text;
  if (!Utf8ToUtf16(s, &text)) {
    *error = u"The data couldn’t be read because it isn’t in the correct format: it is no XML "
             u"or binary property list, and no text property list in UTF-8 either.";
    return std::nullopt;
  }
  return internal::ReadOpenStep(std::move(text), error);
}

}  // namespace tovrin::plist

// ===================================================================== files

namespace tovrin::plist {
namespace {

std::string BaseName(const std::string& path) {
  // “/tmp/a.plist” gives “a.plist”; a path without a slash is returned whole.
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

std::optional<std::string> ReadWholeFile(const std::string& path, std::u16string* error) {
  std::string bytes;
  int err = ReadFileBytes(path, &bytes, kMaxPlistFileSize);
  // Handled apart so that the message can state the limit; the shift turns 268435456 bytes into
  // 256 MB.
  if (err == EFBIG) {
    *error = FromUtf8("The file “" + BaseName(path) + "” couldn’t be opened: it is larger than " +
                      std::to_string(kMaxPlistFileSize >> 20) + " MB.");
    return std::nullopt;
  }
  if (err) {
    *error = FromUtf8(CouldNotOpenMessage(path, err));
    return std::nullopt;
  }
  return bytes;
}

bool WriteFileAtomically(const std::string& path, std::string_view bytes, std::u16string* error) {
  // The qualification is needed: a plain call would find this three-argument function first and
  // not compile.
  if (int err = tovrin::WriteFileAtomically(path, bytes)) {
    *error = FromUtf8(CouldNotSaveMessage(path, err));
    return false;
  }
  return true;
}

}  // namespace tovrin::plist
