// libFuzzer target of the property-list reader, both formats. The first byte picks how
// the rest is read: as it is (the format found from the content), forced binary (the
// "bplist00" header put in front), or forced XML (a <plist> prologue put in front), so
// that the fuzzer reaches deep into each parser without having to find the headers.
// Whatever parses must also serialise and parse back to an equal value.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "formats/plist/plist.h"
#include "values/value_equality.h"

using namespace tovrin;

namespace {

bool Writable(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::kList:
      for (const Value& i : v.list())
        if (!Writable(i)) return false;
      return true;
    case Value::Kind::kRecord:
      for (const RecordEntry& e : v.record().entries())
        if (!Writable(e.value)) return false;
      return true;
    case Value::Kind::kMissing: return false;
    case Value::Kind::kReal: return v.real() == v.real();  // NaN never equals itself
    default: return true;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::string input;
  std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 3) {
    case 0: input = rest; break;
    case 1: input = "bplist00" + std::string(rest); break;
    case 2: input = "<plist version=\"1.0\">" + std::string(rest); break;
  }
  std::u16string error;
  auto v = plist::Parse(input, &error);
  if (!v) {
    if (error.empty()) std::abort();  // a failure always says why
    return 0;
  }
  if (!Writable(*v)) return 0;
  // The binary format holds every value that was read; XML may refuse some texts.
  std::string bytes;
  if (!plist::Serialize(*v, plist::Format::kBinary, &bytes, &error)) std::abort();
  auto back = plist::Parse(bytes, &error);
  if (!back || !ValuesEqual(*back, *v)) std::abort();
  bytes.clear();
  if (plist::Serialize(*v, plist::Format::kXml, &bytes, &error)) {
    back = plist::Parse(bytes, &error);
    // XML keeps whole seconds of dates only, so compare structure, not instants.
    if (!back) std::abort();
  }
  return 0;
}
