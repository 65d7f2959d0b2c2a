/*
 * Implements the parts of the script value that need more than an accessor: record lookup and
 * editing, number and path views, and equality. Records are plain vectors searched from the front,
 * which keeps insertion order and makes a lookup linear in their size. Set looks a key up before
 * appending, which keeps keys distinct, and record equality relies on that.
 */
#include "scripting/value.h"

#include <algorithm>

#include "scripting/file_url.h"
#include "scripting/text.h"

namespace tovrin {

// A label such as «disp» gives its code; one whose inner characters have no Mac OS Roman byte
// gives nothing.
std::optional<FourCC> RecordKey::keyword() const {
  if (descriptor || text.size() != 6 || text.front() != u'«' || text.back() != u'»')
    return std::nullopt;
  FourCC c;
  if (!FourCCFromUtf16(std::u16string_view(text).substr(1, 4), &c)) return std::nullopt;
  return c;
}

bool RecordKey::operator==(const RecordKey& o) const {
  if (is_descriptor() != o.is_descriptor()) return false;
  // Compares the descriptors themselves, since equal keys may hold separate allocations.
  if (is_descriptor()) return *descriptor == *o.descriptor;
  return text == o.text;
}

const Value* Record::Find(const RecordKey& key) const {
  for (const auto& e : entries_)
    if (e.key == key) return &e.value;
  return nullptr;
}

Value* Record::Find(const RecordKey& key) {
  for (auto& e : entries_)
    if (e.key == key) return &e.value;
  return nullptr;
}

void Record::Set(RecordKey key, Value value) {
  // A replaced entry keeps its place in the order. Appending may reallocate, so pointers from an
  // earlier Find must not be kept across Set.
  if (Value* v = Find(key)) {
    *v = std::move(value);
    return;
  }
  entries_.push_back(RecordEntry{std::move(key), std::move(value)});
}

bool Record::Remove(const RecordKey& key) {
  auto it = std::find_if(entries_.begin(), entries_.end(),
                         [&](const RecordEntry& e) { return e.key == key; });
  if (it == entries_.end()) return false;
  entries_.erase(it);
  return true;
}

// Equal sizes and a one-way search are enough because keys are distinct.
bool Record::operator==(const Record& o) const {
  if (entries_.size() != o.entries_.size()) return false;
  for (const auto& e : entries_) {
    const Value* v = o.Find(e.key);
    if (!v || !(*v == e.value)) return false;
  }
  return true;
}

Value Value::TextUtf8(std::string_view utf8) { return Text(FromUtf8(utf8)); }

Value Value::FileAtPath(std::string_view path) { return File(FileUrlFromPath(path)); }

Descriptor Value::TakeDescriptor() {
  auto& p = std::get<std::shared_ptr<Descriptor>>(v_);
  // Copies of a Value share one descriptor, so moving it out while another holder exists would
  // empty theirs too.
  if (p.use_count() == 1) return std::move(*p);
  return *p;
}

double Value::number() const {
  switch (kind()) {
    case Kind::kInteger: return integer().as_double();
    case Kind::kReal: return real();
    case Kind::kBoolean: return boolean() ? 1.0 : 0.0;
    // Anything that is not a number counts as 0, so truth() is false for it.
    default: return 0;
  }
}

std::optional<std::string> Value::path() const {
  if (!is_file()) return std::nullopt;
  return PathFromFileUrl(file().url);
}

std::string Value::text_utf8() const { return is_text() ? ToUtf8(text()) : std::string(); }

bool Value::operator==(const Value& o) const {
  if (v_.index() != o.v_.index()) return false;
  // The variant's own comparison would compare the shared pointers, not what they point to. For
  // the other kinds it does the work, so integers of different widths differ and a NaN is unequal
  // to itself.
  if (is_descriptor()) return descriptor() == o.descriptor();
  return v_ == o.v_;
}

std::u16string KeywordLabel(FourCC keyword) { return u"«" + FourCCToUtf16(keyword) + u"»"; }

const char* KindName(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::kMissing: return "missing value";
    case Value::Kind::kText: return "text";
    case Value::Kind::kInteger: return "integer";
    case Value::Kind::kReal: return "real";
    case Value::Kind::kBoolean: return "boolean";
    case Value::Kind::kDate: return "date";
    case Value::Kind::kList: return "list";
    case Value::Kind::kRecord: return "record";
    case Value::Kind::kFile: return "file";
    case Value::Kind::kData: return "data";
    case Value::Kind::kDescriptor: return "descriptor";
    case Value::Kind::kError: return "error";
  }
  return "value";
}

}  // namespace tovrin
