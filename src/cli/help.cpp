#include "cli/help.h"

#include <algorithm>
#include <iterator>
#include <vector>

#include "cli/args.h"
#include "cli/client.h"
#include "formats/json/json_codec.h"

namespace tovrin::cli {
namespace {

constexpr const char* kClientCommands[][2] = {
    {"get PATH", "read an application property (tovrin get quitWhenIdle)"},
    {"set PATH VALUE", "change an application property (tovrin set quitWhenIdle true)"},
    {"quit", "end the daemon after its running commands have answered"},
    {"call --json", "read JSON requests from standard input, one per line, and answer each"},
    {"help [COMMAND | --markdown | --man]", "this overview, one command's help, the reference, "
                                            "or the manual page"},
    {"completion SHELL", "print the completion script for bash, zsh or fish"},
};

// Wraps text to width columns, each line starting with indent.
std::string Wrap(std::string_view text, size_t indent, size_t width = 80) {
  std::string out, line(indent, ' ');
  size_t line_len = indent;
  bool empty = true;
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && text[i] == ' ') ++i;
    size_t j = text.find(' ', i);
    if (j == std::string_view::npos) j = text.size();
    std::string_view word = text.substr(i, j - i);
    i = j;
    if (word.empty()) break;
    // Count code points, not bytes, for the width.
    size_t wlen = 0;
    for (unsigned char c : word)
      if ((c & 0xC0) != 0x80) ++wlen;
    if (!empty && line_len + 1 + wlen > width) {
      out += line + "\n";
      line.assign(indent, ' ');
      line_len = indent;
      empty = true;
    }
    if (!empty) {
      line += ' ';
      ++line_len;
    }
    line += word;
    line_len += wlen;
    empty = false;
  }
  if (!empty) out += line + "\n";
  return out;
}

bool IsApplicationCommand(const CommandSpec& c) {
  return std::string_view(c.class_name).rfind("TVR", 0) != 0;
}

std::vector<const CommandSpec*> Sorted(bool include_test_only) {
  std::vector<const CommandSpec*> out;
  for (const auto& c : Dictionary::Get().commands()) {
    if (c->test_only && !include_test_only) continue;
    out.push_back(c.get());
  }
  std::sort(out.begin(), out.end(), [](const CommandSpec* a, const CommandSpec* b) {
    return std::string_view(a->term) < std::string_view(b->term);
  });
  return out;
}

// The overview's group of a command: its family, else "Application commands" for the
// application's own commands and "Other commands" for the rest.
std::string FamilyOf(const CommandSpec& c) {
  if (c.family[0]) return c.family;
  return IsApplicationCommand(c) ? "Application commands" : "Other commands";
}

// The families in the order the overview shows them: the usual ones first, then any
// other in alphabetical order, the catch-all groups last.
std::vector<std::string> Families() {
  static const char* const kOrder[] = {"Text", "Lists and records", "Files", "XML", "Logging",
                                       "Desktop", "Hosted scripts", "Application"};
  std::vector<std::string> seen;
  for (const auto& c : Dictionary::Get().commands()) {
    std::string f = FamilyOf(*c);
    if (std::find(seen.begin(), seen.end(), f) == seen.end()) seen.push_back(f);
  }
  auto rank = [](const std::string& f) -> size_t {
    for (size_t k = 0; k < std::size(kOrder); ++k)
      if (f == kOrder[k]) return k;
    if (f == "Application commands") return 1000;
    if (f == "Other commands") return 1001;
    return 100;
  };
  std::sort(seen.begin(), seen.end(), [&](const std::string& a, const std::string& b) {
    return rank(a) != rank(b) ? rank(a) < rank(b) : a < b;
  });
  return seen;
}

std::string FirstSentence(std::string_view help) {
  size_t dot = help.find(". ");
  if (dot != std::string_view::npos) return std::string(help.substr(0, dot + 1));
  return std::string(help);
}

// The first sentence cut to fit one line of the overview (at a blank, with "…").
std::string Summary(std::string_view help, size_t width) {
  std::string s = FirstSentence(help);
  size_t chars = 0, cut = std::string::npos, last_blank = 0;
  for (size_t k = 0; k < s.size(); ++k) {
    if ((static_cast<unsigned char>(s[k]) & 0xC0) == 0x80) continue;
    if (s[k] == ' ') last_blank = k;
    if (++chars > width) {
      cut = last_blank ? last_blank : k;
      break;
    }
  }
  if (cut != std::string::npos) s = s.substr(0, cut) + " …";
  return s;
}

std::string TableCell(std::string s) {
  std::string out;
  for (char c : s) {
    if (c == '|') out += '\\';
    out += c;
  }
  return out;
}

std::string Synopsis(const CommandSpec& c) {
  std::string s = "tovrin " + Kebab(c.term);
  if (c.has_direct) {
    std::string d = Placeholder(c.direct);
    if (c.direct.type == ArgType::kListOfFiles || c.direct.type == ArgType::kListOfText) d += "...";
    s += c.direct.optional ? " [" + d + "]" : " " + d;
  }
  for (const ArgSpec& a : c.args) {
    std::string opt = "--" + Kebab(a.term) + " " + Placeholder(a);
    s += a.optional ? " [" + opt + "]" : " " + opt;
  }
  return s;
}

std::string TypeLine(const ArgSpec& a) {
  std::string s = ArgTypeName(a.type);
  if (a.type == ArgType::kRecordType && a.record_type) s += " (" + std::string(a.record_type) + ")";
  s += a.optional ? ", optional" : ", required";
  if (a.default_text) s += std::string(", default: ") + a.default_text;
  return s;
}

std::string EnumeratorText(const ArgSpec& a, size_t indent, bool markdown) {
  if (a.type != ArgType::kEnumeration || !a.enumeration) return {};
  const EnumerationSpec* e = Dictionary::Get().FindEnumeration(a.enumeration);
  if (!e) return {};
  std::string out;
  for (const auto& en : e->enumerators) {
    std::string code = FourCCToUtf8(en.code);
    if (markdown) {
      out += "  - `" + Kebab(en.term) + "` ('" + code + "')" +
             (en.help[0] ? std::string(": ") + en.help : "") + "\n";
    } else {
      std::string head = std::string(indent, ' ') + Kebab(en.term) + " ('" + code + "')";
      out += head + (en.help[0] ? "  " + std::string(en.help) : "") + "\n";
    }
  }
  return out;
}

std::string RecordFields(const ArgSpec& a, size_t indent, bool markdown) {
  if (a.type != ArgType::kRecordType || !a.record_type) return {};
  const RecordTypeSpec* r = Dictionary::Get().FindRecordType(a.record_type);
  if (!r) return {};
  std::string out;
  for (const auto& f : r->fields) {
    std::string code = FourCCToUtf8(f.code);
    if (markdown)
      out += "  - `" + std::string(f.key) + "` (or «" + code + "»), " + ArgTypeName(f.type) +
             (f.help[0] ? std::string(": ") + f.help : "") + "\n";
    else
      out += std::string(indent, ' ') + f.key + " (or «" + code + "»): " + ArgTypeName(f.type) +
             (f.help[0] ? "  " + std::string(f.help) : "") + "\n";
  }
  return out;
}

// The examples of a command: each line as typed, then what it prints (indented in help,
// a shell session in Markdown).
std::string ExamplesText(const CommandSpec& c, bool markdown) {
  std::string out;
  for (const ExampleSpec& e : c.examples) {
    std::string output = e.output ? e.output : "";
    while (!output.empty() && output.back() == '\n') output.pop_back();
    if (markdown) {
      if (e.note[0]) out += std::string(e.note) + ":\n\n";
      out += "```console\n$ tovrin " + std::string(e.line) + "\n";
      if (!output.empty()) out += output + "\n";
      out += "```\n\n";
    } else {
      if (e.note[0]) out += "  # " + std::string(e.note) + "\n";
      out += "  tovrin " + std::string(e.line) + "\n";
      size_t at = 0;
      while (!output.empty() && at <= output.size()) {
        size_t nl = output.find('\n', at);
        if (nl == std::string::npos) nl = output.size();
        out += "    " + output.substr(at, nl - at) + "\n";
        at = nl + 1;
      }
    }
  }
  return out;
}

// The errors a row lists: number, message (placeholders as <name>) and when, as a list in
// Markdown; then the frame's, by number only (listed in full once, in the reference).
std::string ErrorsText(const CommandSpec& c, bool markdown) {
  std::string out;
  for (size_t i = 0; i < c.errors.size(); ++i) {
    const ErrorSpec& e = c.errors[i];
    // Several wordings of one number stand side by side in the row; the number is shown once.
    bool same = i > 0 && c.errors[i - 1].number == e.number;
    std::string number = same ? "" : std::to_string(e.number);
    std::string message = ErrorTemplateForHelp(e.message);
    std::string when = e.when[0] ? std::string("When ") + e.when + "." : std::string();
    if (markdown) {
      out += (same ? "  - `" : "- **" + number + "** `") + message + "`" +
             (when.empty() ? "" : " " + when) + "\n";
    } else {
      std::string lines = Wrap(message, 8);
      std::string lead = "  " + number + std::string(number.size() < 6 ? 6 - number.size() : 1, ' ');
      out += lead + lines.substr(std::min(lines.size(), size_t(8)));
      if (!when.empty()) out += Wrap(when, 10);
    }
  }
  std::string frame;
  for (const ErrorSpec& e : FrameErrors())
    frame += (frame.empty() ? "" : ", ") + std::to_string(e.number);
  std::string also = std::string(c.errors.empty() ? "Only" : "Also") + " the errors of any command (" +
                     frame + ")";
  also += c.passes_on_errors
              ? "; it passes on those of the script or the desktop helper it runs, under their own numbers."
              : ".";
  out += markdown ? (c.errors.empty() ? "" : "\n") + also + "\n" : Wrap(also, 2);
  return out;
}

}  // namespace

std::string Placeholder(const ArgSpec& a) {
  if (a.script_file) return "SCRIPT-FILE";
  switch (a.type) {
    case ArgType::kText: return "TEXT";
    case ArgType::kInteger: return "INTEGER";
    case ArgType::kReal: return "REAL";
    case ArgType::kNumber: return "NUMBER";
    case ArgType::kBoolean: return "BOOLEAN";
    case ArgType::kEnumeration: return "CONSTANT";
    case ArgType::kFile: return "FILE";
    case ArgType::kListOfFiles: return "FILE";
    case ArgType::kRecord:
    case ArgType::kRecordType: return "RECORD";
    case ArgType::kScript: return "SCRIPT";
    case ArgType::kListOfAnything: return "LIST";
    case ArgType::kAnything: return "VALUE";
    case ArgType::kDate: return "DATE";
    case ArgType::kListOfText: return "TEXT";
    case ArgType::kRectangle: return "RECTANGLE";
    case ArgType::kPoint: return "POINT";
  }
  return "VALUE";
}

std::string OverviewHelp() {
  std::string out =
      "usage: tovrin [CLIENT OPTIONS] COMMAND [DIRECT] [--option VALUE]...\n"
      "       tovrin [CLIENT OPTIONS] call --json\n\n"
      "Runs one Tovrin command and prints its result in the value syntax (docs/values.md).\n"
      "Text arguments are taken as written; other arguments are read as values\n"
      "({1, \"a\"}, file \"x.txt\", date \"2024-03-05 14:07:09\", missing value, …), and a\n"
      "word that is not a value is a text. - reads a text from standard input\n"
      "(--option=- is the text \"-\").\n"
      "Exit status: 0 success, 1 the command answered an error (or its answer could not\n"
      "be written), 2 usage error, 3 the daemon could not be reached.\n\n"
      "Client options (anywhere on the line):\n";
  for (const ClientOptionSpec& o : ClientOptionTable()) {
    std::string head = "  " + std::string(o.name);
    if (o.short_name) head += std::string(", ") + o.short_name;
    if (o.value) head += std::string(" ") + o.value;
    head.resize(std::max<size_t>(head.size() + 2, 22), ' ');
    out += head + o.help + "\n";
  }
  auto list = [&](const char* title, auto pred) {
    std::string section;
    for (const CommandSpec* c : Sorted(Dictionary::TestBuild())) {
      if (!pred(*c)) continue;
      std::string head = "  " + Kebab(c->term);
      head.resize(std::max<size_t>(head.size() + 2, 28), ' ');
      section += head + Summary(c->help, 80 - head.size()) + "\n";
    }
    if (!section.empty()) out += std::string("\n") + title + ":\n" + section;
  };
  for (const std::string& family : Families()) {
    list(family.c_str(), [&](const CommandSpec& c) {
      return !c.test_only && FamilyOf(c) == family;
    });
  }
  list("Test-only commands (test builds)", [](const CommandSpec& c) { return c.test_only; });
  out += "\nClient commands:\n";
  for (const auto& o : kClientCommands) {
    std::string head = "  " + std::string(o[0]);
    head.resize(std::max<size_t>(head.size() + 2, 30), ' ');
    out += head + o[1] + "\n";
  }
  const Dictionary& d = Dictionary::Get();
  if (!d.properties().empty() || !d.property_objects().empty() || !d.elements().empty()) {
    out += "\nProperties (tovrin get PATH, tovrin set PATH VALUE):\n";
    for (const auto& p : d.properties())
      out += "  " + std::string(p.name) + (p.set ? "" : " (read only)") + "\n";
    for (const auto& o : d.property_objects())
      for (const auto& p : o.properties)
        out += "  " + std::string(o.name) + "." + p.name + (p.set ? "" : " (read only)") + "\n";
    for (const auto& e : d.elements()) {
      out += "  " + std::string(e.name) + "  (a list of records)\n";
      for (const auto& p : e.properties)
        out += "  " + std::string(e.name) + "[N]." + p.name +
               (e.name_of ? ", " + std::string(e.name) + "[\"name\"]." + p.name : std::string()) +
               (p.set ? "" : " (read only)") + "\n";
    }
  }
  return out;
}

std::string CommandHelp(const CommandSpec& c) {
  std::string out = "usage: " + Synopsis(c) + "\n\n";
  if (c.help[0]) out += Wrap(c.help, 0) + "\n";
  if (c.has_direct) {
    out += "Direct parameter: " + Placeholder(c.direct) + ", " + TypeLine(c.direct) + "\n";
    if (c.direct.help[0]) out += Wrap(c.direct.help, 4);
    out += EnumeratorText(c.direct, 4, false) + RecordFields(c.direct, 4, false);
    if (c.direct.type == ArgType::kListOfFiles || c.direct.type == ArgType::kListOfText)
      out += "    Several words make a list.\n";
    out += "\n";
  }
  if (!c.args.empty()) {
    out += "Options:\n";
    for (const ArgSpec& a : c.args) {
      out += "  --" + Kebab(a.term) + " " + Placeholder(a) + "   " + TypeLine(a) + "   (" +
             a.key + ")\n";
      if (a.help[0]) out += Wrap(a.help, 6);
      out += EnumeratorText(a, 6, false) + RecordFields(a, 6, false);
      if (a.type == ArgType::kListOfFiles || a.type == ArgType::kListOfText ||
          a.type == ArgType::kListOfAnything)
        out += "      Repeat the option to give several items.\n";
    }
    out += "\n";
  }
  if (c.result[0]) out += "Result: " + std::string(c.result) + "\n";
  if (!c.examples.empty()) out += "\nExamples:\n" + ExamplesText(c, false);
  out += "\nErrors:\n" + ErrorsText(c, false) + "\n";
  out += std::string("Class: ") + c.class_name + " (the name in tovrin call --json)" +
         (c.needs_display ? "; needs the display" : "") + (c.test_only ? "; test builds only" : "") +
         "\n";
  return out;
}

std::string MarkdownReference() {
  std::string out =
      "# Tovrin commands\n\n"
      "Generated from the dictionary by `tovrin help --markdown` (scripts/gen-docs.sh); do not "
      "edit by hand.\n\n"
      "Each command runs as `tovrin COMMAND [DIRECT] [--option VALUE]...`; in `tovrin call "
      "--json` it is named by its class and its arguments by their keys. Values are written "
      "as docs/values.md describes.\n\n";
  auto all = Sorted(false);
  out += "| Command | Family | Class | Summary |\n|---|---|---|---|\n";
  for (const CommandSpec* c : all)
    out += "| [`" + Kebab(c->term) + "`](#" + Kebab(c->term) + ") | " + FamilyOf(*c) + " | `" +
           c->class_name + "` | " + TableCell(FirstSentence(c->help)) + " |\n";
  for (const CommandSpec* c : all) {
    out += "\n## " + Kebab(c->term) + "\n\n";
    out += "`" + Synopsis(*c) + "`\n\n";
    out += std::string("Class `") + c->class_name + "`" +
           (c->needs_display ? "; needs the display" : "") + ".\n\n";
    if (c->help[0]) out += std::string(c->help) + "\n\n";
    if (c->has_direct) {
      out += "- **direct parameter** (" + TypeLine(c->direct) + ")" +
             (c->direct.help[0] ? std::string(": ") + c->direct.help : "") + "\n";
      out += EnumeratorText(c->direct, 0, true) + RecordFields(c->direct, 0, true);
    }
    for (const ArgSpec& a : c->args) {
      out += "- `--" + Kebab(a.term) + "` / `" + a.key + "` (" + TypeLine(a) + ")" +
             (a.help[0] ? std::string(": ") + a.help : "") + "\n";
      out += EnumeratorText(a, 0, true) + RecordFields(a, 0, true);
    }
    if (c->result[0]) out += "\nResult: " + std::string(c->result) + "\n";
    if (!c->examples.empty()) {
      out += "\nExamples:\n\n" + ExamplesText(*c, true);
      out.pop_back();  // the blank line after the last one
    }
    out += "\nErrors:\n\n" + ErrorsText(*c, true);
  }
  out += "\n## Errors of any command\n\nThe scripting layer gives these for any command, "
         "whatever its own list says.\n\n";
  for (const ErrorSpec& e : FrameErrors())
    out += "- **" + std::to_string(e.number) + "** `" + ErrorTemplateForHelp(e.message) + "` When " +
           e.when + ".\n";
  const Dictionary& d = Dictionary::Get();
  out += "\n## Properties\n\nRead with `tovrin get PATH` or `{\"get\": PATH}`, change with "
         "`tovrin set PATH VALUE` or `{\"set\": PATH, \"to\": V}`.\n\n";
  for (const auto& p : d.properties())
    out += "- `" + std::string(p.name) + "` (" + ArgTypeName(p.type) + (p.set ? "" : ", read only") +
           ")" + (p.help[0] ? std::string(": ") + p.help : "") + "\n";
  for (const auto& o : d.property_objects())
    for (const auto& p : o.properties)
      out += "- `" + std::string(o.name) + "." + p.name + "` (" + ArgTypeName(p.type) +
             (p.set ? "" : ", read only") + ")" + (p.help[0] ? std::string(": ") + p.help : "") + "\n";
  for (const auto& e : d.elements()) {
    out += "- `" + std::string(e.name) + "`: one record of properties per element" +
           (e.help[0] ? std::string("; ") + e.help : "") + "\n";
    for (const auto& p : e.properties)
      // Elements without names (the screens) are reached by index only.
      out += "  - `" + std::string(e.name) + "[N]." + p.name + "`" +
             (e.name_of ? " or `" + std::string(e.name) + "[\"name\"]." + p.name + "`" : std::string()) + " (" +
             ArgTypeName(p.type) + ")" + (p.help[0] ? std::string(": ") + p.help : "") + "\n";
  }
  return out;
}

namespace {

// What completes the value of an option, or the direct parameter.
enum class ValueKind { kNone, kFiles, kWords };

ValueKind ValueOf(const ArgSpec& a, std::vector<std::string>* words) {
  words->clear();
  if (a.type == ArgType::kFile || a.type == ArgType::kListOfFiles || a.names_files || a.script_file)
    return ValueKind::kFiles;
  // A constant, or a value that names enumerators ('doing', modifier keys): their terms.
  if (a.enumeration) {
    if (const EnumerationSpec* e = Dictionary::Get().FindEnumeration(a.enumeration))
      for (const auto& en : e->enumerators) words->push_back(Kebab(en.term));
    return words->empty() ? ValueKind::kNone : ValueKind::kWords;
  }
  if (a.type == ArgType::kBoolean) {
    *words = {"true", "false"};
    return ValueKind::kWords;
  }
  return ValueKind::kNone;
}

std::string Join(const std::vector<std::string>& words, const char* sep = " ") {
  std::string out;
  for (const std::string& w : words) out += (out.empty() ? "" : sep) + w;
  return out;
}

std::vector<std::string> ClientOptionWords() {
  std::vector<std::string> out;
  for (const ClientOptionSpec& c : ClientOptionTable()) {
    out.push_back(c.name);
    if (c.short_name) out.push_back(c.short_name);
  }
  return out;
}

std::vector<std::string> ValueOptions() {
  std::vector<std::string> out;
  for (const ClientOptionSpec& c : ClientOptionTable())
    if (c.value) out.push_back(c.name);
  return out;
}

std::vector<std::string> CommandWords() {
  std::vector<std::string> out;
  for (const CommandSpec* c : Sorted(false)) out.push_back(Kebab(c->term));
  return out;
}

// A text in single quotes for a shell.
std::string ShellQuote(std::string_view t) {
  std::string out = "'";
  for (char c : t) {
    if (c == '\'') out += "'\\''";
    else out += c;
  }
  return out + "'";
}

}  // namespace

std::string BashCompletion() {
  std::string cases;
  for (const CommandSpec* c : Sorted(false)) {
    std::string sub = Kebab(c->term);
    std::vector<std::string> opts = {"--help"};
    std::string values;
    std::vector<std::string> words;
    for (const ArgSpec& a : c->args) {
      opts.push_back("--" + Kebab(a.term));
      switch (ValueOf(a, &words)) {
        case ValueKind::kFiles:
          values += "        --" + Kebab(a.term) + ") _tovrin_files; return ;;\n";
          break;
        case ValueKind::kWords:
          values += "        --" + Kebab(a.term) + ") _tovrin_words \"" + Join(words) +
                    "\"; return ;;\n";
          break;
        case ValueKind::kNone: break;
      }
    }
    std::string direct;
    if (c->has_direct) {
      switch (ValueOf(c->direct, &words)) {
        case ValueKind::kFiles: direct = "_tovrin_files"; break;
        case ValueKind::kWords: direct = "_tovrin_words \"" + Join(words) + "\""; break;
        case ValueKind::kNone:
          // Values that may be files (kAnything) complete as files.
          if (c->direct.type == ArgType::kAnything) direct = "_tovrin_files";
          break;
      }
    }
    cases += "    " + sub + ")\n      case $prev in\n" + values + "      esac\n" +
             "      if [[ $cur == -* ]]; then _tovrin_words \"" + Join(opts) + " $copts\"" +
             (direct.empty() ? "" : "; else " + direct) + "; fi\n      ;;\n";
  }
  return "# bash completion for tovrin; generated by `tovrin completion bash`.\n"
         "# Needs nothing but bash itself (the bash-completion package is not used).\n"
         "_tovrin_words() {\n"
         "  local IFS=$' \\t\\n'\n"
         "  COMPREPLY=($(compgen -W \"$1\" -- \"$cur\"))\n"
         "}\n"
         "_tovrin_files() {\n"
         "  local IFS=$'\\n'\n"
         "  COMPREPLY=($(compgen -f -- \"$cur\"))\n"
         "  compopt -o filenames 2>/dev/null\n"
         "}\n"
         "_tovrin() {\n"
         "  local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]}\n"
         "  local copts=\"" + Join(ClientOptionWords()) + "\"\n"
         "  local i sub=\n"
         "  for ((i = 1; i < COMP_CWORD; i++)); do\n"
         "    case ${COMP_WORDS[i]} in\n"
         "      " + Join(ValueOptions(), "|") + ") ((i++)) ;;\n"
         "      -*) ;;\n"
         "      *) sub=${COMP_WORDS[i]}; break ;;\n"
         "    esac\n"
         "  done\n"
         "  case $prev in\n"
         "    --socket) _tovrin_files; return ;;\n"
         "    --timeout) COMPREPLY=(); return ;;\n"
         "  esac\n"
         "  if [[ -z $sub ]]; then\n"
         "    if [[ $cur == -* ]]; then _tovrin_words \"$copts\"\n"
         "    else _tovrin_words \"" + Join(CommandWords()) + " " + Join(ClientCommandWords()) + "\"\n"
         "    fi\n"
         "    return\n"
         "  fi\n"
         "  case $sub in\n"
         "    get|set) [[ $prev == \"$sub\" ]] && _tovrin_words \"" + Join(PropertyPaths()) + "\" ;;\n"
         "    call) _tovrin_words \"--json $copts\" ;;\n"
         "    help) _tovrin_words \"--markdown --man " + Join(CommandWords()) + "\" ;;\n"
         "    completion) _tovrin_words \"bash zsh fish\" ;;\n" +
         cases +
         "  esac\n"
         "}\n"
         "complete -F _tovrin tovrin\n";
}

std::string ZshCompletion() {
  std::string described, cases;
  for (const CommandSpec* c : Sorted(false)) {
    std::string sub = Kebab(c->term);
    std::string summary = Summary(c->help, 60);
    std::string esc;
    for (char ch : summary) {
      if (ch == ':') esc += "\\:";
      else esc += ch;
    }
    described += "    " + ShellQuote(sub + ":" + esc) + "\n";
    std::vector<std::string> opts = {"--help"}, words;
    std::string values;
    for (const ArgSpec& a : c->args) {
      opts.push_back("--" + Kebab(a.term));
      switch (ValueOf(a, &words)) {
        case ValueKind::kFiles: values += "        --" + Kebab(a.term) + ") _files; return ;;\n"; break;
        case ValueKind::kWords:
          values += "        --" + Kebab(a.term) + ") compadd -- " + Join(words) + "; return ;;\n";
          break;
        case ValueKind::kNone:
          values += "        --" + Kebab(a.term) + ") return ;;\n";
          break;
      }
    }
    std::string direct = "_files";
    if (c->has_direct && ValueOf(c->direct, &words) == ValueKind::kWords)
      direct = "compadd -- " + Join(words);
    if (!c->has_direct) direct = ":";
    cases += "    " + sub + ")\n      case $prev in\n" + values + "      esac\n" +
             "      if [[ $PREFIX == -* ]]; then compadd -- " + Join(opts) + " $copts; else " +
             direct + "; fi\n      ;;\n";
  }
  return "#compdef tovrin\n"
         "# zsh completion for tovrin; generated by `tovrin completion zsh`.\n"
         "_tovrin() {\n"
         "  local -a commands copts\n"
         "  commands=(\n" + described +
         "  )\n"
         "  copts=(" + Join(ClientOptionWords()) + ")\n"
         "  local i sub prev=${words[CURRENT-1]}\n"
         "  for ((i = 2; i < CURRENT; i++)); do\n"
         "    case ${words[i]} in\n"
         "      " + Join(ValueOptions(), "|") + ") ((i++)) ;;\n"
         "      -*) ;;\n"
         "      *) sub=${words[i]}; break ;;\n"
         "    esac\n"
         "  done\n"
         "  case $prev in\n"
         "    --socket) _files; return ;;\n"
         "    --timeout) return ;;\n"
         "  esac\n"
         "  if [[ -z $sub ]]; then\n"
         "    if [[ $PREFIX == -* ]]; then compadd -- $copts\n"
         "    else _describe -t commands 'tovrin command' commands; compadd -- " +
         Join(ClientCommandWords()) + "\n"
         "    fi\n"
         "    return\n"
         "  fi\n"
         "  case $sub in\n"
         "    get|set) [[ $prev == $sub ]] && compadd -- " + Join(PropertyPaths()) + " ;;\n"
         "    call) compadd -- --json $copts ;;\n"
         "    help) compadd -- --markdown --man " + Join(CommandWords()) + " ;;\n"
         "    completion) compadd -- bash zsh fish ;;\n" +
         cases +
         "  esac\n"
         "}\n"
         "_tovrin \"$@\"\n";
}

std::string FishCompletion() {
  std::string out =
      "# fish completion for tovrin; generated by `tovrin completion fish`.\n"
      "complete -c tovrin -f\n";
  for (const ClientOptionSpec& c : ClientOptionTable()) {
    std::string line = "complete -c tovrin -l " + std::string(c.name + 2);
    if (c.short_name) line += " -s " + std::string(c.short_name + 1);
    if (c.value) line += std::string_view(c.name) == "--socket" ? " -r -F" : " -x";
    out += line + " -d " + ShellQuote(Summary(c.help, 60)) + "\n";
  }
  std::string all = Join(CommandWords()) + " " + Join(ClientCommandWords());
  for (const CommandSpec* c : Sorted(false)) {
    std::string sub = Kebab(c->term);
    out += "complete -c tovrin -n __fish_use_subcommand -a " + sub + " -d " +
           ShellQuote(Summary(c->help, 60)) + "\n";
    std::string when = " -n " + ShellQuote("__fish_seen_subcommand_from " + sub);
    std::vector<std::string> words;
    if (c->has_direct) {
      ValueKind k = ValueOf(c->direct, &words);
      if (k == ValueKind::kWords)
        out += "complete -c tovrin" + when + " -a " + ShellQuote(Join(words)) + "\n";
      else if (k == ValueKind::kFiles || c->direct.type == ArgType::kAnything)
        out += "complete -c tovrin" + when + " -F\n";
    }
    for (const ArgSpec& a : c->args) {
      std::string line = "complete -c tovrin" + when + " -l " + Kebab(a.term);
      switch (ValueOf(a, &words)) {
        case ValueKind::kFiles: line += " -r -F"; break;
        case ValueKind::kWords: line += " -x -a " + ShellQuote(Join(words)); break;
        case ValueKind::kNone: line += " -x"; break;
      }
      out += line + " -d " + ShellQuote(Summary(a.help[0] ? a.help : Placeholder(a).c_str(), 50)) + "\n";
    }
  }
  out += "complete -c tovrin -n __fish_use_subcommand -a " + ShellQuote(Join(ClientCommandWords())) + "\n";
  out += "complete -c tovrin -n " + ShellQuote("__fish_seen_subcommand_from get set") + " -a " +
         ShellQuote(Join(PropertyPaths())) + "\n";
  out += "complete -c tovrin -n " + ShellQuote("__fish_seen_subcommand_from completion") +
         " -a 'bash zsh fish'\n";
  out += "complete -c tovrin -n " + ShellQuote("__fish_seen_subcommand_from help") + " -a " +
         ShellQuote(Join(CommandWords())) + " -l markdown -l man\n";
  (void)all;
  return out;
}

namespace {

std::string JsonText(std::string_view t) {
  std::string out;
  json::AppendUtf8String(t, &out);
  return out;
}

std::string JsonArg(const ArgSpec& a) {
  std::string out = "{\"key\":" + JsonText(a.key) + ",\"term\":" + JsonText(a.term) +
                    ",\"code\":" + JsonText(FourCCToUtf8(a.code)) + ",\"type\":" +
                    JsonText(ArgTypeName(a.type)) + ",\"optional\":" + (a.optional ? "true" : "false");
  if (a.enumeration) out += ",\"enumeration\":" + JsonText(a.enumeration);
  if (a.record_type) out += ",\"recordType\":" + JsonText(a.record_type);
  if (a.names_files) out += ",\"namesFiles\":true";
  if (a.script_file) out += ",\"scriptFile\":true";
  if (a.help[0]) out += ",\"help\":" + JsonText(a.help);
  return out + "}";
}

}  // namespace

std::string DictionaryJson() {
  const Dictionary& d = Dictionary::Get();
  std::string out = "{\"commands\":[\n";
  bool first = true;
  for (const CommandSpec* c : Sorted(false)) {
    out += first ? "" : ",\n";
    first = false;
    out += "{\"class\":" + JsonText(c->class_name) + ",\"term\":" + JsonText(c->term) +
           ",\"eventClass\":" + JsonText(FourCCToUtf8(c->event_class)) + ",\"eventId\":" +
           JsonText(FourCCToUtf8(c->event_id)) + ",\"needsDisplay\":" +
           (c->needs_display ? "true" : "false");
    if (c->has_direct) out += ",\"direct\":" + JsonArg(c->direct);
    out += ",\"args\":[";
    for (size_t k = 0; k < c->args.size(); ++k) out += (k ? "," : "") + JsonArg(c->args[k]);
    out += "],\"help\":" + JsonText(c->help);
    if (c->family[0]) out += ",\"family\":" + JsonText(c->family);
    if (!c->examples.empty()) {
      out += ",\"examples\":[";
      for (size_t k = 0; k < c->examples.size(); ++k) {
        const ExampleSpec& e = c->examples[k];
        out += std::string(k ? "," : "") + "{\"line\":" + JsonText(e.line);
        if (e.output) out += ",\"output\":" + JsonText(e.output);
        out += "}";
      }
      out += "]";
    }
    out += "}";
  }
  out += "\n],\"enumerations\":{";
  first = true;
  for (const auto& e : d.enumerations()) {
    out += std::string(first ? "\n" : ",\n") + JsonText(e.name) + ":[";
    first = false;
    for (size_t k = 0; k < e.enumerators.size(); ++k)
      out += std::string(k ? "," : "") + "{\"term\":" + JsonText(e.enumerators[k].term) +
             ",\"code\":" + JsonText(FourCCToUtf8(e.enumerators[k].code)) + "}";
    out += "]";
  }
  out += "\n},\"recordTypes\":{";
  first = true;
  for (const auto& r : d.record_types()) {
    out += std::string(first ? "\n" : ",\n") + JsonText(r.name) + ":[";
    first = false;
    for (size_t k = 0; k < r.fields.size(); ++k)
      out += std::string(k ? "," : "") + "{\"key\":" + JsonText(r.fields[k].key) +
             ",\"code\":" + JsonText(FourCCToUtf8(r.fields[k].code)) + "}";
    out += "]";
  }
  auto props = [&](const std::vector<PropertySpec>& ps) {
    std::string o = "[";
    for (size_t k = 0; k < ps.size(); ++k)
      o += std::string(k ? "," : "") + "{\"name\":" + JsonText(ps[k].name) + ",\"code\":" +
           JsonText(FourCCToUtf8(ps[k].code)) + ",\"settable\":" + (ps[k].set ? "true" : "false") + "}";
    return o + "]";
  };
  out += "\n},\"properties\":" + props(d.properties()) + ",\n\"propertyObjects\":[";
  for (size_t k = 0; k < d.property_objects().size(); ++k) {
    const auto& o = d.property_objects()[k];
    out += std::string(k ? ",\n" : "\n") + "{\"name\":" + JsonText(o.name) + ",\"code\":" +
           JsonText(FourCCToUtf8(o.code)) + ",\"properties\":" + props(o.properties) + "}";
  }
  out += "],\n\"elements\":[";
  for (size_t k = 0; k < d.elements().size(); ++k) {
    const auto& e = d.elements()[k];
    out += std::string(k ? ",\n" : "\n") + "{\"name\":" + JsonText(e.name) + ",\"code\":" +
           JsonText(FourCCToUtf8(e.code)) + ",\"properties\":" + props(e.properties) + "}";
  }
  return out + "]}\n";
}

namespace {

// Text for roff: backslashes doubled, a leading "." or "'" guarded, "-" as \-.
std::string Roff(std::string_view t) {
  std::string out;
  bool line_start = true;
  for (char c : t) {
    if (line_start && (c == '.' || c == '\'')) out += "\\&";
    if (c == '\\') out += "\\e";
    else if (c == '-') out += "\\-";
    else out += c;
    line_start = c == '\n';
  }
  return out;
}

std::string ManHeader(const char* name, const char* section, const char* what) {
  return std::string(".\\\" Generated by `tovrin help --man") +
         (std::string_view(name) == "tovrin" ? "" : " tovrind") +
         "` (scripts/gen-docs.sh); do not edit by hand.\n"
         ".TH " + Roff(name) + " " + section + " \"\" \"Tovrin " + kVersion +
         "\" \"Tovrin\"\n.SH NAME\n" + Roff(name) + " \\- " + Roff(what) + "\n";
}

}  // namespace

std::string ManPage(std::string_view program) {
  if (program == "tovrind") {
    std::string out = ManHeader("tovrind", "8", "the Tovrin scripting daemon");
    out += ".SH SYNOPSIS\n.B tovrind\n[\\fIOPTIONS\\fR]\n"
           ".SH DESCRIPTION\n"
           "The Tovrin daemon serves the commands of the \\fBtovrin\\fR(1) client on a Unix "
           "socket, one connection per client, several commands at a time. The client starts "
           "it on first need; \\fBtovrin quit\\fR, SIGTERM and SIGINT end it after its running "
           "commands have answered. Only processes of the daemon's own user are served.\n"
           ".SH OPTIONS\n"
           ".TP\n.BI \\-\\-mode \" Y|N\"\nThe launch mode. \\fBY\\fR shows the status menu and quits 60 "
           "seconds after the most recent command; \\fBN\\fR only quits so. The same as a "
           "\\fB\\-Y\\fR or \\fB\\-N\\fR component in the program's name (a link named "
           "\\fBtovrind\\-N\\fR). A normal launch shows the status menu when the saved setting "
           "says so, the About window once on the first launch with a display, and checks for "
           "updates when the last check is more than seven days old.\n"
           ".TP\n.B \\-\\-quit\\-when\\-idle\nThe same as \\fB\\-\\-mode N\\fR.\n"
           ".TP\n.B \\-\\-foreground\nAccepted for compatibility; tovrind never forks.\n"
           ".TP\n.BI \\-\\-socket \" PATH\"\nListen on \\fIPATH\\fR (default: "
           "\\fB$TOVRIN_SOCKET\\fR, else \\fB$XDG_RUNTIME_DIR/tovrin/socket\\fR, else "
           "\\fB/tmp/tovrin\\-$UID/socket\\fR); its folder is created 0700 and must be this "
           "user's alone.\n"
           ".TP\n.BI \\-\\-max\\-message \" BYTES\"\nRefuse messages longer than \\fIBYTES\\fR "
           "(default 512M; K, M and G suffixes; also \\fB$TOVRIN_MAX_MESSAGE\\fR).\n"
           ".TP\n.BI \\-\\-workers \" N\"\nRun the commands' work on at most \\fIN\\fR threads, "
           "shared fairly by the clients (default: \\fB$TOVRIN_WORKERS\\fR, else twice the number "
           "of cores, from 8 to 64). A client that goes away has its waiting commands dropped "
           "and its running ones cancelled.\n"
           ".TP\n.B \\-\\-help\nShow the options.\n"
           ".TP\n.B \\-\\-version\nShow the version.\n"
           ".SH SOCKET ACTIVATION\n"
           "With \\fBLISTEN_FDS\\fR and \\fBLISTEN_PID\\fR set (systemd), tovrind serves the "
           "socket it is handed and creates none. The user units \\fBtovrin.socket\\fR and "
           "\\fBtovrin.service\\fR are installed for this:\n.PP\n.nf\n"
           "systemctl \\-\\-user enable \\-\\-now tovrin.socket\n.fi\n"
           ".SH FILES\n.TP\n.I $XDG_RUNTIME_DIR/tovrin/socket\nThe socket.\n"
           ".TP\n.I $XDG_RUNTIME_DIR/tovrin/tovrind.log\nStandard error of a daemon the client "
           "started.\n"
           ".TP\n.I $XDG_CONFIG_HOME/tovrin/settings.plist\nThe saved settings.\n"
           ".SH SEE ALSO\n\\fBtovrin\\fR(1)\n";
    return out;
  }
  std::string out = ManHeader("tovrin", "1", "run Tovrin's scripting commands from the shell");
  out += ".SH SYNOPSIS\n.B tovrin\n[\\fICLIENT OPTIONS\\fR] \\fICOMMAND\\fR [\\fIDIRECT\\fR] "
         "[\\fB\\-\\-\\fR\\fIoption VALUE\\fR]...\n.br\n.B tovrin\n[\\fICLIENT OPTIONS\\fR] "
         "\\fBcall \\-\\-json\\fR\n"
         ".SH DESCRIPTION\n"
         "Runs one Tovrin command and prints its result in the value syntax. Text arguments "
         "are taken as written; other arguments are read as values ({1, \"a\"}, file "
         "\"x.txt\", date \"2024\\-03\\-05 14:07:09\", missing value, ...), and a word that is "
         "not a value is a text. \\fB\\-\\fR reads a text from standard input. Paths may be "
         "relative to the current folder. Client options may stand anywhere on the line. "
         "The daemon \\fBtovrind\\fR(8) is started on first need.\n"
         ".SH CLIENT OPTIONS\n";
  for (const ClientOptionSpec& c : ClientOptionTable()) {
    out += ".TP\n.B " + Roff(c.name);
    if (c.short_name) out += "\\fR, \\fB" + Roff(c.short_name);
    if (c.value) out += " \\fI" + Roff(c.value);
    out += "\n" + Roff(c.help) + "\n";
  }
  for (const std::string& family : Families()) {
    std::string section;
    for (const CommandSpec* c : Sorted(false)) {
      if (c->test_only || FamilyOf(*c) != family) continue;
      section += ".TP\n.B " + Roff(Kebab(c->term)) + "\n" + Roff(FirstSentence(c->help)) +
                 " (\\fBtovrin " + Roff(Kebab(c->term)) + " \\-\\-help\\fR)\n";
    }
    if (!section.empty()) {
      std::string title;
      for (char ch : family) title += char(ch >= 'a' && ch <= 'z' ? ch - 'a' + 'A' : ch);
      out += ".SH \"" + Roff(title) + "\"\n" + section;
    }
  }
  out += ".SH \"CLIENT COMMANDS\"\n"
         ".TP\n.BI \"get \" PATH\nRead an application property.\n"
         ".TP\n.BI \"set \" \"PATH VALUE\"\nChange an application property.\n"
         ".TP\n.B quit\nEnd the daemon after its running commands have answered.\n"
         ".TP\n.B \"call \\-\\-json\"\nRead JSON requests from standard input, one per line, "
         "and answer each with one JSON line, in order: the stable machine interface.\n"
         ".TP\n.B \"help\" [\\fICOMMAND\\fR | \\fB\\-\\-markdown\\fR | \\fB\\-\\-man\\fR]\n"
         "This overview, one command's help, the reference, or this page.\n"
         ".TP\n.BI \"completion \" SHELL\nPrint the completion script for bash, zsh or fish.\n"
         ".SH EXAMPLES\n.nf\n";
  // Two examples of each family that print something, in the overview's order.
  for (const std::string& family : Families()) {
    size_t shown = 0;
    for (const CommandSpec* c : Sorted(false)) {
      if (FamilyOf(*c) != family || shown >= 2) continue;
      for (const ExampleSpec& e : c->examples) {
        if (!e.output || !e.output[0]) continue;
        out += Roff("tovrin " + std::string(e.line)) + "\n";
        ++shown;
        break;
      }
    }
  }
  out += ".fi\n"
         ".SH \"EXIT STATUS\"\n0 success, 1 the command answered an error, 2 usage error, 3 the "
         "daemon could not be reached.\n"
         ".SH ENVIRONMENT\n.TP\n.B XDG_RUNTIME_DIR\nHolds the daemon's socket "
         "(\\fItovrin/socket\\fR).\n.TP\n.B TOVRIN_SOCKET\nThe socket path a started daemon "
         "listens on.\n"
         ".SH \"SEE ALSO\"\n\\fBtovrind\\fR(8); the command reference "
         "\\fIdocs/commands.md\\fR and the value syntax \\fIdocs/values.md\\fR.\n";
  return out;
}

}  // namespace tovrin::cli
