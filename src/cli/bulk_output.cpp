#include "cli/bulk_output.h"

#include <algorithm>
#include <cstring>

#include "cli/utf.h"
#include "formats/json/json_codec.h"
#include "scripting/parallel.h"

namespace tovrin::cli {
namespace {

// Makes parts 0 … count−1 (part k by make(k, &out), out empty) up to `lanes` at once on
// several threads and writes them in order.
bool WriteParts(size_t count, size_t lanes,
                const std::function<void(size_t, std::string*)>& make, const PartWriter& write) {
  lanes = std::max<size_t>(1, std::min(lanes, count));
  std::vector<std::string> made(lanes);
  for (size_t first = 0; first < count; first += lanes) {
    const size_t n = std::min(lanes, count - first);
    RunPieces(n, [&](size_t k) {
      // Made in a string of the thread's own: the strings of `made` lie side by side, and
      // appending to them in place would write their shared cache lines from every thread.
      std::string part = std::move(made[k]);
      part.clear();
      make(first + k, &part);
      made[k] = std::move(part);
    });
    for (size_t k = 0; k < n; ++k)
      if (!made[k].empty() && !write(made[k])) return false;
  }
  return true;
}

constexpr size_t kTextPart = size_t(1) << 20;  // code units

// Where the parts of a long text end: every kTextPart units, a cut never falling between
// the two units of a surrogate pair.
std::vector<size_t> TextCuts(const char* utxt, size_t units) {
  std::vector<size_t> cuts{0};
  while (cuts.back() < units) {
    size_t end = std::min(units, cuts.back() + kTextPart);
    if (end < units) {
      char16_t last;
      std::memcpy(&last, utxt + 2 * (end - 1), 2);
      if (last >= 0xD800 && last <= 0xDBFF) --end;
    }
    cuts.push_back(end);
  }
  return cuts;
}

template <typename Convert>
bool WriteTextParts(const char* utxt, size_t units, Convert convert, const PartWriter& write) {
  const std::vector<size_t> cuts = TextCuts(utxt, units);
  return WriteParts(cuts.size() - 1, PieceCount(units, kTextPart), [&](size_t k, std::string* out) {
    convert(utxt + 2 * cuts[k], cuts[k + 1] - cuts[k], out);
  }, write);
}

}  // namespace

bool WriteUtxtAsUtf8(const char* utxt, size_t units, const PartWriter& write) {
  return WriteTextParts(utxt, units, AppendUtxtAsUtf8, write);
}

bool WriteUtxtAsJson(const char* utxt, size_t units, const PartWriter& write) {
  return write("\"") && WriteTextParts(utxt, units, json::AppendStringBody, write) && write("\"");
}

namespace {

// About the bytes of d's JSON: its data and its items', nested ones included (a list of
// rows must not be measured by the rows alone).
size_t JsonBytesAbout(const Descriptor& d) {
  size_t bytes = 16;
  if (d.is_list())
    for (const Descriptor& item : d.items()) bytes += JsonBytesAbout(item);
  else if (d.is_record())
    for (const auto& [key, value] : d.entries()) bytes += 8 + JsonBytesAbout(value);
  else
    bytes += d.data_size();
  return bytes;
}

}  // namespace

bool WriteItemsAsJson(const std::vector<Descriptor>& items, const PartWriter& write) {
  // Parts of about half a mebibyte of UTF-16 each, and at least one item: a few are made
  // at once, and what they hold comes on top of the answer itself.
  constexpr size_t kPartBytes = size_t(512) << 10;
  std::vector<size_t> cuts{0};
  size_t bytes = 0;
  for (size_t i = 0; i < items.size(); ++i) {
    bytes += JsonBytesAbout(items[i]);
    if (bytes >= kPartBytes) {
      cuts.push_back(i + 1);
      bytes = 0;
    }
  }
  if (cuts.back() != items.size()) cuts.push_back(items.size());
  const size_t parts = cuts.size() - 1;
  return WriteParts(parts, PieceCount(parts, 1), [&](size_t k, std::string* out) {
    out->reserve((cuts[k + 1] - cuts[k]) * 16 + kPartBytes / 2);
    for (size_t i = cuts[k]; i < cuts[k + 1]; ++i) {
      if (i > 0) out->push_back(',');
      if (!json::AppendUnpacked(items[i], out)) *out += "null";
    }
  }, write);
}

}  // namespace tovrin::cli
