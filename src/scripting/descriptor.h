#pragma once
// The boundary type in which values cross between callers and commands: a
// four-character type code with data bytes (an atom), an ordered list of descriptors,
// or an ordered record of keyword entries. Numeric data is in host byte order.
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "scripting/fourcc.h"

namespace tovrin {

class Descriptor {
 public:
  enum class Form : uint8_t { kAtom, kList, kRecord };
  using Entry = std::pair<FourCC, Descriptor>;

  // The null descriptor: type 'null', no data.
  Descriptor() = default;
  Descriptor(const Descriptor& o);
  Descriptor& operator=(const Descriptor& o);
  Descriptor(Descriptor&&) noexcept = default;
  Descriptor& operator=(Descriptor&&) noexcept = default;
  ~Descriptor();
  static Descriptor Atom(FourCC type, std::string data = {});
  static Descriptor List() { return Descriptor(Form::kList, code::kList); }
  // A record of the given type: 'reco', or a class code for a record of that class.
  static Descriptor Record(FourCC type = code::kReco) { return Descriptor(Form::kRecord, type); }

  // Atoms of common types.
  static Descriptor Text(std::u16string_view utf16);  // 'utxt'
  static Descriptor Long(int32_t v);
  static Descriptor Double(double v);
  static Descriptor Boolean(bool v) { return Atom(v ? code::kTrue : code::kFals); }
  static Descriptor TypeCode(FourCC type, FourCC value);  // 'type', 'enum', 'prop'
  static Descriptor MissingValue() { return TypeCode(code::kType, code::kMsng); }
  template <typename T>
  static Descriptor Scalar(FourCC type, T v) {
    std::string d(sizeof(T), '\0');
    std::memcpy(d.data(), &v, sizeof(T));
    return Atom(type, std::move(d));
  }

  FourCC type() const { return type_; }
  Form form() const { return form_; }
  bool is_list() const { return form_ == Form::kList; }
  // The record-form test: true for 'reco' and for records whose type is a class code.
  bool is_record() const { return form_ == Form::kRecord; }
  const std::string& data() const { return data_; }

  // Scalar data read back; nothing when the data has the wrong size.
  template <typename T>
  std::optional<T> ScalarAs() const {
    if (data_.size() != sizeof(T)) return std::nullopt;
    T v;
    std::memcpy(&v, data_.data(), sizeof(T));
    return v;
  }
  // The 4-byte code of a 'type', 'enum' or 'prop' atom (any 4-byte atom).
  std::optional<FourCC> CodeValue() const { return ScalarAs<FourCC>(); }

  // List items (0-based here; the scripting language counts from 1).
  size_t count() const;
  const std::vector<Descriptor>& items() const;
  std::vector<Descriptor>& mutable_items();
  const Descriptor& item(size_t i) const { return items()[i]; }
  void Append(Descriptor d) { mutable_items().push_back(std::move(d)); }
  // 1-based insertion; 0 appends.
  void Insert(size_t index1, Descriptor d);

  // Record entries in order.
  const std::vector<Entry>& entries() const;
  std::vector<Entry>& mutable_entries();
  // Replaces the entry of an existing keyword, else appends.
  void Set(FourCC keyword, Descriptor d);
  const Descriptor* Find(FourCC keyword) const;
  void Remove(FourCC keyword);

  // Coercions the system relies on: 'alis'/'fsrf' → 'furl'; 'ldbl' → 'doub'; any
  // record → 'reco'; 'reco' → a class code; numeric atoms among each other; text
  // forms to 'utxt'. Nothing when the coercion is not possible.
  std::optional<Descriptor> CoerceTo(FourCC type) const;

  bool operator==(const Descriptor& o) const;
  bool operator!=(const Descriptor& o) const { return !(*this == o); }

 private:
  friend struct DescriptorBuilder;  // the wire decoder fills descriptors in place
  Descriptor(Form form, FourCC type) : form_(form), type_(type) {}

  // Lists and records keep their children out of line, so that atoms (most of the
  // descriptors of a large list) stay small: type, form, data and one pointer.
  struct Children;
  Children& kids();

  Form form_ = Form::kAtom;
  FourCC type_ = code::kNull;
  std::string data_;
  std::unique_ptr<Children> kids_;
};

struct Descriptor::Children {
  std::vector<Descriptor> items;
  std::vector<Entry> entries;
};

inline Descriptor::~Descriptor() = default;

inline Descriptor::Children& Descriptor::kids() {
  if (!kids_) kids_ = std::make_unique<Children>();
  return *kids_;
}

inline const std::vector<Descriptor>& Descriptor::items() const {
  static const std::vector<Descriptor> kNone;
  return kids_ ? kids_->items : kNone;
}
inline std::vector<Descriptor>& Descriptor::mutable_items() { return kids().items; }
inline const std::vector<Descriptor::Entry>& Descriptor::entries() const {
  static const std::vector<Entry> kNone;
  return kids_ ? kids_->entries : kNone;
}
inline std::vector<Descriptor::Entry>& Descriptor::mutable_entries() { return kids().entries; }
inline size_t Descriptor::count() const {
  if (!kids_) return 0;
  return form_ == Form::kRecord ? kids_->entries.size() : kids_->items.size();
}

}  // namespace tovrin
