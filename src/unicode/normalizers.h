#pragma once
// The canonical decomposition normalizer the folding and the orderings share. ICU's own
// instance, looked up once; nullptr only when ICU's data is missing.
#include <unicode/normalizer2.h>

namespace tovrin {

inline const icu::Normalizer2* Nfd() {
  static const icu::Normalizer2* nfd = [] {
    UErrorCode e = U_ZERO_ERROR;
    const icu::Normalizer2* n = icu::Normalizer2::getNFDInstance(e);
    return U_SUCCESS(e) ? n : nullptr;
  }();
  return nfd;
}

}  // namespace tovrin
