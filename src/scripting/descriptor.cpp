/*
 * Builds, copies, edits, compares and converts typed values: atoms of bytes, lists, and records
 * keyed by four-character codes. Large atoms keep their bytes in reference-counted blocks, so
 * copying one adds a reference, while copying a list or record copies its children. Arena and
 * SharedBytes start a block with a large count and give back the unused part when they finish with
 * it; whichever release brings the count to zero deletes the block. CoerceTo returns a new
 * descriptor or nothing, and takes numbers through double on the way.
 */
#include "scripting/descriptor.h"

#include <cmath>
#include <limits>

#include "scripting/file_url.h"
#include "scripting/text.h"

namespace tovrin {

// The atom's byte pointer refers into text, so the string must not change once the descriptor is
// built.
struct Descriptor::OwnedText : Block {
  std::u16string text;
};
struct Descriptor::OwnedString : Block {
  std::string bytes;
};

// The kind must match how the block was made: kBytes is raw memory from operator new, while the
// other two are deleted as their own types so that their strings are freed.
void Descriptor::DeleteBlock(Block* b) {
  switch (b->kind) {
    case Block::kBytes: ::operator delete(b); break;
    case Block::kOwnedText: delete static_cast<OwnedText*>(b); break;
    case Block::kOwnedString: delete static_cast<OwnedString*>(b); break;
  }
}

// With largest_ at 64 MiB and next_alloc_ starting at 0, the first block holds kBlockBytes, the
// second allocation is 1 MiB, and the third and later ones are 16 MiB, since the next step, 256
// MiB, would pass the limit.
void Descriptor::Arena::NewBlock() {
  Retire();
  size_t size = kBlockBytes;
  if (largest_ > 0) {
    // The first block as usual, then whole allocations of 1 MiB, 16 MiB, … up to largest
    // (the large ones are huge-page blocks).
    if (next_alloc_ > 0) size = next_alloc_ - offsetof(Block, bytes);
    // The size used for this block was taken from next_alloc_ with the header subtracted, so
    // header and data together fill the allocation exactly; this step sets the size for the next
    // block.
    size_t grown = next_alloc_ > 0 ? next_alloc_ << 4 : size_t(1) << 20;
    if (grown <= largest_) next_alloc_ = grown;
  }
  block_ = static_cast<Block*>(::operator new(offsetof(Block, bytes) + size));
  // Starting at kFilling means references can be handed out by counting in handed_ alone, without
  // touching the shared count. Retire settles the difference.
  block_->refs.store(kFilling, std::memory_order_relaxed);
  block_->kind = Block::kBytes;
  // The data starts 8-byte aligned within the block.
  size_t skip = (8 - (reinterpret_cast<uintptr_t>(block_->bytes) & 7)) & 7;
  next_ = block_->bytes + skip;
  // An address 4 past a multiple of 8 gives a skip of 4, which is taken off the room left.
  left_ = size - skip;
  handed_ = 0;
}

void Descriptor::Arena::Retire() {
  if (!block_) return;
  const uint32_t unused = kFilling - handed_;
  // Say 3 references were handed out. If all 3 are released already, the count equals unused and
  // the block is deleted here; if 1 is released, 2 remain and the last of them deletes it.
  if (block_->refs.fetch_sub(unused, std::memory_order_acq_rel) == unused) DeleteBlock(block_);
  block_ = nullptr;
  left_ = 0;
}

Descriptor Descriptor::Atom(FourCC type, std::string data) {
  // Short data is copied by AtomFrom; from kTakeOverAt bytes up, the string's own buffer is taken
  // over instead of copied.
  if (data.size() < kTakeOverAt) return AtomFrom(type, data);
  auto* b = new OwnedString;
  b->refs.store(1, std::memory_order_relaxed);
  b->kind = Block::kOwnedString;
  b->bytes = std::move(data);
  Descriptor d(Form::kAtom, type);
  d.small_ = kOnHeap;
  d.heap_.block = b;
  // Read from the block's string after the move, so the pointer lasts as long as the block does.
  d.heap_.bytes = b->bytes.data();
  d.heap_.size = b->bytes.size();
  return d;
}

// Works like an arena block: the count starts at kHolding and the destructor subtracts what was
// not handed out, so atoms sharing the bytes may outlive this object.
Descriptor::SharedBytes::SharedBytes(std::string bytes) {
  auto* b = new OwnedString;
  b->refs.store(kHolding, std::memory_order_relaxed);
  b->kind = Block::kOwnedString;
  b->bytes = std::move(bytes);
  block_ = b;
  data_ = b->bytes.data();
  size_ = b->bytes.size();
}

Descriptor::SharedBytes::~SharedBytes() {
  const uint32_t unused = kHolding - handed_;
  if (block_->refs.fetch_sub(unused, std::memory_order_acq_rel) == unused) DeleteBlock(block_);
}

Descriptor Descriptor::TextOwning(std::u16string utf16) {
  // The threshold is in bytes, so each UTF-16 unit counts as two.
  if (utf16.size() * sizeof(char16_t) < kTakeOverAt) return Text(utf16);
  auto* b = new OwnedText;
  b->refs.store(1, std::memory_order_relaxed);
  b->kind = Block::kOwnedText;
  b->text = std::move(utf16);
  Descriptor d(Form::kAtom, code::kUtxt);
  d.small_ = kOnHeap;
  d.heap_.block = b;
  d.heap_.bytes = reinterpret_cast<const char*>(b->text.data());
  d.heap_.size = b->text.size() * sizeof(char16_t);
  return d;
}

Descriptor Descriptor::Text(std::u16string_view utf16) {
  return AtomFrom(code::kUtxt, std::string_view(reinterpret_cast<const char*>(utf16.data()),
                                                utf16.size() * sizeof(char16_t)));
}

Descriptor Descriptor::Long(int32_t v) { return Scalar(code::kLong, v); }
Descriptor Descriptor::Double(double v) { return Scalar(code::kDoub, v); }
Descriptor Descriptor::TypeCode(FourCC type, FourCC value) { return Scalar(type, value); }

// The raw copy of inline_ also brings over the block or child pointer, which the branches then put
// right: a block gains a reference, children are duplicated. Relaxed order is enough because o
// keeps the block alive meanwhile.
Descriptor::Descriptor(const Descriptor& o) : form_(o.form_), small_(o.small_), type_(o.type_) {
  std::memcpy(inline_, o.inline_, kInline);
  if (small_ == kOnHeap) {
    heap_.block->refs.fetch_add(1, std::memory_order_relaxed);
  } else if (small_ == 0 && o.kids_.ptr) {
    kids_.ptr = new Children(*o.kids_.ptr);
  }
}

Descriptor& Descriptor::operator=(const Descriptor& o) {
  if (this != &o) {
    // The copy first: o may be one of this descriptor's children.
    Descriptor copy(o);
    *this = std::move(copy);
  }
  return *this;
}

// Positions count from 1. In a list of three, index 2 puts the new item second, while 0 or 4
// appends it.
void Descriptor::Insert(size_t index1, Descriptor d) {
  auto& items = mutable_items();
  if (index1 == 0 || index1 > items.size()) {
    items.push_back(std::move(d));
  } else {
    items.insert(items.begin() + long(index1 - 1), std::move(d));
  }
}

// Replaces the first entry with this keyword in place, keeping its position, or appends a new one.
void Descriptor::Set(FourCC keyword, Descriptor d) {
  auto& entries = mutable_entries();
  for (auto& e : entries) {
    if (e.first == keyword) {
      e.second = std::move(d);
      return;
    }
  }
  entries.emplace_back(keyword, std::move(d));
}

// The pointer leads into the record's own entries; do not hold it across Set or Remove.
const Descriptor* Descriptor::Find(FourCC keyword) const {
  for (const auto& e : entries())
    if (e.first == keyword) return &e.second;
  return nullptr;
}

void Descriptor::Remove(FourCC keyword) {
  Children* k = kids_ptr();
  if (!k) return;
  auto& entries = k->entries;
  for (auto it = entries.begin(); it != entries.end(); ++it) {
    if (it->first == keyword) {
      entries.erase(it);
      return;
    }
  }
}

namespace {

// A numeric atom as a double, with whether it is integral in its source.
std::optional<double> NumericValue(const Descriptor& d) {
  switch (d.type()) {
    case code::kShor: if (auto v = d.ScalarAs<int16_t>()) return *v; break;
    case code::kUshr: if (auto v = d.ScalarAs<uint16_t>()) return *v; break;
    case code::kLong: if (auto v = d.ScalarAs<int32_t>()) return *v; break;
    case code::kMagn: if (auto v = d.ScalarAs<uint32_t>()) return *v; break;
    // A double holds integers exactly up to 2^53; beyond that they may round, so 9007199254740993
    // reads as 9007199254740992.
    case code::kComp: if (auto v = d.ScalarAs<int64_t>()) return double(*v); break;
    case code::kUcom: if (auto v = d.ScalarAs<uint64_t>()) return double(*v); break;
    case code::kSing: if (auto v = d.ScalarAs<float>()) return *v; break;
    case code::kDoub: if (auto v = d.ScalarAs<double>()) return *v; break;
    case code::kLdbl: {
      // Extended floats arrive as the host's long double (x87 80-bit in 16 bytes, or
      // 10 bytes packed), or already as an 8-byte double.
      if (d.data_size() == 8) return *d.ScalarAs<double>();
      if (d.data_size() == 10 || d.data_size() == sizeof(long double)) {
        // Zeroed first, because a packed value fills only 10 bytes of v.
        long double v = 0;
        std::memcpy(&v, d.data().data(), std::min(d.data().size(), sizeof(long double)));
        return double(v);
      }
      break;
    }
    default: break;
  }
  return std::nullopt;
}

bool IsTextType(FourCC t) {
  return t == code::kUtxt || t == code::kUtf8 || t == code::kUt16 || t == code::kTEXT ||
         t == code::kSTXT || t == code::kItxt;
}

}  // namespace

std::u16string DescriptorTextValue(const Descriptor& d);  // in pack.cpp

std::optional<Descriptor> Descriptor::CoerceTo(FourCC to) const {
  // Comes before the checks by form, so a list still coerces to its own type.
  if (to == type_) return *this;
  if (form_ == Form::kRecord) {
    // A record of any type coerces to 'reco'; 'reco' to any class code.
    if (to == code::kReco || type_ == code::kReco) {
      // A plain record may take a class code as its type, but not these three, which would label
      // keyed entries as a list, text or type.
      if (to == code::kList || to == code::kUtxt || to == code::kType) return std::nullopt;
      Descriptor r = *this;
      r.type_ = to;
      return r;
    }
    return std::nullopt;
  }
  if (form_ == Form::kList) return std::nullopt;

  if ((type_ == code::kAlis || type_ == code::kFsrf) && to == code::kFurl) {
    // Our aliases and file references hold a file URL or an absolute POSIX path.
    std::string s = data();
    if (s.rfind("file://", 0) == 0) return Atom(code::kFurl, s);
    if (!s.empty() && s[0] == '/') return Atom(code::kFurl, FileUrlFromPath(s));
    return std::nullopt;
  }
  if (auto n = NumericValue(*this)) {
    double v = *n;
    switch (to) {
      case code::kDoub: return Double(v);
      case code::kSing: return Scalar<float>(code::kSing, float(v));
      case code::kLong:
        // The rounding test rejects fractions and NaN, the range test infinities and large values:
        // 3.0 gives 3, while 3.5 and 2147483648 give nothing.
        if (std::nearbyint(v) == v && v >= -2147483648.0 && v <= 2147483647.0)
          return Long(int32_t(v));
        return std::nullopt;
      case code::kComp:
        // The limit lies just under 2^63, about 9.223e18, so the cast cannot overflow.
        if (std::nearbyint(v) == v && std::fabs(v) < 9.2e18) return Scalar<int64_t>(code::kComp, int64_t(v));
        return std::nullopt;
      case code::kBool:
        return Scalar<uint8_t>(code::kBool, v != 0 ? 1 : 0);
      default: return std::nullopt;
    }
  }
  if (IsTextType(type_) && to == code::kUtxt) return Text(DescriptorTextValue(*this));
  // These two types carry their value in the type code itself, so the data is not read.
  if ((type_ == code::kTrue || type_ == code::kFals) && to == code::kBool)
    return Scalar<uint8_t>(code::kBool, type_ == code::kTrue ? 1 : 0);
  return std::nullopt;
}

// Compares without coercing: Long(1) and Double(1.0) differ by type, and records with the same
// entries in another order are unequal.
bool Descriptor::operator==(const Descriptor& o) const {
  return form_ == o.form_ && type_ == o.type_ && data() == o.data() && items() == o.items() &&
         entries() == o.entries();
}

}  // namespace tovrin
