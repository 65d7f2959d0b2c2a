// The floor of the find-text and replace benchmarks: the file read, converted to UTF-16 by
// ICU, and a bare RegexMatcher loop over it; matches (or the replaced text) written out in
// UTF-8. Built by bench/text_edit.sh.
//   text_edit_bare_icu find PATTERN FILE      one match per line
//   text_edit_bare_icu replace PATTERN TEMPLATE FILE
#include <unicode/regex.h>
#include <unicode/unistr.h>
#include <unicode/ustring.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

int main(int argc, char** argv) {
  bool replace = argc == 5 && std::strcmp(argv[1], "replace") == 0;
  if (!replace && !(argc == 4 && std::strcmp(argv[1], "find") == 0)) {
    std::fprintf(stderr, "usage: %s find PATTERN FILE | replace PATTERN TEMPLATE FILE\n", argv[0]);
    return 2;
  }
  std::ifstream in(argv[argc - 1], std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  UErrorCode status = U_ZERO_ERROR;
  int32_t len = 0;
  u_strFromUTF8(nullptr, 0, &len, bytes.data(), int32_t(bytes.size()), &status);
  status = U_ZERO_ERROR;
  icu::UnicodeString text;
  u_strFromUTF8(text.getBuffer(len), len, &len, bytes.data(), int32_t(bytes.size()), &status);
  text.releaseBuffer(len);
  UParseError pe;
  std::unique_ptr<icu::RegexPattern> p(
      icu::RegexPattern::compile(icu::UnicodeString::fromUTF8(argv[2]), UREGEX_MULTILINE, pe, status));
  if (U_FAILURE(status)) return 1;
  std::unique_ptr<icu::RegexMatcher> m(p->matcher(text, status));
  std::string out;
  if (replace) {
    icu::UnicodeString result = m->replaceAll(icu::UnicodeString::fromUTF8(argv[3]), status);
    result.toUTF8String(out);
  } else {
    long n = 0;
    while (m->find(status)) {
      icu::UnicodeString g = m->group(status);
      g.toUTF8String(out);
      out.push_back('\n');
      ++n;
    }
  }
  std::fwrite(out.data(), 1, out.size(), stdout);
  return U_FAILURE(status) ? 1 : 0;
}
