#include "commands/files/file_info_support.h"
#include "scripting/file_url.h"
#include "scripting/pack.h"

namespace tovrin {

Record KeywordRecord(const Record& by_field_key, const char* record_type) {
  const RecordTypeSpec* rt = Dictionary::Get().FindRecordType(record_type);
  Record out;
  std::vector<RecordEntry>& entries = out.mutable_entries();
  entries.reserve(by_field_key.size());
  // The keys of a record are unique already, so entries are appended, not looked up.
  for (const RecordEntry& e : by_field_key.entries()) {
    // With an unknown record type, a descriptor key or no matching field, the entry keeps this
    // original key.
    RecordKey key = e.key;
    if (rt && !e.key.is_descriptor()) {
      for (const auto& f : rt->fields) {
        // Field keys are ASCII: compare them unit by unit without converting.
        std::string_view k(f.key);
        // The lengths must agree first, since the loop below indexes both texts by the size of k;
        // without this a mere prefix would match.
        if (k.size() != e.key.text.size()) continue;
        bool same = true;
        for (size_t i = 0; i < k.size() && same; ++i) same = char16_t(k[i]) == e.key.text[i];
        if (same) {
          key = RecordKey(KeywordLabel(f.code));
          break;
        }
      }
    }
    entries.push_back(RecordEntry{std::move(key), e.value});
  }
  return out;
}

std::optional<std::string> FilePathOfArgument(const Value& arg) {
  std::optional<Value> v = arg.is_descriptor() ? UnpackValue(arg) : std::optional<Value>(arg);
  if (!v) return std::nullopt;
  std::optional<std::string> path;
  if (v->is_file()) {
    path = v->path();
  } else if (v->is_text()) {
    std::string s = v->text_utf8();
    if (s.rfind("file://", 0) == 0) path = PathFromFileUrl(s);
    else if (!s.empty() && s[0] == '/') path = s;
  }
  // A path that is missing, empty or relative ends here, whatever its source; "/a/b//" goes on and
  // becomes "/a/b".
  if (!path || path->empty() || (*path)[0] != '/') return std::nullopt;
  while (path->size() > 1 && path->back() == '/') path->pop_back();
  return path;
}

ArgSpec ReturnPosixArg(const char* help) {
  return {.key = kArgReturnPosix, .term = "returning POSIX", .code = FourCCOf("fPsx"),
          .type = ArgType::kBoolean, .help = help, .default_text = "false"};
}

}  // namespace tovrin
