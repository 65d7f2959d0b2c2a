#pragma once
// The script value: the model every command computes in. Texts are UTF-16 (lengths and
// indices count code units); integers remember the width of their source, which decides
// how they pack; dates are seconds since 2001-01-01 00:00:00 UTC.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "scripting/descriptor.h"

namespace tovrin {

class Value;
struct RecordEntry;

// Width of an integer's source, which decides its packing.
enum class IntWidth : uint8_t {
  kNarrow,      // 16/32-bit signed, 8/16-bit unsigned
  kUnsigned32,  // 'magn'
  kSigned64,    // 'comp'
  kUnsigned64,  // 'ucom'
  kSigned8,     // packs as a boolean, like a char-typed number
};

struct Integer {
  int64_t value = 0;  // for kUnsigned64 the bits of the unsigned value
  IntWidth width = IntWidth::kNarrow;
  uint64_t unsigned_value() const { return uint64_t(value); }
  double as_double() const {
    return width == IntWidth::kUnsigned64 ? double(uint64_t(value)) : double(value);
  }
  bool operator==(const Integer&) const = default;
};

struct Date {
  double seconds = 0;  // since 2001-01-01 00:00:00 UTC
  bool operator==(const Date&) const = default;
};

struct FileRef {
  std::string url;  // "file:///…", percent-encoded
  bool operator==(const FileRef&) const = default;
};

struct Data {
  std::string bytes;
  bool operator==(const Data&) const = default;
};

struct Missing {
  bool operator==(const Missing&) const = default;
};

struct ErrorValue {
  std::u16string description;
  bool operator==(const ErrorValue&) const = default;
};

using List = std::vector<Value>;

// A record key: a text label (a six-unit «xxxx» label is a keyword entry), or rarely a
// pass-through descriptor (a property or type constant a caller used as a label).
struct RecordKey {
  std::u16string text;
  std::shared_ptr<const Descriptor> descriptor;  // set only for descriptor keys

  RecordKey() = default;
  RecordKey(std::u16string t) : text(std::move(t)) {}  // NOLINT: labels read naturally
  RecordKey(const char16_t* t) : text(t) {}            // NOLINT
  static RecordKey FromDescriptor(Descriptor d) {
    RecordKey k;
    k.descriptor = std::make_shared<const Descriptor>(std::move(d));
    return k;
  }
  bool is_descriptor() const { return descriptor != nullptr; }
  // The keyword of a «xxxx» label.
  std::optional<FourCC> keyword() const;
  bool operator==(const RecordKey& o) const;
};

// Insertion-ordered map from key to value; setting an existing key replaces its value.
// The members that need RecordEntry complete are defined after it (clang, unlike gcc,
// instantiates them at the end of this class).
class Record {
 public:
  Record();
  Record(const Record& o);
  Record(Record&& o) noexcept;
  Record& operator=(const Record& o);
  Record& operator=(Record&& o) noexcept;
  ~Record();
  const std::vector<RecordEntry>& entries() const { return entries_; }
  std::vector<RecordEntry>& mutable_entries() { return entries_; }
  size_t size() const;
  bool empty() const;
  const Value* Find(const RecordKey& key) const;
  Value* Find(const RecordKey& key);
  void Set(RecordKey key, Value value);
  bool Remove(const RecordKey& key);
  bool operator==(const Record& o) const;  // same keys with equal values, any order

 private:
  std::vector<RecordEntry> entries_;
};

class Value {
 public:
  enum class Kind : uint8_t {
    kMissing, kText, kInteger, kReal, kBoolean, kDate, kList, kRecord, kFile, kData,
    kDescriptor, kError
  };

  Value() : v_(Missing{}) {}
  static Value MissingValue() { return Value(); }
  static Value Text(std::u16string s) { return Value(std::move(s)); }
  static Value TextUtf8(std::string_view utf8);
  static Value Int(int64_t v, IntWidth w = IntWidth::kNarrow) { return Value(Integer{v, w}); }
  static Value Real(double d) { return Value(d); }
  static Value Boolean(bool b) { return Value(b); }
  static Value DateAt(double seconds_since_2001) { return Value(Date{seconds_since_2001}); }
  static Value ListOf(List l) { return Value(std::move(l)); }
  static Value RecordOf(Record r) { return Value(std::move(r)); }
  static Value File(std::string url) { return Value(FileRef{std::move(url)}); }
  static Value FileAtPath(std::string_view path);
  static Value Bytes(std::string b) { return Value(Data{std::move(b)}); }
  static Value Pass(Descriptor d) { return Value(std::make_shared<Descriptor>(std::move(d))); }
  // A pass-through descriptor that others may share (the items of one list kept in one
  // block); never changed through the value.
  static Value PassShared(std::shared_ptr<Descriptor> d) { return Value(std::move(d)); }
  static Value Error(std::u16string description) { return Value(ErrorValue{std::move(description)}); }

  Kind kind() const { return Kind(v_.index()); }
  bool is_missing() const { return kind() == Kind::kMissing; }
  bool is_text() const { return kind() == Kind::kText; }
  bool is_integer() const { return kind() == Kind::kInteger; }
  bool is_real() const { return kind() == Kind::kReal; }
  bool is_boolean() const { return kind() == Kind::kBoolean; }
  // Integers, reals and booleans are all numbers (a boolean is a number with a truth value).
  bool is_number() const { return is_integer() || is_real() || is_boolean(); }
  bool is_date() const { return kind() == Kind::kDate; }
  bool is_list() const { return kind() == Kind::kList; }
  bool is_record() const { return kind() == Kind::kRecord; }
  bool is_file() const { return kind() == Kind::kFile; }
  bool is_data() const { return kind() == Kind::kData; }
  bool is_descriptor() const { return kind() == Kind::kDescriptor; }
  bool is_error() const { return kind() == Kind::kError; }

  const std::u16string& text() const { return std::get<std::u16string>(v_); }
  std::u16string& text() { return std::get<std::u16string>(v_); }
  const Integer& integer() const { return std::get<Integer>(v_); }
  double real() const { return std::get<double>(v_); }
  bool boolean() const { return std::get<bool>(v_); }
  const Date& date() const { return std::get<Date>(v_); }
  const List& list() const { return std::get<List>(v_); }
  List& list() { return std::get<List>(v_); }
  const Record& record() const { return std::get<Record>(v_); }
  Record& record() { return std::get<Record>(v_); }
  const FileRef& file() const { return std::get<FileRef>(v_); }
  const Data& data() const { return std::get<Data>(v_); }
  const Descriptor& descriptor() const { return *std::get<std::shared_ptr<Descriptor>>(v_); }
  // The pass-through descriptor, moved out when this value holds the only reference
  // (copied otherwise); the value is left holding an empty descriptor.
  Descriptor TakeDescriptor();
  const ErrorValue& error() const { return std::get<ErrorValue>(v_); }

  // Numbers as a double: integers, reals, and booleans as 1 or 0.
  double number() const;
  // The truth value of a number (non-zero is true).
  bool truth() const { return number() != 0; }
  // The POSIX path of a file reference; nothing for a non-file URL.
  std::optional<std::string> path() const;
  std::string text_utf8() const;

  // Structural equality of the representation (not the scripting language's value
  // equality, which treats 1 and 1.0 alike; that lives with the list commands).
  bool operator==(const Value& o) const;
  bool operator!=(const Value& o) const { return !(*this == o); }

 private:
  using Storage = std::variant<Missing, std::u16string, Integer, double, bool, Date, List, Record,
                               FileRef, Data, std::shared_ptr<Descriptor>, ErrorValue>;
  template <typename T, typename = std::enable_if_t<!std::is_same_v<std::decay_t<T>, Value>>>
  explicit Value(T&& v) : v_(std::forward<T>(v)) {}
  Storage v_;
};

struct RecordEntry {
  RecordKey key;
  Value value;
};

inline Record::Record() = default;
inline Record::Record(const Record& o) = default;
inline Record::Record(Record&& o) noexcept = default;
inline Record& Record::operator=(const Record& o) = default;
inline Record& Record::operator=(Record&& o) noexcept = default;
inline Record::~Record() = default;
inline size_t Record::size() const { return entries_.size(); }
inline bool Record::empty() const { return entries_.empty(); }

// "«xxxx»" for a keyword.
std::u16string KeywordLabel(FourCC keyword);

// The scripting language's class name of a value's kind: "text", "integer", "real",
// "boolean", "date", "list", "record", "file", "data", "missing value" …
const char* KindName(const Value& v);

}  // namespace tovrin
