#include "commands/text/find_it.h"

#include <memory>
#include <string>
#include <utility>

#include "commands/text/icu_regex.h"
#include "commands/text/text_walk.h"
#include "scripting/pack.h"

namespace tovrin {
namespace {

constexpr char kNotTextOrList[] =
    "The in parameter is neither a string nor a list of strings, or a file or files that can't be read.";
constexpr char kItemNotText[] =
    "The in parameter list contains an item that is neither a string nor a list of strings, or a file that can't be read.";

// Option letters, each looked for anywhere in the text, case-sensitively. Without an
// option text, multi-line matching alone.
uint32_t FlagsFromOptions(const Value* options) {
  if (!options || !options->is_text()) return UREGEX_MULTILINE;
  const std::u16string& o = options->text();
  auto has = [&](char16_t c) { return o.find(c) != std::u16string::npos; };
  uint32_t flags = 0;
  if (has(u'i')) flags |= UREGEX_CASE_INSENSITIVE;
  if (has(u'x')) flags |= UREGEX_COMMENTS;
  if (has(u's')) flags |= UREGEX_DOTALL;
  if (has(u'm')) flags |= UREGEX_MULTILINE;
  if (has(u'w')) flags |= UREGEX_UWORD;
  return flags;
}

Value Piece(const std::u16string& text, int64_t from, int64_t to) {
  if (from < 0 || to <= from) return Value::Text(u"");
  return Value::Text(text.substr(size_t(from), size_t(to - from)));
}

// searchTheText: the list of results for one text, or nothing with *error set.
std::optional<Value> SearchTheText(const std::u16string& text, const icu::RegexPattern& pattern,
                                   int64_t capture, bool invert, Status* error) {
  UErrorCode status = U_ZERO_ERROR;
  icu::UnicodeString input = AliasText(text);
  std::unique_ptr<icu::RegexMatcher> m(pattern.matcher(input, status));
  if (U_SUCCESS(status)) m->setTimeLimit(kRegexTimeLimit, status);
  auto engine_failed = [&]() -> std::optional<Value> {
    *error = Status{1018, RegexErrorDescription(status, nullptr)};
    return std::nullopt;
  };
  if (U_FAILURE(status)) return engine_failed();
  List out;
  const int32_t groups = m->groupCount();
  if (invert) {
    int64_t previous_end = 0;
    bool any = false;
    while (m->find(status) && U_SUCCESS(status)) {
      int64_t start = m->start64(status), end = m->end64(status);
      out.push_back(Piece(text, previous_end, start));
      previous_end = end;
      any = true;
    }
    if (U_FAILURE(status)) return engine_failed();
    if (!any) {
      out.push_back(Value::Text(text));
    } else {
      out.push_back(Piece(text, previous_end, int64_t(text.size())));
    }
    return Value::ListOf(std::move(out));
  }
  while (m->find(status) && U_SUCCESS(status)) {
    if (capture == -1) {
      List all;
      all.reserve(size_t(groups) + 1);
      for (int32_t g = 0; g <= groups; ++g)
        all.push_back(Piece(text, m->start64(g, status), m->end64(g, status)));
      out.push_back(Value::ListOf(std::move(all)));
    } else if (capture > groups) {
      *error = Status::Error(1019, "No such capture number");
      return std::nullopt;
    } else {
      int32_t g = int32_t(capture);
      out.push_back(Piece(text, m->start64(g, status), m->end64(g, status)));
    }
  }
  if (U_FAILURE(status)) return engine_failed();
  return Value::ListOf(std::move(out));
}

}  // namespace

std::optional<Descriptor> FindIt::PerformDefaultImplementation() {
  StartQuitTimer();
  SuspendExecution();
  const Value* pattern = direct_parameter();
  if (!pattern || !pattern->is_text() || pattern->text().empty()) {
    Fail(1014, "Direct parameter cannot be an empty string.");
    return std::nullopt;
  }
  int64_t capture = 0;
  if (const Value* c = argument("captureNumber"); c && c->is_integer()) capture = c->integer().value;
  if (capture < -1) {
    Fail(1013, "The capture number must be -1 or more.");
    return std::nullopt;
  }
  uint32_t flags = FlagsFromOptions(argument("regExOptions"));
  const Value* invert_arg = argument("invertFlag");
  bool invert = invert_arg && invert_arg->is_number() && invert_arg->truth();
  std::optional<std::u16string> replacement;
  if (const Value* r = argument("replacementPattern"); r && r->is_text()) replacement = r->text();
  std::optional<Value> in;
  if (const Value* s = argument("stringToSearch")) in = *s;

  QueueWork([this, source = pattern->text(), flags, capture, invert,
             replacement = std::move(replacement), in = std::move(in)] {
    if (!in) {
      Fail(1011, kNotTextOrList);
      return;
    }
    // The pattern is compiled when the first text needs it, so inputs with no text in
    // them answer without it.
    std::unique_ptr<icu::RegexPattern> compiled;
    Status error;
    auto compile = [&]() -> const icu::RegexPattern* {
      if (!compiled) {
        std::u16string why;
        compiled = CompileRegex(source, flags, &why);
        if (!compiled) error = Status{1018, why};
      }
      return compiled.get();
    };

    if (replacement) {
      auto result = WalkTexts(*this, *in, 1015, [&](std::u16string&& text) -> std::optional<Value> {
        // Sets the error for the walk to end with; the reply is resumed once, below.
        auto set_error = [this](const Status& s) {
          SetScriptErrorNumber(s.number);
          SetScriptErrorString(s.message);
        };
        const icu::RegexPattern* p = compile();
        if (!p) {
          set_error(error);
          return std::nullopt;
        }
        std::u16string why;
        auto replaced = RegexReplaceAll(*p, text, *replacement, &why);
        if (!replaced) {
          set_error(Status{1018, why});
          return std::nullopt;
        }
        return Value::Text(std::move(*replaced));
      });
      if (!result) {
        ResumeWithErrorAlreadySet();
        return;
      }
      ResumeWithValue(*result);
      return;
    }

    std::optional<Value> unpacked = UnpackTextOrListOrFile(*in);
    if (!unpacked) {
      ResumeWithErrorAlreadySet();  // the driver's 1012 with the reading error
      return;
    }
    bool single = unpacked->is_text();
    if (!single && !unpacked->is_list()) {
      Fail(1011, kNotTextOrList);
      return;
    }
    List items = single ? List{std::move(*unpacked)} : std::move(unpacked->list());
    List results;
    results.reserve(items.size());
    for (const Value& item : items) {
      if (!item.is_text()) {
        Fail(1012, kItemNotText);
        return;
      }
      const icu::RegexPattern* p = compile();
      if (!p) {
        Fail(error);
        return;
      }
      auto r = SearchTheText(item.text(), *p, capture, invert, &error);
      if (!r) {
        Fail(error);
        return;
      }
      results.push_back(std::move(*r));
    }
    ResumeWithValue(single ? results.front() : Value::ListOf(std::move(results)));
  });
  return std::nullopt;
}

}  // namespace tovrin
