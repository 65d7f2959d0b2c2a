/*
 * Takes the first set, non-empty variable in order of precedence and turns its POSIX-style name
 * into an ICU locale.
 */
#include "commands/text/number_format_locale.h"

#include <cstdlib>
#include <string>

namespace tovrin {

namespace {

// "de_DE.UTF-8@euro" → "de_DE"; nothing for an unset or empty variable.
const char* Setting(const char* name) {
  const char* v = std::getenv(name);
  return v && *v ? v : nullptr;
}

}  // namespace

icu::Locale UserLocale(LocaleCategory category) {
  const char* v = Setting("LC_ALL");
  if (!v) v = Setting(category == LocaleCategory::kNumeric ? "LC_NUMERIC" : "LC_TIME");
  if (!v) v = Setting("LANG");
  if (!v) return icu::Locale::getDefault();
  std::string name(v);
  // Cuts at whichever of '.' and '@' comes first, so "sr_RS@latin" gives "sr_RS"; with neither,
  // npos makes substr keep the whole name.
  name = name.substr(0, name.find_first_of(".@"));
  if (name.empty() || name == "C" || name == "POSIX") return icu::Locale("en_US_POSIX");
  icu::Locale loc(name.c_str());
  if (loc.isBogus()) return icu::Locale("en_US_POSIX");
  return loc;
}

}  // namespace tovrin
