#pragma once
// The user's current locale as a Linux program finds it: LC_ALL, then the category's own
// variable (LC_NUMERIC, LC_TIME), then LANG, read afresh on each call so that a change of
// the environment is seen by the next command. "C" and "POSIX" are ICU's en_US_POSIX;
// with none of the variables set, ICU's default locale.
#include <unicode/locid.h>

namespace tovrin {

enum class LocaleCategory { kNumeric, kTime };

icu::Locale UserLocale(LocaleCategory category);

}  // namespace tovrin
