#pragma once
// Helpers the record commands share: unpacking the arguments the scripting layer hands
// over raw, the error for a value of the wrong kind, and a record with a label index for
// the commands that look labels up many times.
#include <optional>
#include <string>
#include <unordered_map>

#include "scripting/dictionary.h"
#include "scripting/status.h"
#include "scripting/value.h"

namespace tovrin {

// A delivered argument unpacked into a value: pass-through descriptors are unpacked,
// other values come back as they are. Nothing when absent or when unpacking gives nothing.
std::optional<Value> UnpackArgument(const Value* v);

// The items of a list argument (declared "list of anything"), each unpacked.
List UnpackItems(const Value& list);

// −1700 "Can’t make X into type T.", the scripting layer's error for a value of the
// wrong kind, for values found inside lists where the declared type cannot check them.
Status WrongKind(const Value& v, const char* type_name);

// A record whose text labels are indexed once it is large, so that finding a label stays
// constant-time however many entries it has. Descriptor labels are found by a scan.
class IndexedRecord {
 public:
  IndexedRecord() = default;
  explicit IndexedRecord(Record r) : rec_(std::move(r)) {}

  const Record& record() const { return rec_; }
  Record Take() {
    index_.clear();
    return std::move(rec_);
  }
  size_t size() const { return rec_.size(); }

  // The position of a label's entry, or -1.
  ptrdiff_t Find(const RecordKey& key);
  Value& ValueAt(size_t pos) { return rec_.mutable_entries()[pos].value; }
  // Appends an entry for a label the record lacks (the caller has checked).
  void Append(RecordKey key, Value v);
  // Sets a label's value, replacing an existing one.
  void Set(RecordKey key, Value v);
  // Removes the entries whose flag is set (flags indexed by position).
  void RemoveFlagged(const std::vector<bool>& flags);

 private:
  void BuildIndex();
  static constexpr size_t kIndexFrom = 16;

  Record rec_;
  std::unordered_map<std::u16string, size_t> index_;  // text label → position
};

// The row of the required inRecords argument several record commands take.
ArgSpec RecordListArg(const char* term, FourCC code, const char* help);

}  // namespace tovrin
