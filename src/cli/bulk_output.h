#pragma once
// Long answers written out a part at a time: a few parts are made at once on several
// threads, then handed to the writer in order, so that the output of a long text or list
// is made at the speed of several cores and never stands whole in memory beside it.
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "scripting/descriptor.h"

namespace tovrin::cli {

// Takes the bytes of one part; false when the output failed (nothing more is written).
using PartWriter = std::function<bool(std::string_view)>;

// The UTF-8 of utxt data (units code units at utxt), an unpaired surrogate as U+FFFD:
// what AppendUtxtAsUtf8 appends.
bool WriteUtxtAsUtf8(const char* utxt, size_t units, const PartWriter& write);

// The JSON string of utxt data, quotes included: what json::AppendString appends.
bool WriteUtxtAsJson(const char* utxt, size_t units, const PartWriter& write);

// The JSON of the items one after the other with a comma between (an item that unpacks
// to nothing as null): what json::AppendUnpacked writes inside a list's brackets.
bool WriteItemsAsJson(const std::vector<Descriptor>& items, const PartWriter& write);

}  // namespace tovrin::cli
