#pragma once
// Every occurrence of a literal text replaced by another, left to right, exact code
// units (the fixed steps of cleaning and quote curling; the replace command's own search
// is folded_search.h).
#include <string>
#include <string_view>

namespace tovrin {

inline std::u16string ReplaceLiteral(std::u16string_view text, std::u16string_view from,
                                     std::u16string_view to) {
  std::u16string out;
  out.reserve(text.size());
  size_t at = 0;
  for (;;) {
    size_t p = text.find(from, at);
    if (p == std::u16string_view::npos) break;
    out.append(text.substr(at, p - at));
    out.append(to);
    at = p + from.size();
  }
  out.append(text.substr(at));
  return out;
}

}  // namespace tovrin
