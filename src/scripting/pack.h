#pragma once
// Packing script values into descriptors and unpacking descriptors into values, by the
// fixed rules every command shares. Pure functions: they set no error and keep no state;
// "nothing" (an empty optional) is theirs to give where a value cannot be made.
#include <optional>
#include <vector>

#include "scripting/descriptor.h"
#include "scripting/value.h"

namespace tovrin {

// Seconds between 1904-01-01 and 2001-01-01, the epochs of 'ldt ' and of dates.
inline constexpr int64_t kLongDateTimeOffset = 3061152000;

// ---- packing ----
std::optional<Descriptor> MakeDescriptor(const Value& v);
// The same, taking the value over: pass-through descriptors and lists of them are moved
// into the result instead of copied.
std::optional<Descriptor> MakeDescriptor(Value&& v);
Descriptor MakeDescriptorForArray(const List& list);
// Nothing as soon as an item is not a pass-through descriptor.
std::optional<Descriptor> MakeListDescriptorForArrayOfDescriptors(const List& list);
Descriptor MakeDescriptorForDictionary(const Record& record);
inline Descriptor DescriptorWithMissingValue() { return Descriptor::MissingValue(); }

// ---- unpacking ----
std::optional<Value> Unpack(const Descriptor& d);
List UnpackAEList(const Descriptor& list);
List UnpackListShallow(const Descriptor& list);  // items as pass-through descriptors
List UnpackArrayOfAEDescs(const std::vector<Descriptor>& descs);
std::optional<Value> UnpackAERecord(const Descriptor& record);
Value UnpackUnknown(const Descriptor& d);
Value UnpackTextOrList(const Descriptor& d);
List UnpackAEListJustText(const Descriptor& list);

enum TextNumberDateClass { kClassText = 1, kClassNumber = 2, kClassDate = 3, kClassOther = 1000 };
// A value (nothing for a failed date) and its class.
std::optional<Value> UnpackTextNumberDate(const Descriptor& d, int* klass);

// Helpers for callers that hold an argument as a value: a pass-through descriptor is
// unpacked, any other value is returned as it is.
std::optional<Value> UnpackValue(const Value& v);

// ---- hooks of the scripting layer ----
// The descriptor itself when it is a 'reco', else nothing.
std::optional<Descriptor> ScriptingRecordWithDescriptor(const Descriptor& d);
std::optional<Descriptor> ScriptingScriptWithDescriptor(const Descriptor& d);

// Text of any of the six text types.
bool IsTextType(FourCC type);
std::u16string DescriptorTextValue(const Descriptor& d);

// 'ldt ' conversions; exact inverses on whole seconds (no zone offset is applied).
std::optional<double> LongDateTimeToSeconds2001(int64_t ldt);
int64_t Seconds2001ToLongDateTime(double seconds);

}  // namespace tovrin
