// libFuzzer target: CSV and tab-separated parsing, and the folded search. The two row
// builders must agree; every folded match must lie inside the text, in order, without
// overlapping, and must really be an occurrence under the folding.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "commands/text/delimited_parse.h"
#include "scripting/pack.h"
#include "scripting/text.h"
#include "unicode/folded_search.h"

using namespace tovrin;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  // First byte: options; the rest: needle and haystack, split at the first 0xFF byte.
  uint8_t flags = data[0];
  std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
  std::u16string text = FromUtf8(rest);

  auto same = [](const List& values, const Descriptor& d) {
    auto packed = MakeDescriptor(Value::ListOf(values));
    return packed && *packed == d;
  };
  if (!same(ParseCsv(text), ParseCsvDescriptor(text)) || !same(ParseTsv(text), ParseTsvDescriptor(text))) {
    std::fprintf(stderr, "row builders disagree\n");
    std::abort();
  }

  size_t cut = rest.find('\xff');
  if (cut == std::string_view::npos) return 0;
  std::u16string needle = FromUtf8(rest.substr(0, cut));
  std::u16string hay = FromUtf8(rest.substr(cut + 1));
  FoldOptions options{.case_insensitive = bool(flags & 1), .diacritic_insensitive = bool(flags & 2)};
  FoldedText folded(hay, options);
  std::u16string want = FoldForSearch(needle, options);
  size_t at = 0;
  for (const TextRange& r : folded.FindAll(needle)) {
    if (r.location < at || r.end() > hay.size() || r.length == 0) std::abort();
    if (FoldForSearch(std::u16string_view(hay).substr(r.location, r.length), options) != want) {
      std::fprintf(stderr, "a match that folds to something else\n");
      std::abort();
    }
    at = r.end();
  }
  auto first = folded.FindFirst(needle);
  auto last = folded.FindLast(needle);
  if (bool(first) != bool(last)) std::abort();
  return 0;
}
