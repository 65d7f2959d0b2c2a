// libFuzzer target: the value-syntax parser and the JSON codec. Whatever parses must
// print and parse back to the same printed form.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "formats/json/json_codec.h"
#include "scripting/pack.h"
#include "scripting/value_syntax.h"

using namespace tovrin;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  std::string error;

  if (auto v = ParseValue(text, "/base", &error)) {
    (void)MakeDescriptor(*v);
    std::string shown = FormatValue(*v);
    auto again = ParseValue(shown, "/base", &error);
    if (!again || FormatValue(*again) != shown) {
      std::fprintf(stderr, "value syntax round trip broke:\n%s\n%s\n", shown.c_str(),
                   again ? FormatValue(*again).c_str() : error.c_str());
      std::abort();
    }
  }

  if (auto v = json::Parse(text, "/base", &error)) {
    std::string shown = json::Format(*v);
    auto again = json::Parse(shown, "/base", &error);
    if (!again || json::Format(*again) != shown) std::abort();
    // The packed form is what call --json sends; its unpacking prints as JSON too.
    if (auto d = MakeDescriptor(*v))
      if (auto u = Unpack(*d)) (void)json::Format(*u);
  }

  Status st;
  (void)json::ParseRequest(text, "/base", &st);
  return 0;
}
