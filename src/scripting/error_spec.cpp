#include "scripting/error_spec.h"

#include <cstdio>
#include <cstdlib>

#include "scripting/dictionary.h"

namespace tovrin {
namespace {

bool NameStart(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool NameChar(char c) { return NameStart(c) || (c >= '0' && c <= '9') || c == '_'; }

// Walks a template: literal runs to on_text, placeholder names to on_name. False with
// *fault set at the first malformed brace.
template <typename OnText, typename OnName>
bool Walk(std::string_view t, OnText on_text, OnName on_name, std::string* fault) {
  size_t i = 0, run = 0;
  auto flush = [&](size_t end) {
    if (end > run) on_text(t.substr(run, end - run));
  };
  while (i < t.size()) {
    char c = t[i];
    if (c != '{' && c != '}') {
      ++i;
      continue;
    }
    flush(i);
    if (i + 1 < t.size() && t[i + 1] == c) {  // a doubled brace is one literal brace
      on_text(t.substr(i, 1));
      i += 2;
      run = i;
      continue;
    }
    if (c == '}') {
      if (fault) *fault = "a lone '}' at offset " + std::to_string(i) + " (write '}}')";
      return false;
    }
    size_t j = i + 1;
    if (j >= t.size() || !NameStart(t[j])) {
      if (fault) *fault = "a '{' at offset " + std::to_string(i) + " that starts no placeholder name (write '{{')";
      return false;
    }
    while (j < t.size() && NameChar(t[j])) ++j;
    if (j >= t.size() || t[j] != '}') {
      if (fault) *fault = "the placeholder at offset " + std::to_string(i) + " is not closed by '}'";
      return false;
    }
    on_name(t.substr(i + 1, j - i - 1));
    i = j + 1;
    run = i;
  }
  flush(t.size());
  return true;
}

}  // namespace

std::u16string FormatErrorMessage(const ErrorSpec& e, std::initializer_list<ErrorPart> parts) {
  std::u16string out;
  const ErrorPart* next = parts.begin();
  size_t wanted = 0;
  bool ok = Walk(
      e.message, [&](std::string_view text) { out += FromUtf8(text); },
      [&](std::string_view) {
        ++wanted;
        if (next != parts.end()) out += (next++)->text();
      },
      nullptr);
  if ((!ok || wanted != parts.size()) && Dictionary::TestBuild()) {
    std::fprintf(stderr,
                 "tovrind: programming error: error %d \"%s\" is raised with %zu parts for %zu placeholders\n",
                 e.number, e.message, parts.size(), wanted);
    std::abort();
  }
  return out;
}

bool ErrorTemplatePlaceholders(std::string_view message, std::vector<std::string>* names,
                               std::string* fault) {
  std::vector<std::string> found;
  std::string why;
  bool ok = Walk(
      message, [](std::string_view) {},
      [&](std::string_view name) {
        for (const std::string& n : found)
          if (n == name && why.empty()) why = "the placeholder {" + n + "} appears twice";
        found.emplace_back(name);
      },
      &why);
  if (ok && !why.empty()) ok = false;
  if (fault) *fault = why;
  if (names) *names = std::move(found);
  return ok;
}

bool MessageFitsTemplate(std::u16string_view message, std::string_view message_template) {
  // The template as runs of literal text, a placeholder between each two (a run may be
  // empty): the first run is a prefix, the last a suffix, the others found in order.
  std::vector<std::u16string> runs(1);
  bool ok = Walk(
      message_template, [&](std::string_view text) { runs.back() += FromUtf8(text); },
      [&](std::string_view) { runs.emplace_back(); }, nullptr);
  if (!ok) return false;
  if (runs.size() == 1) return message == runs[0];
  const std::u16string &first = runs.front(), &last = runs.back();
  if (message.size() < first.size() + last.size() || message.substr(0, first.size()) != first ||
      message.substr(message.size() - last.size()) != last)
    return false;
  size_t at = first.size(), end = message.size() - last.size();
  for (size_t i = 1; i + 1 < runs.size(); ++i) {
    size_t found = message.substr(0, end).find(runs[i], at);
    if (found == std::u16string_view::npos) return false;
    at = found + runs[i].size();
  }
  return true;
}

std::string ErrorTemplateForHelp(std::string_view message) {
  std::string out;
  Walk(
      message, [&](std::string_view text) { out += text; },
      [&](std::string_view name) { out += "<" + std::string(name) + ">"; }, nullptr);
  return out;
}

const std::vector<ErrorSpec>& FrameErrors() {
  static const std::vector<ErrorSpec> kFrame = {errors::kCantMake, errors::kNoSuchArgument,
                                                errors::kMissingParameter, errors::kInternal,
                                                errors::kCancelled};
  return kFrame;
}

}  // namespace tovrin
