#include "cli/args.h"

#include <cmath>
#include <cstdlib>

#include "cli/utf.h"
#include "scripting/pack.h"
#include "scripting/request_env.h"
#include "scripting/text.h"
#include "scripting/value_syntax.h"

namespace tovrin::cli {

// Terms become words of the command line: blanks as hyphens, ASCII letters in lower
// case ("returning POSIX" → returning-posix). Words typed are matched the same way.
std::string Kebab(std::string_view term) {
  std::string out(term);
  for (char& c : out) {
    if (c == ' ') c = '-';
    else if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  }
  return out;
}

bool Visible(const CommandSpec& spec) { return !spec.test_only || Dictionary::TestBuild(); }

const CommandSpec* FindSubcommand(std::string_view word) {
  for (const auto& c : Dictionary::Get().commands())
    if (Visible(*c) && Kebab(c->term) == Kebab(word)) return c.get();
  return nullptr;
}

namespace {

bool IsListType(ArgType t) {
  return t == ArgType::kListOfText || t == ArgType::kListOfFiles || t == ArgType::kListOfAnything;
}

// A word that can only be meant as a value: a parse failure is then an error, not a text.
bool LooksLikeValue(std::string_view w) {
  size_t b = w.find_first_not_of(" \t\n");
  if (b == std::string_view::npos) return false;
  w = w.substr(b);
  return w[0] == '{' || w[0] == '"' || w.rfind("«", 0) == 0 || w.rfind("file \"", 0) == 0 ||
         w.rfind("date \"", 0) == 0;
}

class WordReader {
 public:
  WordReader(const ArgSpec& spec, const ParseContext& ctx, std::string* error)
      : spec_(spec), ctx_(ctx), error_(error) {}

  bool Stdin(std::string* out) {
    if (!ctx_.read_stdin || !ctx_.read_stdin(out)) {
      *error_ = "standard input is not valid UTF-8 text";
      return false;
    }
    return true;
  }

  bool Text(const std::string& word, bool from_stdin, Descriptor* out) {
    std::string t;
    if (from_stdin && !Stdin(&t)) return false;
    std::string bytes;
    if (!Utf8ToUtxt(from_stdin ? t : word, &bytes)) {
      *error_ = Name() + " is not valid UTF-8 text";
      return false;
    }
    *out = Descriptor::Atom(code::kUtxt, std::move(bytes));
    return true;
  }

  bool Value(const std::string& word, bool from_stdin, tovrin::Value* out) {
    if (from_stdin) {
      std::string t;
      if (!Stdin(&t)) return false;
      *out = tovrin::Value::TextUtf8(t);
      return true;
    }
    std::string why;
    auto v = ParseValue(word, ctx_.cwd, &why);
    if (v) {
      *out = std::move(*v);
      return true;
    }
    if (LooksLikeValue(word)) {
      *error_ = "cannot read " + Name() + " as a value: " + why;
      return false;
    }
    std::u16string u;
    if (!Utf8ToUtf16(word, &u)) {
      *error_ = Name() + " is not valid UTF-8 text";
      return false;
    }
    *out = tovrin::Value::Text(std::move(u));
    return true;
  }

  bool General(const std::string& word, bool from_stdin, Descriptor* out) {
    // Standard input is a text; it packs as one, made without the value between.
    if (from_stdin) return Text(word, true, out);
    tovrin::Value v;
    if (!Value(word, from_stdin, &v)) return false;
    *out = Pack(v);
    return true;
  }

  // A path (relative to the working folder), a file URL, or a value that names files.
  bool File(const std::string& word, bool from_stdin, Descriptor* out) {
    if (!from_stdin && LooksLikeValue(word)) {
      tovrin::Value v;
      if (!Value(word, false, &v)) return false;
      *out = Pack(FilesOf(v));
      return true;
    }
    std::string path = word;
    if (from_stdin && !Stdin(&path)) return false;
    if (path.rfind("file://", 0) == 0) {
      *out = Pack(tovrin::Value::File(path));
    } else {
      *out = Pack(tovrin::Value::FileAtPath(ResolvePath(path, ctx_.cwd)));
    }
    return true;
  }

  bool Enum(const std::string& word, bool from_stdin, Descriptor* out) {
    const EnumerationSpec* e =
        spec_.enumeration ? Dictionary::Get().FindEnumeration(spec_.enumeration) : nullptr;
    if (e) {
      for (const auto& en : e->enumerators) {
        if (word == en.term || word == Kebab(en.term)) {
          *out = Descriptor::TypeCode(code::kEnum, en.code);
          return true;
        }
      }
    }
    FourCC c;
    if (word.size() == 10 && (word.rfind("0x", 0) == 0 || word.rfind("0X", 0) == 0)) {
      char* end = nullptr;
      unsigned long v = std::strtoul(word.c_str() + 2, &end, 16);
      if (*end == '\0') {
        *out = Descriptor::TypeCode(code::kEnum, FourCC(v));
        return true;
      }
    }
    if (FourCCFromUtf8(word, &c) && FromUtf8(word).size() == 4) {
      *out = Descriptor::TypeCode(code::kEnum, c);
      return true;
    }
    if (LooksLikeValue(word) || !e) return General(word, from_stdin, out);
    std::string terms;
    for (const auto& en : e->enumerators) terms += (terms.empty() ? "" : ", ") + Kebab(en.term);
    *error_ = Name() + " takes one of: " + terms + " (or a four-character code)";
    return false;
  }

  bool Date(const std::string& word, bool from_stdin, Descriptor* out) {
    if (from_stdin) return General(word, true, out);
    if (auto secs = ParseDateText(word)) {
      *out = Pack(tovrin::Value::DateAt(*secs));
      return true;
    }
    return General(word, false, out);
  }

  std::string Name() const {
    return spec_.term[0] ? "--" + Kebab(spec_.term) : std::string("the direct parameter");
  }

 private:
  // Texts in a value given for a file argument are paths.
  tovrin::Value FilesOf(const tovrin::Value& v) {
    if (v.is_text()) return tovrin::Value::FileAtPath(ResolvePath(v.text_utf8(), ctx_.cwd));
    if (v.is_list()) {
      List out;
      for (const auto& item : v.list()) out.push_back(FilesOf(item));
      return tovrin::Value::ListOf(std::move(out));
    }
    return v;
  }

  static Descriptor Pack(const tovrin::Value& v) {
    auto d = MakeDescriptor(v);
    return d ? std::move(*d) : DescriptorWithMissingValue();
  }

  const ArgSpec& spec_;
  const ParseContext& ctx_;
  std::string* error_;
};

// from_stdin: the word is the `-` that stands for standard input.
bool OneWord(WordReader& r, const ArgSpec& spec, const std::string& word, bool from_stdin,
             Descriptor* out) {
  switch (spec.type) {
    case ArgType::kText:
    case ArgType::kListOfText: return r.Text(word, from_stdin, out);
    case ArgType::kFile:
    case ArgType::kListOfFiles: return r.File(word, from_stdin, out);
    case ArgType::kEnumeration: return r.Enum(word, from_stdin, out);
    case ArgType::kDate: return r.Date(word, from_stdin, out);
    default: return r.General(word, from_stdin, out);
  }
}

// The words of one argument; stdin_word is the index of the one that reads standard
// input, or -1.
bool ReadWords(const ArgSpec& spec, const std::vector<std::string>& words, ptrdiff_t stdin_word,
               const ParseContext& ctx, Descriptor* out, std::string* error) {
  WordReader r(spec, ctx, error);
  bool list = spec.type == ArgType::kListOfText || spec.type == ArgType::kListOfFiles ||
              (spec.type == ArgType::kListOfAnything && words.size() > 1);
  if (!list) return OneWord(r, spec, words.at(0), stdin_word == 0, out);
  Descriptor l = Descriptor::List();
  l.mutable_items().reserve(words.size());
  for (size_t k = 0; k < words.size(); ++k) {
    Descriptor d;
    if (!OneWord(r, spec, words[k], ptrdiff_t(k) == stdin_word, &d)) return false;
    // A list written in the value syntax among file words adds its files.
    if (spec.type == ArgType::kListOfFiles && d.is_list()) {
      for (Descriptor& item : d.mutable_items()) l.Append(std::move(item));
    } else {
      l.Append(std::move(d));
    }
  }
  *out = std::move(l);
  return true;
}

bool ParseTimeout(const std::string& s, int* ms) {
  char* end = nullptr;
  double secs = std::strtod(s.c_str(), &end);
  if (s.empty() || *end || !(secs > 0) || secs > 1e6) return false;
  *ms = int(std::ceil(secs * 1000));
  return true;
}

bool ParseCommandArgs(const std::vector<std::string>& args, size_t i, const ParseContext& ctx,
                      Invocation* out, std::string* error) {
  const CommandSpec& spec = *out->spec;
  std::string sub = Kebab(spec.term);
  struct Words {
    const ArgSpec* spec = nullptr;
    std::vector<std::string> words;
    ptrdiff_t stdin_word = -1;  // the word that reads standard input
  };
  Words positional{&spec.direct};
  std::vector<Words> given;
  auto words_of = [&](const ArgSpec* a) -> Words& {
    for (auto& g : given)
      if (g.spec == a) return g;
    given.push_back(Words{a});
    return given.back();
  };
  bool only_positional = false;
  int stdin_uses = 0;
  for (; i < args.size(); ++i) {
    const std::string& w = args[i];
    if (only_positional || w == "-" || w.size() < 2 || w[0] != '-' ||
        (w[1] != '-' && w != "-h")) {
      if (w == "-") {
        positional.stdin_word = ptrdiff_t(positional.words.size());
        ++stdin_uses;
      }
      positional.words.push_back(w);
      continue;
    }
    if (w == "--") {
      only_positional = true;
      continue;
    }
    if (w == "--help" || w == "-h") {
      out->action = Invocation::Action::kCommandHelp;
      return true;
    }
    std::string name = w.substr(2), value;
    bool has_value = false;  // --name=value: the value is always taken as written
    if (size_t eq = name.find('='); eq != std::string::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
      has_value = true;
    }
    const ArgSpec* a = nullptr;
    for (const ArgSpec& cand : spec.args)
      if (Kebab(name) == Kebab(cand.term) || name == cand.key) a = &cand;
    if (!a) {
      *error = sub + " has no option --" + name + " (see tovrin " + sub + " --help)";
      return false;
    }
    if (!has_value) {
      if (a->type == ArgType::kBoolean) {
        const std::string* next = i + 1 < args.size() ? &args[i + 1] : nullptr;
        if (next && (*next == "true" || *next == "false" || *next == "yes" || *next == "no")) {
          value = *next;
          ++i;
        } else {
          value = "true";
        }
      } else {
        if (i + 1 >= args.size()) {
          *error = "--" + name + " needs a value (see tovrin " + sub + " --help)";
          return false;
        }
        value = args[++i];
      }
    }
    Words& words = words_of(a);
    if (!words.words.empty() && !IsListType(a->type)) {
      *error = "--" + Kebab(a->term) + " is given twice";
      return false;
    }
    if (!has_value && value == "-") {
      words.stdin_word = ptrdiff_t(words.words.size());
      ++stdin_uses;
    }
    words.words.push_back(std::move(value));
  }
  if (stdin_uses > 1) {
    *error = "only one argument can read standard input (-)";
    return false;
  }
  std::optional<Descriptor> direct;
  if (!positional.words.empty()) {
    if (!spec.has_direct) {
      *error = sub + " takes no direct parameter (see tovrin " + sub + " --help)";
      return false;
    }
    if (positional.words.size() > 1 && !IsListType(spec.direct.type)) {
      *error = sub + " takes one direct parameter; quote it to pass blanks, or write a list "
                     "as {…}";
      return false;
    }
    Descriptor d;
    if (!ReadWords(spec.direct, positional.words, positional.stdin_word, ctx, &d, error))
      return false;
    direct = std::move(d);
  }
  std::vector<std::pair<std::string, Descriptor>> event_args;
  for (const Words& g : given) {
    Descriptor d;
    if (!ReadWords(*g.spec, g.words, g.stdin_word, ctx, &d, error)) return false;
    event_args.emplace_back(g.spec->key, std::move(d));
  }
  out->event = MakeCommandEvent(spec, std::move(direct), event_args);
  if (spec.needs_display) AttachDisplayEnvironment(&out->event.attributes);
  out->action = Invocation::Action::kCommand;
  return true;
}

}  // namespace

bool WordsToDescriptor(const ArgSpec& spec, const std::vector<std::string>& words,
                       const ParseContext& ctx, Descriptor* out, std::string* error) {
  ptrdiff_t stdin_word = -1;
  for (size_t k = 0; k < words.size() && stdin_word < 0; ++k)
    if (words[k] == "-") stdin_word = ptrdiff_t(k);
  return ReadWords(spec, words, stdin_word, ctx, out, error);
}

bool ValueWordToDescriptor(const std::string& word, const ParseContext& ctx, Descriptor* out,
                           std::string* error) {
  ArgSpec any;
  any.type = ArgType::kAnything;
  WordReader r(any, ctx, error);
  return r.General(word, word == "-", out);
}

bool ParseCommandLine(const std::vector<std::string>& args, const ParseContext& ctx,
                      Invocation* out, std::string* error) {
  size_t i = 0;
  ClientOptions& o = out->options;
  for (; i < args.size(); ++i) {
    const std::string& a = args[i];
    auto value_of = [&](const char* name, std::string* v) {
      std::string prefix = std::string(name) + "=";
      if (a.rfind(prefix, 0) == 0) {
        *v = a.substr(prefix.size());
        return true;
      }
      if (a == name) {
        if (i + 1 >= args.size()) return false;
        *v = args[++i];
        return true;
      }
      return false;
    };
    std::string v;
    if (a == "--local") o.local = true;
    else if (a == "--no-launch") o.no_launch = true;
    else if (a == "--json") o.json = true;
    else if (a == "--lines") o.lines = true;
    else if (a == "--version" || a == "-V") { out->action = Invocation::Action::kVersion; return true; }
    else if (a == "--help" || a == "-h") { out->action = Invocation::Action::kHelp; return true; }
    else if (a == "--socket" || a.rfind("--socket=", 0) == 0) {
      if (!value_of("--socket", &v) || v.empty()) { *error = "--socket needs a path"; return false; }
      o.socket = v;
    } else if (a == "--timeout" || a.rfind("--timeout=", 0) == 0) {
      if (!value_of("--timeout", &v) || !ParseTimeout(v, &o.timeout_ms)) {
        *error = "--timeout needs a number of seconds greater than 0";
        return false;
      }
    } else if (a.size() > 1 && a[0] == '-') {
      *error = "unknown option " + a + " (tovrin --help lists the options)";
      return false;
    } else {
      break;
    }
  }
  if (i >= args.size()) {
    *error = "no command given (tovrin --help lists the commands)";
    return false;
  }
  const std::string& sub = args[i++];
  size_t rest = args.size() - i;
  if (sub == "help") {
    if (rest == 0) {
      out->action = Invocation::Action::kHelp;
    } else if (rest == 1 && args[i] == "--markdown") {
      out->action = Invocation::Action::kMarkdown;
    } else if (rest == 1 && FindSubcommand(args[i])) {
      out->action = Invocation::Action::kCommandHelp;
      out->spec = FindSubcommand(args[i]);
    } else {
      *error = "help takes a command name or --markdown";
      return false;
    }
    return true;
  }
  if (sub == "completion") {
    if (rest != 1 || args[i] != "bash") {
      *error = "completion takes the shell's name: tovrin completion bash";
      return false;
    }
    out->action = Invocation::Action::kCompletion;
    return true;
  }
  if (sub == "call") {
    if (rest == 1 && (args[i] == "--help" || args[i] == "-h")) {
      out->action = Invocation::Action::kHelp;
      return true;
    }
    if (rest != 1 || args[i] != "--json") {
      *error = "call reads JSON requests: tovrin call --json";
      return false;
    }
    out->action = Invocation::Action::kCall;
    return true;
  }
  if (sub == "get" || sub == "set") {
    size_t want = sub == "get" ? 1 : 2;
    if (rest != want) {
      *error = sub == "get" ? "get takes a property path: tovrin get quitWhenIdle"
                            : "set takes a property path and a value: tovrin set quitWhenIdle true";
      return false;
    }
    Status st;
    auto spec = ParsePropertyPath(args[i], &st);
    if (!spec) {
      *error = ToUtf8(st.message);
      return false;
    }
    if (sub == "get") {
      out->event = MakeGetEvent(*spec);
    } else {
      Descriptor value;
      if (!ValueWordToDescriptor(args[i + 1], ctx, &value, error)) return false;
      out->event = MakeSetEvent(*spec, value);
    }
    // A property may live on the desktop (screens, the pointer, the progress window).
    AttachDisplayEnvironment(&out->event.attributes);
    out->action = Invocation::Action::kCommand;
    return true;
  }
  if (sub == "quit") {
    if (rest != 0) {
      *error = "quit takes no arguments";
      return false;
    }
    out->event.event_class = event::kAppSuite;
    out->event.event_id = event::kQuit;
    out->is_quit = true;
    out->action = Invocation::Action::kCommand;
    return true;
  }
  out->spec = FindSubcommand(sub);
  if (!out->spec) {
    *error = "unknown command “" + sub + "” (tovrin --help lists the commands)";
    return false;
  }
  return ParseCommandArgs(args, i, ctx, out, error);
}

}  // namespace tovrin::cli
