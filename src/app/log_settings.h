#pragma once
// The application's log settings. The delegate holds one immutable LogSettings and the
// main thread replaces it as a whole, so background log writers read a consistent set
// without a lock on the settings themselves.
#include <cstdint>
#include <string>
#include <vector>

namespace tovrin {

struct LogSettings {
  std::u16string string_format = u"<time> <values>";
  std::u16string date_format = u"yyyy-MM-dd HH:mm:ss";
  std::u16string value_separator = u" ";
  std::u16string paragraph_separator = u"\r";
  std::vector<int64_t> padding_list;
};

}  // namespace tovrin
