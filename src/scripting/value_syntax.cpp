#include "scripting/value_syntax.h"

#include <cmath>
#include <cstdio>
#include <ctime>

#include "scripting/pack.h"
#include "scripting/text.h"

namespace tovrin {
namespace {

void AppendQuoted(std::u16string_view t, std::string* out) {
  out->push_back('"');
  std::string u = ToUtf8(t);
  for (char c : u) {
    switch (c) {
      case '"': *out += "\\\""; break;
      case '\\': *out += "\\\\"; break;
      case '\n': *out += "\\n"; break;
      case '\r': *out += "\\r"; break;
      case '\t': *out += "\\t"; break;
      default: out->push_back(c);
    }
  }
  out->push_back('"');
}

std::string FormatReal(double d) {
  if (std::isnan(d)) return "«real nan»";
  if (std::isinf(d)) return d > 0 ? "«real inf»" : "«real -inf»";
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.17g", d);
  // Shortest text that reads back to the same double.
  for (int p = 1; p <= 17; ++p) {
    char b2[64];
    std::snprintf(b2, sizeof b2, "%.*g", p, d);
    if (std::strtod(b2, nullptr) == d) {
      std::snprintf(buf, sizeof buf, "%s", b2);
      break;
    }
  }
  std::string s = buf;
  if (s.find_first_of(".eEn") == std::string::npos) s += ".0";
  return s;
}

void Format(const Value& v, std::string* out) {
  switch (v.kind()) {
    case Value::Kind::kMissing: *out += "missing value"; break;
    case Value::Kind::kText: AppendQuoted(v.text(), out); break;
    case Value::Kind::kInteger:
      if (v.integer().width == IntWidth::kUnsigned64)
        *out += std::to_string(v.integer().unsigned_value());
      else
        *out += std::to_string(v.integer().value);
      break;
    case Value::Kind::kReal: *out += FormatReal(v.real()); break;
    case Value::Kind::kBoolean: *out += v.boolean() ? "true" : "false"; break;
    case Value::Kind::kDate: {
      time_t t = time_t(std::floor(v.date().seconds)) + 978307200;
      struct tm tm;
      localtime_r(&t, &tm);
      char buf[64];
      std::strftime(buf, sizeof buf, "date \"%Y-%m-%d %H:%M:%S\"", &tm);
      *out += buf;
      break;
    }
    case Value::Kind::kList: {
      *out += '{';
      bool first = true;
      for (const Value& item : v.list()) {
        if (!first) *out += ", ";
        first = false;
        Format(item, out);
      }
      *out += '}';
      break;
    }
    case Value::Kind::kRecord: {
      *out += '{';
      bool first = true;
      for (const RecordEntry& e : v.record().entries()) {
        if (!first) *out += ", ";
        first = false;
        if (e.key.is_descriptor()) {
          *out += "«" + FourCCToUtf8(e.key.descriptor->CodeValue().value_or(0)) + "»";
        } else {
          std::string k = ToUtf8(e.key.text);
          bool plain = !k.empty();
          for (char c : k)
            if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_')) plain = false;
          if (e.key.keyword()) plain = true;
          *out += plain ? k : "|" + k + "|";
        }
        *out += ':';
        Format(e.value, out);
      }
      *out += '}';
      break;
    }
    case Value::Kind::kFile: {
      auto p = v.path();
      *out += "file ";
      if (p) AppendQuoted(FromUtf8(*p), out); else AppendQuoted(FromUtf8(v.file().url), out);
      break;
    }
    case Value::Kind::kData: {
      static const char kHex[] = "0123456789ABCDEF";
      *out += "«data rdat";
      for (unsigned char c : v.data().bytes) {
        out->push_back(kHex[c >> 4]);
        out->push_back(kHex[c & 15]);
      }
      *out += "»";
      break;
    }
    case Value::Kind::kDescriptor: {
      const Descriptor& d = v.descriptor();
      if ((d.type() == code::kEnum || d.type() == code::kType || d.type() == code::kProp) &&
          d.data().size() == 4) {
        const char* word = d.type() == code::kEnum ? "constant" : d.type() == code::kType ? "class" : "property";
        *out += std::string("«") + word + " " + FourCCToUtf8(*d.CodeValue()) + "»";
        break;
      }
      static const char kHex[] = "0123456789ABCDEF";
      *out += "«data " + FourCCToUtf8(d.type());
      for (unsigned char c : d.data()) {
        out->push_back(kHex[c >> 4]);
        out->push_back(kHex[c & 15]);
      }
      *out += "»";
      break;
    }
    case Value::Kind::kError: AppendQuoted(u"An NSError was generated: " + v.error().description, out); break;
  }
}

}  // namespace

std::string FormatValue(const Value& v) {
  std::string out;
  Format(v, &out);
  return out;
}

}  // namespace tovrin
