/*
 * Reads the old text format by recursive descent over UTF-16 text. Parse looks at one character
 * and goes on to a dict, an array, data or a string; Entries and the array loop call it again for
 * their items. The methods share the position i_, which moves forward except for one rewind in
 * Read. Skip passes over white space and comments between tokens, and as it returns nothing, its
 * callers look at failed_ afterwards. The first failure is the one reported.
 */
#include "formats/plist/plist_internal.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "scripting/text.h"

namespace tovrin::plist::internal {
namespace {

// The old text format that property list readers also accept: { key = value; }, ( a, b ),
// "quoted" or bare strings, <0a0b> data, // and /* */ comments, and a top level of
// key = value; pairs without braces (a strings file). Every scalar is a string.
class OpenStepReader {
 public:
  explicit OpenStepReader(std::u16string text) : t_(std::move(text)) {}

  std::optional<Value> Read(std::u16string* error) {
    Value v;
    Skip();
    if (failed_) return Done(error);
    if (i_ == t_.size()) {
      Fail(u"it holds no value");
      return Done(error);
    }
    // Whether this is a strings file shows only after its first key. For “a = 1;” Parse returns
    // the text a, the next character is “=”, and the reading starts again from here with Entries.
    size_t start = i_;
    if (!Parse(0, &v)) return Done(error);
    Skip();
    if (!failed_ && i_ < t_.size() && t_[i_] == u'=' && v.is_text()) {
      // A strings file: the whole text is the inside of a dict.
      i_ = start;
      if (!Entries(0, /*braced=*/false, &v)) return Done(error);
    } else if (!failed_ && i_ < t_.size()) {
      Fail(u"there is more after the top-level value");
    }
    // Catches an unclosed comment after the value, in which case Skip has failed and neither
    // branch above has run.
    if (failed_) return Done(error);
    return v;
  }

 private:
  std::optional<Value> Done(std::u16string* error) {
    *error = error_;
    return std::nullopt;
  }

  bool Fail(const std::u16string& why) {
    // Later calls keep the first message, which is closest to the cause. Returning false lets
    // callers write return Fail(...).
    if (!failed_) {
      int line = 1;
      // Lines count from 1 and depend on i_, so Fail must be called before the position is moved
      // on.
      for (size_t k = 0; k < i_ && k < t_.size(); ++k) line += t_[k] == u'\n';
      error_ = u"The property list couldn’t be read: " + why + u" (line " +
               FromUtf8(std::to_string(line)) + u").";
      failed_ = true;
    }
    return false;
  }

  void Skip() {
    while (i_ < t_.size()) {
      char16_t c = t_[i_];
      if (c == u' ' || c == u'\t' || c == u'\n' || c == u'\r' || c == u'\f' || c == u'\v') {
        ++i_;
      } else if (c == u'/' && i_ + 1 < t_.size() && t_[i_ + 1] == u'/') {
        while (i_ < t_.size() && t_[i_] != u'\n') ++i_;
      } else if (c == u'/' && i_ + 1 < t_.size() && t_[i_ + 1] == u'*') {
        size_t end = t_.find(u"*/", i_ + 2);
        if (end == std::u16string::npos) {
          Fail(u"a comment is not closed");
          // Moved only after Fail has taken the line number of the comment's start.
          i_ = t_.size();
          return;
        }
        i_ = end + 2;
      } else {
        return;
      }
    }
  }

  static bool Bare(char16_t c) {
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') ||
           c == u'_' || c == u'$' || c == u'+' || c == u'/' || c == u':' || c == u'.' || c == u'-';
  }

  static int Hex(char16_t c) {
    if (c >= u'0' && c <= u'9') return c - u'0';
    if (c >= u'a' && c <= u'f') return c - u'a' + 10;
    if (c >= u'A' && c <= u'F') return c - u'A' + 10;
    return -1;
  }

  bool String(Value* out) {
    if (i_ >= t_.size()) return Fail(u"a value is missing at the end");
    char16_t q = t_[i_];
    if (q != u'"' && q != u'\'') {
      size_t start = i_;
      while (i_ < t_.size() && Bare(t_[i_])) ++i_;
      // Nothing was consumed, so the character at i_ is the offending one; the check at the top
      // guarantees that it exists.
      if (i_ == start)
        return Fail(u"the character “" + std::u16string(1, t_[i_]) + u"” cannot start a value");
      *out = Value::Text(t_.substr(start, i_ - start));
      return true;
    }
    ++i_;
    std::u16string s;
    for (;;) {
      if (i_ >= t_.size()) return Fail(u"a quoted string is not closed");
      char16_t c = t_[i_++];
      // Only the quote that opened the string closes it, so "it's" needs no escape.
      if (c == q) break;
      if (c != u'\\') {
        s += c;
        continue;
      }
      if (i_ >= t_.size()) return Fail(u"a quoted string is not closed");
      char16_t e = t_[i_++];
      switch (e) {
        case u'a': s += u'\a'; break;
        case u'b': s += u'\b'; break;
        case u'f': s += u'\f'; break;
        case u'n': s += u'\n'; break;
        case u'r': s += u'\r'; break;
        case u't': s += u'\t'; break;
        case u'v': s += u'\v'; break;
        case u'U': {
          unsigned v = 0;
          int n = 0;
          while (n < 4 && i_ < t_.size() && Hex(t_[i_]) >= 0) v = v * 16 + unsigned(Hex(t_[i_++])), ++n;
          if (n == 0) return Fail(u"\\U is not followed by hexadecimal digits");
          s += char16_t(v);
          break;
        }
        default:
          if (e >= u'0' && e <= u'7') {
            unsigned v = unsigned(e - u'0');
            // Up to three octal digits, the first of which is already in v: \101 is 65, “A”. Three
            // digits can reach 511, so the mask keeps the low 8 bits.
            for (int n = 1; n < 3 && i_ < t_.size() && t_[i_] >= u'0' && t_[i_] <= u'7'; ++n)
              v = v * 8 + unsigned(t_[i_++] - u'0');
            s += char16_t(v & 0xFF);
          } else {
            s += e;  // \\ \" \' and anything else stand for themselves
          }
      }
    }
    *out = Value::Text(std::move(s));
    return true;
  }

  bool Entries(int depth, bool braced, Value* out) {
    RecordBuilder rb;
    // With braces the loop ends at “}”, without them at the end of the text. An empty dict is
    // accepted.
    for (;;) {
      Skip();
      if (failed_) return false;
      if (braced && i_ < t_.size() && t_[i_] == u'}') {
        ++i_;
        break;
      }
      if (i_ >= t_.size()) {
        if (braced) return Fail(u"a dict is not closed");
        break;
      }
      Value key;
      if (!String(&key)) return false;
      Skip();
      if (i_ >= t_.size() || t_[i_] != u'=') return Fail(u"a key is not followed by “=”");
      ++i_;
      Skip();
      Value v;
      // Entries gets the depth of its own dict and adds one for the values, so Parse passes its
      // depth on unchanged.
      if (!Parse(depth + 1, &v)) return false;
      rb.Put(std::move(key.text()), std::move(v));
      Skip();
      if (i_ < t_.size() && t_[i_] == u';') {
        ++i_;
      } else if (!(braced && i_ < t_.size() && t_[i_] == u'}')) {
        return Fail(u"an entry is not followed by “;”");
      }
    }
    *out = rb.Take();
    return true;
  }

  bool Parse(int depth, Value* out) {
    if (failed_) return false;
    if (i_ >= t_.size()) return Fail(u"a value is missing at the end");
    char16_t c = t_[i_];
    if (c == u'{' || c == u'(') {
      // The outermost container has depth 0, so depths 0 to 99 give the 100 levels allowed.
      if (depth >= kMaxPlistDepth)
        return Fail(u"containers nest deeper than " + FromUtf8(std::to_string(kMaxPlistDepth)) +
                    u" levels");
      ++i_;
      if (c == u'{') return Entries(depth, true, out);
      List l;
      for (;;) {
        Skip();
        if (failed_) return false;
        // Tested before each item, which allows both an empty array and a comma after the last
        // item: (a, b,) has two items.
        if (i_ < t_.size() && t_[i_] == u')') {
          ++i_;
          break;
        }
        Value v;
        if (!Parse(depth + 1, &v)) return false;
        l.push_back(std::move(v));
        Skip();
        if (i_ < t_.size() && t_[i_] == u',') {
          ++i_;
        } else if (!(i_ < t_.size() && t_[i_] == u')')) {
          return Fail(i_ >= t_.size() ? u"an array is not closed"
                                      : u"array items are not separated by “,”");
        }
      }
      *out = Value::ListOf(std::move(l));
      return true;
    }
    if (c == u'<') {
      ++i_;
      std::string bytes;
      // The first digit of a pair waits here; -1 means none, since 0 is a digit itself. For <0a>
      // it holds 0, then the byte becomes 0 * 16 + 10.
      int high = -1;
      for (;;) {
        if (i_ >= t_.size()) return Fail(u"a <data> value is not closed");
        char16_t d = t_[i_++];
        if (d == u'>') break;
        // White space may stand anywhere, even between the two digits of a byte, because high is
        // kept across it.
        if (d == u' ' || d == u'\t' || d == u'\n' || d == u'\r') continue;
        int h = Hex(d);
        if (h < 0) return Fail(u"a <data> value holds something other than hexadecimal digits");
        if (high < 0) {
          high = h;
        } else {
          bytes += char(high * 16 + h);
          high = -1;
        }
      }
      // A digit still waiting at “>” has no partner, as in <0a0>.
      if (high >= 0) return Fail(u"a <data> value has an odd number of digits");
      *out = Value::Bytes(std::move(bytes));
      return true;
    }
    return String(out);
  }

  std::u16string t_;
  size_t i_ = 0;
  bool failed_ = false;
  std::u16string error_;
};

}  // namespace

std::optional<Value> ReadOpenStep(std::u16string text, std::u16string* error) {
  return OpenStepReader(std::move(text)).Read(error);
}

}  // namespace tovrin::plist::internal
