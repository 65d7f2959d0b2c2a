#pragma once
// What the sections of the property-list codec share: the time base of dates, the base64
// alphabet, the description of a value that cannot be written, the readers' expansion
// budget and record builder, and the entry point of each section (one file each).
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "formats/plist/plist.h"
#include "scripting/value.h"

namespace tovrin::plist::internal {

// Seconds from 1970-01-01 to 2001-01-01, the property lists' time base.
inline constexpr double kUnixTo2001 = 978307200.0;

inline constexpr char kB64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// XML white space.
inline bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// How an unwritable value is named in the error ("the object …", "missing value").
std::u16string Describe(const Value& v);

// Binary object references can share one container many times over; the result copies
// it each time. The budget keeps what a small file can make to a multiple of its size.
struct Budget {
  explicit Budget(size_t input) : nodes(input / 2 + (1u << 20)), bytes(input * 8 + (64u << 20)) {}
  bool Node() { return nodes-- > 0; }
  bool Bytes(uint64_t n) {
    if (n > bytes) return false;
    bytes -= n;
    return true;
  }
  int64_t nodes;
  uint64_t bytes;
};

inline constexpr char16_t kBudgetError[] =
    u"The binary property list couldn’t be read: its shared objects expand to more values "
    u"than the file can reasonably hold.";

// Records get their entries appended directly; duplicate keys replace the earlier value.
// Large dicts use an index so that reading stays linear.
class RecordBuilder {
 public:
  void Reserve(size_t n) { rec_.mutable_entries().reserve(n); }
  void Put(std::u16string key, Value v) {
    auto& entries = rec_.mutable_entries();
    if (entries.size() < 24) {
      for (RecordEntry& e : entries)
        if (!e.key.is_descriptor() && e.key.text == key) {
          e.value = std::move(v);
          return;
        }
    } else {
      if (index_.empty())
        for (size_t i = 0; i < entries.size(); ++i) index_.emplace(entries[i].key.text, i);
      auto [it, inserted] = index_.try_emplace(key, entries.size());
      if (!inserted) {
        entries[it->second].value = std::move(v);
        return;
      }
    }
    entries.push_back(RecordEntry{RecordKey(std::move(key)), std::move(v)});
  }
  Value Take() { return Value::RecordOf(std::move(rec_)); }

 private:
  Record rec_;
  std::unordered_map<std::u16string, size_t> index_;
};

// The sections. A writer that fails without a description of its own leaves *error empty
// and the caller names the first unwritable value.
bool WriteXml(const Value& v, std::string* out, std::u16string* error);   // xml_writer.cpp
bool WriteBinary(const Value& v, std::string* out);                      // binary_writer.cpp
std::optional<Value> ReadBinary(std::string_view bytes, std::u16string* error);  // binary_reader.cpp
std::optional<Value> ReadXml(std::string_view bytes, std::u16string* error);     // xml_reader.cpp
// The old text format, already decoded from UTF-8 (text_reader.cpp).
std::optional<Value> ReadOpenStep(std::u16string text, std::u16string* error);

}  // namespace tovrin::plist::internal
