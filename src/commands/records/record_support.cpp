/*
 * Implements the shared unpacking helpers and the label index of IndexedRecord. The record's
 * entries are the truth and the index is a cache of positions: Find builds it on demand, Append
 * extends it, and RemoveFlagged discards it. Any new method that moves or removes entries has to
 * update or clear the index too.
 */
#include "commands/records/record_support.h"

#include "scripting/dictionary.h"
#include "scripting/pack.h"
#include "scripting/text.h"
#include "scripting/value_syntax.h"

namespace tovrin {

std::optional<Value> UnpackArgument(const Value* v) {
  if (!v) return std::nullopt;
  return UnpackValue(*v);
}

List UnpackItems(const Value& list) {
  List out;
  if (!list.is_list()) {
    // A single value counts as a list of one; if it unpacks to nothing the result is empty, unlike
    // a list item, which keeps its place.
    if (auto v = UnpackValue(list)) out.push_back(std::move(*v));
    return out;
  }
  out.reserve(list.list().size());
  for (const Value& item : list.list()) {
    auto v = UnpackValue(item);
    // An item that unpacks to nothing (a date the conversion rejects) stands as missing
    // value, as it would inside a list.
    out.push_back(v ? std::move(*v) : Value::MissingValue());
  }
  return out;
}

Status WrongKind(const Value& v, const char* type_name) {
  std::string shown = FormatValue(v);
  if (shown.size() > 200) shown = shown.substr(0, 200) + "…";
  return Error(errors::kCantMake, shown, type_name);
}

ptrdiff_t IndexedRecord::Find(const RecordKey& key) {
  const auto& entries = rec_.entries();
  // A record of 15 entries is scanned and one of 16 uses the index. Descriptor keys are never in
  // the index, so they need the scan at any size.
  if (key.is_descriptor() || entries.size() < kIndexFrom) {
    for (size_t i = 0; i < entries.size(); ++i)
      if (entries[i].key == key) return ptrdiff_t(i);
    return -1;
  }
  if (index_.empty()) BuildIndex();
  auto it = index_.find(key.text);
  return it == index_.end() ? -1 : ptrdiff_t(it->second);
}

void IndexedRecord::BuildIndex() {
  index_.clear();
  const auto& entries = rec_.entries();
  index_.reserve(entries.size() * 2);
  // emplace keeps the first position of a repeated label, which matches the scan's answer.
  for (size_t i = 0; i < entries.size(); ++i)
    if (!entries[i].key.is_descriptor()) index_.emplace(entries[i].key.text, i);
}

void IndexedRecord::Append(RecordKey key, Value v) {
  auto& entries = rec_.mutable_entries();
  // The new entry's position is the size before the push, so this must precede push_back. An empty
  // index is left alone, because adding one label to it would stop Find from building the rest.
  if (!index_.empty() && !key.is_descriptor()) index_.emplace(key.text, entries.size());
  entries.push_back(RecordEntry{std::move(key), std::move(v)});
}

void IndexedRecord::Set(RecordKey key, Value v) {
  ptrdiff_t at = Find(key);
  if (at >= 0)
    ValueAt(size_t(at)) = std::move(v);
  else
    Append(std::move(key), std::move(v));
}

// Compacts in place and keeps the order: with flags {0, 1, 0}, entry 2 moves to slot 1 and the
// tail from slot 2 is erased. Positions past the end of flags count as unflagged.
void IndexedRecord::RemoveFlagged(const std::vector<bool>& flags) {
  auto& entries = rec_.mutable_entries();
  size_t w = 0;
  for (size_t r = 0; r < entries.size(); ++r) {
    if (r < flags.size() && flags[r]) continue;
    if (w != r) entries[w] = std::move(entries[r]);
    ++w;
  }
  entries.erase(entries.begin() + ptrdiff_t(w), entries.end());
  // Entries behind a removed one have shifted, so stored positions would point at the wrong
  // entries; the next Find that needs the index rebuilds it.
  index_.clear();
}

ArgSpec RecordListArg(const char* term, FourCC code, const char* help) {
  return {.key = "inRecords", .term = term, .code = code, .type = ArgType::kListOfAnything,
          .optional = false, .help = help};
}

}  // namespace tovrin
