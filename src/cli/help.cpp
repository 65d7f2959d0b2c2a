#include "cli/help.h"

#include <algorithm>

#include "cli/args.h"

namespace tovrin::cli {
namespace {

constexpr const char* kClientOptions[][2] = {
    {"--local", "run the command in this process, without the daemon"},
    {"--no-launch", "do not start the daemon when none answers (exit status 3)"},
    {"--json", "print the result as JSON instead of the value syntax"},
    {"--lines", "print a text result as it is, and a list one item per line"},
    {"--socket PATH", "the daemon's socket (default: $XDG_RUNTIME_DIR/tovrin/socket)"},
    {"--timeout SECONDS", "give up waiting for the reply (default: wait as long as it takes)"},
    {"--version", "print the version"},
    {"--help", "print this help; tovrin COMMAND --help describes one command"},
};

constexpr const char* kClientCommands[][2] = {
    {"get PATH", "read an application property (tovrin get quitWhenIdle)"},
    {"set PATH VALUE", "change an application property (tovrin set quitWhenIdle true)"},
    {"quit", "end the daemon after its running commands have answered"},
    {"call --json", "read JSON requests from standard input, one per line, and answer each"},
    {"help [COMMAND | --markdown]", "this overview, one command's help, or the reference"},
    {"completion bash", "print the bash completion script"},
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

}  // namespace

std::string Placeholder(const ArgSpec& a) {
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
      "Exit status: 0 success, 1 the command answered an error, 2 usage error,\n"
      "3 the daemon could not be reached.\n\nClient options (before COMMAND):\n";
  for (const auto& o : kClientOptions) {
    std::string head = "  " + std::string(o[0]);
    head.resize(std::max<size_t>(head.size() + 2, 22), ' ');
    out += head + o[1] + "\n";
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
  list("Commands", [](const CommandSpec& c) { return !c.test_only && !IsApplicationCommand(c); });
  list("Application commands",
       [](const CommandSpec& c) { return !c.test_only && IsApplicationCommand(c); });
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
        out += "  " + std::string(e.name) + "[N]." + p.name + ", " + e.name + "[\"name\"]." +
               p.name + (p.set ? "" : " (read only)") + "\n";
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
  out += "| Command | Class | Summary |\n|---|---|---|\n";
  for (const CommandSpec* c : all)
    out += "| [`" + Kebab(c->term) + "`](#" + Kebab(c->term) + ") | `" + c->class_name + "` | " +
           TableCell(FirstSentence(c->help)) + " |\n";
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
  }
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
      out += "  - `" + std::string(e.name) + "[N]." + p.name + "` or `" + e.name + "[\"name\"]." +
             p.name + "` (" + ArgTypeName(p.type) + ")" + (p.help[0] ? std::string(": ") + p.help : "") + "\n";
  }
  return out;
}

std::string BashCompletion() {
  std::string commands, cases;
  for (const CommandSpec* c : Sorted(false)) {
    std::string sub = Kebab(c->term);
    commands += sub + " ";
    std::string opts = "--help";
    std::string values;
    for (const ArgSpec& a : c->args) {
      opts += " --" + Kebab(a.term);
      std::string words;
      if (a.type == ArgType::kEnumeration && a.enumeration) {
        if (const EnumerationSpec* e = Dictionary::Get().FindEnumeration(a.enumeration))
          for (const auto& en : e->enumerators) words += (words.empty() ? "" : " ") + Kebab(en.term);
      } else if (a.type == ArgType::kBoolean) {
        words = "true false";
      }
      if (a.type == ArgType::kFile || a.type == ArgType::kListOfFiles)
        values += "        --" + Kebab(a.term) + ") _filedir; return ;;\n";
      else if (!words.empty())
        values += "        --" + Kebab(a.term) + ") COMPREPLY=($(compgen -W \"" + words +
                  "\" -- \"$cur\")); return ;;\n";
    }
    bool file_direct = c->has_direct && (c->direct.type == ArgType::kFile ||
                                         c->direct.type == ArgType::kListOfFiles ||
                                         c->direct.type == ArgType::kAnything);
    cases += "    " + sub + ")\n      case \"$prev\" in\n" + values + "      esac\n" +
             "      if [[ $cur == -* ]]; then COMPREPLY=($(compgen -W \"" + opts +
             "\" -- \"$cur\"))" + (file_direct ? "; else _filedir" : "") + "; fi\n      ;;\n";
  }
  std::string props;
  for (const auto& p : Dictionary::Get().properties()) props += std::string(p.name) + " ";
  for (const auto& o : Dictionary::Get().property_objects())
    for (const auto& p : o.properties) props += std::string(o.name) + "." + p.name + " ";
  for (const auto& e : Dictionary::Get().elements()) props += std::string(e.name) + " ";
  return "# bash completion for tovrin; generated by `tovrin completion bash`.\n"
         "_tovrin() {\n"
         "  local cur prev words cword\n"
         "  _init_completion || return\n"
         "  local i sub=\n"
         "  for ((i = 1; i < cword; i++)); do\n"
         "    case ${words[i]} in\n"
         "      --socket|--timeout) ((i++)) ;;\n"
         "      -*) ;;\n"
         "      *) sub=${words[i]}; break ;;\n"
         "    esac\n"
         "  done\n"
         "  if [[ -z $sub ]]; then\n"
         "    case $prev in\n"
         "      --socket) _filedir; return ;;\n"
         "      --timeout) return ;;\n"
         "    esac\n"
         "    if [[ $cur == -* ]]; then\n"
         "      COMPREPLY=($(compgen -W \"--local --no-launch --json --lines --socket --timeout "
         "--version --help\" -- \"$cur\"))\n"
         "    else\n"
         "      COMPREPLY=($(compgen -W \"" + commands +
         "get set quit call help completion\" -- \"$cur\"))\n"
         "    fi\n"
         "    return\n"
         "  fi\n"
         "  case $sub in\n"
         "    get|set) [[ $prev == \"$sub\" ]] && COMPREPLY=($(compgen -W \"" + props +
         "\" -- \"$cur\")) ;;\n"
         "    call) COMPREPLY=($(compgen -W \"--json\" -- \"$cur\")) ;;\n"
         "    help) COMPREPLY=($(compgen -W \"--markdown " + commands + "\" -- \"$cur\")) ;;\n"
         "    completion) COMPREPLY=($(compgen -W \"bash\" -- \"$cur\")) ;;\n" +
         cases +
         "  esac\n"
         "}\n"
         "complete -F _tovrin tovrin\n";
}

}  // namespace tovrin::cli
