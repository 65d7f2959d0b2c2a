#pragma once
// The boundary type in which values cross between callers and commands: a
// four-character type code with data bytes (an atom), an ordered list of descriptors,
// or an ordered record of keyword entries. Numeric data is in host byte order.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "scripting/fourcc.h"

namespace tovrin {

// The bytes of an atom: a view that stays valid while its descriptor lives unchanged,
// followed by a NUL byte (but for an atom that shares a larger buffer, a slice or a text
// decoded from a large message, whose bytes run on into the rest of that buffer).
// Converts to std::string where a copy is wanted.
class AtomBytes : public std::string_view {
 public:
  using std::string_view::string_view;
  AtomBytes(std::string_view v) : std::string_view(v) {}  // NOLINT: a view of a view
  operator std::string() const { return std::string(data(), size()); }  // NOLINT
  const char* c_str() const { return data(); }
  std::string str() const { return std::string(data(), size()); }
};

class Descriptor {
 public:
  enum class Form : uint8_t { kAtom, kList, kRecord };
  // Data shorter than this lives inside the descriptor (up to 31 bytes and the NUL after
  // them), and data() then has this many readable bytes.
  static constexpr size_t kInline = 32;
  using Entry = std::pair<FourCC, Descriptor>;

  // The null descriptor: type 'null', no data.
  Descriptor() : kids_{0, nullptr} {}
  Descriptor(const Descriptor& o);
  Descriptor& operator=(const Descriptor& o);
  Descriptor(Descriptor&& o) noexcept;
  Descriptor& operator=(Descriptor&& o) noexcept;
  ~Descriptor();
  // Long data is taken over, not copied.
  static Descriptor Atom(FourCC type, std::string data = {});
  static Descriptor AtomFrom(FourCC type, std::string_view data);
  static Descriptor List() { return Descriptor(Form::kList, code::kList); }
  // A record of the given type: 'reco', or a class code for a record of that class.
  static Descriptor Record(FourCC type = code::kReco) { return Descriptor(Form::kRecord, type); }

  // Atoms of common types.
  static Descriptor Text(std::u16string_view utf16);  // 'utxt'
  // The same, taking a long text over instead of copying it.
  static Descriptor TextOwning(std::u16string utf16);
  static Descriptor Long(int32_t v);
  static Descriptor Double(double v);
  static Descriptor Boolean(bool v) { return Atom(v ? code::kTrue : code::kFals); }
  static Descriptor TypeCode(FourCC type, FourCC value);  // 'type', 'enum', 'prop'
  static Descriptor MissingValue() { return TypeCode(code::kType, code::kMsng); }
  template <typename T>
  static Descriptor Scalar(FourCC type, T v) {
    char d[sizeof(T)];
    std::memcpy(d, &v, sizeof(T));
    return AtomFrom(type, std::string_view(d, sizeof(T)));
  }

  FourCC type() const { return type_; }
  Form form() const { return form_; }
  bool is_list() const { return form_ == Form::kList; }
  // The record-form test: true for 'reco' and for records whose type is a class code.
  bool is_record() const { return form_ == Form::kRecord; }
  // The atom's bytes (none for lists and records).
  AtomBytes data() const {
    return small_ == kOnHeap ? AtomBytes(heap_.bytes, heap_.size) : AtomBytes(inline_, small_);
  }
  size_t data_size() const { return small_ == kOnHeap ? heap_.size : small_; }

  // Scalar data read back; nothing when the data has the wrong size.
  template <typename T>
  std::optional<T> ScalarAs() const {
    if (data_size() != sizeof(T)) return std::nullopt;
    T v;
    std::memcpy(&v, data().data(), sizeof(T));
    return v;
  }
  // An atom of the same type holding the n bytes from offset `at` of this atom's data
  // (at + n no more than its size). Long data is not copied: the slice shares this atom's
  // block, which then lives as long as the longer of the two, and its bytes are followed
  // by the rest of this atom's rather than by a NUL. For the pieces of a text (a split),
  // which are read by their length.
  Descriptor Slice(size_t at, size_t n) const;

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

  class Arena;
  class SharedBytes;

 private:
  friend struct DescriptorBuilder;  // the wire decoder fills descriptors in place
  Descriptor(Form form, FourCC type) : form_(form), type_(type), kids_{0, nullptr} {}

  // Short data (most atoms of a large list: numbers, codes, short texts) lives inside
  // the descriptor; longer data in one immutable block that copies share: the bytes
  // themselves, or a string the descriptor took over.
  static constexpr uint8_t kOnHeap = 0xFF;
  static constexpr size_t kTakeOverAt = 4096;  // shorter strings are copied
  struct Block {
    std::atomic<uint32_t> refs;
    enum Kind : uint8_t { kBytes, kOwnedText, kOwnedString } kind;
    alignas(8) char bytes[1];  // kBytes: size + 1 bytes in fact (aligned: texts are read as char16_t)
  };
  struct OwnedText;
  struct OwnedString;
  static void DeleteBlock(Block* b);
  void SetData(const char* p, size_t n);
  // Room for n bytes of data (and the NUL after them), replacing the old data.
  char* ResetData(size_t n);

  // Lists and records keep their children out of line, in the bytes an atom's data would
  // use: a descriptor is 40 bytes whatever its form. The children pointer is meaningful
  // only while small_ is 0 (no data), and then the first word stays 0 so that data() is
  // still an empty NUL-terminated view.
  struct Children;
  Children& kids();
  Children* kids_ptr() const { return small_ == 0 ? kids_.ptr : nullptr; }
  // Frees the data or the children and leaves an empty atom's storage.
  void Release();

  Form form_ = Form::kAtom;
  uint8_t small_ = 0;  // inline size, or kOnHeap
  FourCC type_ = code::kNull;
  union {
    char inline_[kInline];
    struct {
      Block* block;
      const char* bytes;
      size_t size;
    } heap_;
    struct {
      uint64_t none;  // 0: the empty inline data
      Children* ptr;
    } kids_;
  };
};

// Atoms made in bulk (the items of one large list: a decoded message, the pieces of a
// split, the fields of parsed rows): data too long to live inside a descriptor is copied
// into blocks of some 64 KiB that those atoms share, so that a list of a million lines
// costs a few thousand allocations rather than a million. A block goes when the last
// atom that holds a part of it (or a copy of one) goes. Not for data that outlives its
// neighbours by much, since one atom keeps its whole block.
class Descriptor::Arena {
 public:
  Arena() = default;
  // Blocks that grow sixteenfold each, from the usual size up to largest bytes: for
  // one very long list whose items come and go together (a folder walk's paths), so that
  // its data takes a few large blocks, in huge pages where the system gives them, rather
  // than thousands of small ones each faulted in page by page. A short list still takes
  // one small block.
  explicit Arena(size_t largest) : largest_(largest) {}
  Arena(const Arena&) = delete;
  Arena& operator=(const Arena&) = delete;
  ~Arena() { Retire(); }
  // An atom holding a copy of the n bytes at p.
  Descriptor Atom(FourCC type, const char* p, size_t n) {
    Descriptor d(Form::kAtom, type);
    SetData(&d, p, n);
    return d;
  }
  Descriptor Text(std::u16string_view utf16) {
    return Atom(code::kUtxt, reinterpret_cast<const char*>(utf16.data()), utf16.size() * sizeof(char16_t));
  }
  // The same into d, an atom without data.
  void SetData(Descriptor* d, const char* p, size_t n) {
    if (n < kInline || n > kLargest) {
      d->SetData(p, n);
      return;
    }
    const size_t room = (n + 1 + 7) & ~size_t(7);  // the NUL, and 8-byte steps
    if (room > left_) NewBlock();
    std::memcpy(next_, p, n);
    next_[n] = 0;
    d->small_ = kOnHeap;
    d->heap_.block = block_;
    d->heap_.bytes = next_;
    d->heap_.size = n;
    next_ += room;
    left_ -= room;
    ++handed_;
  }

 private:
  static constexpr size_t kBlockBytes = (64u << 10) - 64;
  static constexpr size_t kLargest = 8u << 10;  // longer data gets a block of its own
  // The block's count while it is being filled: more than it can ever hand out, so that
  // atoms dropped meanwhile never free it; the rest is given back when it is retired.
  static constexpr uint32_t kFilling = 1u << 30;
  void NewBlock();
  void Retire();
  Block* block_ = nullptr;
  char* next_ = nullptr;
  size_t left_ = 0;
  uint32_t handed_ = 0;
  size_t largest_ = 0;     // 0: every block holds kBlockBytes
  size_t next_alloc_ = 0;  // growing blocks: the next one's whole size (0: the first)
};

// One large buffer taken over whole (the payload of a decoded message), whose atoms hold
// their data as parts of it rather than copies: the buffer goes when the last of them
// (and this) goes. Their bytes are not followed by a NUL but by the rest of the buffer,
// so this is for texts, which are read by their length.
class Descriptor::SharedBytes {
 public:
  explicit SharedBytes(std::string bytes);
  SharedBytes(const SharedBytes&) = delete;
  SharedBytes& operator=(const SharedBytes&) = delete;
  ~SharedBytes();
  std::string_view bytes() const { return {data_, size_}; }
  // Gives d, an atom without data, the n bytes at p (which lie inside bytes()).
  void SetData(Descriptor* d, const char* p, size_t n) {
    d->small_ = kOnHeap;
    d->heap_.block = block_;
    d->heap_.bytes = p;
    d->heap_.size = n;
    ++handed_;
  }

 private:
  // As an arena's block: counted once for all the atoms handed out, when this goes.
  static constexpr uint32_t kHolding = 1u << 30;
  Block* block_;
  const char* data_;
  size_t size_;
  uint32_t handed_ = 0;
};

static_assert(sizeof(Descriptor) == 40, "a descriptor of a large list is 40 bytes");

struct Descriptor::Children {
  std::vector<Descriptor> items;
  std::vector<Entry> entries;
};

inline void Descriptor::Release() {
  if (small_ == 0) {
    delete kids_.ptr;
  } else if (small_ == kOnHeap) {
    if (heap_.block->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) DeleteBlock(heap_.block);
  }
  small_ = 0;
  kids_.none = 0;
  kids_.ptr = nullptr;
}

inline Descriptor::~Descriptor() {
  if (small_ == 0) {
    delete kids_.ptr;
  } else if (small_ == kOnHeap) {
    if (heap_.block->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) DeleteBlock(heap_.block);
  }
}

inline Descriptor::Descriptor(Descriptor&& o) noexcept
    : form_(o.form_), small_(o.small_), type_(o.type_) {
  std::memcpy(inline_, o.inline_, kInline);
  o.small_ = 0;
  o.kids_.none = 0;
  o.kids_.ptr = nullptr;
}

inline Descriptor& Descriptor::operator=(Descriptor&& o) noexcept {
  if (this != &o) {
    Release();
    form_ = o.form_;
    small_ = o.small_;
    type_ = o.type_;
    std::memcpy(inline_, o.inline_, kInline);
    o.small_ = 0;
    o.kids_.none = 0;
    o.kids_.ptr = nullptr;
  }
  return *this;
}

inline char* Descriptor::ResetData(size_t n) {
  Release();
  if (n < kInline) {
    small_ = uint8_t(n);
    inline_[n] = 0;
    return inline_;
  }
  auto* b = static_cast<Block*>(::operator new(offsetof(Block, bytes) + n + 1));
  b->refs.store(1, std::memory_order_relaxed);
  b->kind = Block::kBytes;
  b->bytes[n] = 0;
  heap_.block = b;
  heap_.bytes = b->bytes;
  heap_.size = n;
  small_ = kOnHeap;
  return b->bytes;
}

inline void Descriptor::SetData(const char* p, size_t n) {
  char* d = ResetData(n);
  if (n) std::memcpy(d, p, n);
}

inline Descriptor Descriptor::AtomFrom(FourCC type, std::string_view data) {
  Descriptor d(Form::kAtom, type);
  d.SetData(data.data(), data.size());
  return d;
}

inline Descriptor Descriptor::Slice(size_t at, size_t n) const {
  if (n < kInline || small_ != kOnHeap) return AtomFrom(type_, data().substr(at, n));
  Descriptor d(Form::kAtom, type_);
  heap_.block->refs.fetch_add(1, std::memory_order_relaxed);
  d.small_ = kOnHeap;
  d.heap_.block = heap_.block;
  d.heap_.bytes = heap_.bytes + at;
  d.heap_.size = n;
  return d;
}

inline Descriptor::Children& Descriptor::kids() {
  if (small_ != 0) Release();  // an atom's data gives way to children
  if (!kids_.ptr) kids_.ptr = new Children;
  return *kids_.ptr;
}

inline const std::vector<Descriptor>& Descriptor::items() const {
  static const std::vector<Descriptor> kNone;
  Children* k = kids_ptr();
  return k ? k->items : kNone;
}
inline std::vector<Descriptor>& Descriptor::mutable_items() { return kids().items; }
inline const std::vector<Descriptor::Entry>& Descriptor::entries() const {
  static const std::vector<Entry> kNone;
  Children* k = kids_ptr();
  return k ? k->entries : kNone;
}
inline std::vector<Descriptor::Entry>& Descriptor::mutable_entries() { return kids().entries; }
inline size_t Descriptor::count() const {
  Children* k = kids_ptr();
  if (!k) return 0;
  return form_ == Form::kRecord ? k->entries.size() : k->items.size();
}

}  // namespace tovrin
