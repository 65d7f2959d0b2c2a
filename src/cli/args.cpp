/*
 * Turns the words of a command line into an Invocation: an action, the client's options and, for a
 * command, the event to send. ParseCommandLine takes the leading client options, then the command
 * word; it handles the client's own commands itself and passes dictionary commands to
 * ParseCommandArgs. That function first collects the words of each argument and only then converts
 * them, through ReadWords and WordReader, into descriptors chosen by the argument's type. Parsing
 * functions return false with a message in *error. Standard input can be read once, so a command
 * line may give it to one argument only.
 */
#include "cli/args.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "cli/utf.h"
#include "cli/words.h"
#include "scripting/file_read.h"
#include "scripting/pack.h"
#include "scripting/request_env.h"
#include "scripting/text.h"
#include "scripting/value_syntax.h"

namespace tovrin::cli {

// Terms become words of the command line: blanks as hyphens, ASCII letters in lower
// case ("returning POSIX" → returning-posix). Words typed are matched the same way.
std::string Kebab(std::string_view term) {
  // Bytes outside ASCII pass unchanged, and a second pass changes nothing, so callers may apply
  // this to both sides of a comparison.
  std::string out(term);
  for (char& c : out) {
    if (c == ' ') c = '-';
    else if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  }
  return out;
}

const std::vector<ClientOptionSpec>& ClientOptionTable() {
  // A non-null third field makes the option take a value, and its text is the placeholder shown to
  // the user. A new row also needs its branch in TakeClientOption, or the word is accepted without
  // effect. Names have to begin with "--", as the suggestions cut off two characters.
  static const std::vector<ClientOptionSpec> kTable = {
      {"--local", nullptr, nullptr, "run the command in this process, without the daemon"},
      {"--no-launch", nullptr, nullptr, "do not start the daemon when none answers (exit status 3)"},
      {"--json", nullptr, nullptr, "print the result as JSON instead of the value syntax"},
      {"--lines", nullptr, nullptr,
       "print a text as it is, a file as its path, and a list one item per line"},
      {"--null", "-0", nullptr, "as --lines, each item ended by a NUL byte (and --lines-in reads so)"},
      {"--lines-in", nullptr, nullptr,
       "read standard input as a list, one item per line: for the - argument, else the direct "
       "parameter"},
      {"--progress", nullptr, nullptr, "show a progress bar on standard error even when it is no terminal"},
      {"--no-progress", nullptr, nullptr, "never show a progress bar"},
      {"--socket", nullptr, "PATH", "the daemon's socket (default: $XDG_RUNTIME_DIR/tovrin/socket)"},
      {"--timeout", nullptr, "SECONDS",
       "give up waiting for the reply, and cancel the command (default: wait as long as it takes)"},
      {"--version", "-V", nullptr, "print the version"},
      {"--help", "-h", nullptr, "print this help; tovrin COMMAND --help describes one command"},
  };
  return kTable;
}

const std::vector<std::string>& ClientCommandWords() {
  // These words are looked up before the dictionary, so they win over a command of the same name.
  // ParseCommandLine treats whatever is left after its branches as quit; a word added here needs
  // its own branch there.
  static const std::vector<std::string> kWords = {"get", "set", "quit", "call", "help",
                                                  "completion"};
  return kWords;
}

bool Visible(const CommandSpec& spec) { return !spec.test_only || Dictionary::TestBuild(); }

// A hidden test command is reported as not found, exactly like a misspelt one. The pointer refers
// to the dictionary's own entry, so the caller must not free it.
const CommandSpec* FindSubcommand(std::string_view word) {
  for (const auto& c : Dictionary::Get().commands())
    if (Visible(*c) && Kebab(c->term) == Kebab(word)) return c.get();
  return nullptr;
}

namespace {

bool IsListType(ArgType t) {
  return t == ArgType::kListOfText || t == ArgType::kListOfFiles || t == ArgType::kListOfAnything;
}

// Whether several words (or a repeated option) make a list: the list types, and values
// that may be a list of constants ('doing', modifier keys) or of files (get-file-info
// *.txt; a command that takes one file refuses the list).
bool TakesSeveral(const ArgSpec& a) {
  // A plain kAnything argument is not among them: without an enumeration or file names, a second
  // word for it is an error.
  return IsListType(a.type) ||
         (a.type == ArgType::kAnything && (a.enumeration || a.names_files));
}

// A word that can only be meant as a value: a parse failure is then an error, not a text.
bool LooksLikeValue(std::string_view w) {
  // Leading blanks are skipped before the opening characters are tested. Words such as true or 3
  // do not count here; they may still parse as values, but failing to do so is no error.
  size_t b = w.find_first_not_of(" \t\n");
  if (b == std::string_view::npos) return false;
  w = w.substr(b);
  return w[0] == '{' || w[0] == '"' || w.rfind("«", 0) == 0 || w.rfind("file \"", 0) == 0 ||
         w.rfind("date \"", 0) == 0;
}

}  // namespace

bool IsRelativePath(std::string_view t) {
  if (t.empty() || t[0] == '/' || t[0] == '<' || t.rfind("file:", 0) == 0) return false;
  // A colon before the first slash marks a colon-separated path: "Disk:notes" is not relative,
  // while "notes/a:b" is, since its slash comes first.
  size_t colon = t.find(':'), slash = t.find('/');
  if (colon != std::string_view::npos && (slash == std::string_view::npos || colon < slash))
    return false;
  // A text of blanks only is no path, and one whose first visible character is "<" is taken as
  // XML.
  size_t b = t.find_first_not_of(" \t\r\n");
  return b != std::string_view::npos && t[b] != '<';
}

namespace {

// Reads the words of one argument, with a method for each kind of argument. A method that returns
// false has put the reason in *error. The object keeps references to the spec and the context and
// the error pointer, so all three must outlive it.
class WordReader {
 public:
  WordReader(const ArgSpec& spec, const ParseContext& ctx, std::string* error)
      : spec_(spec), ctx_(ctx), error_(error) {}

  bool Stdin(std::string* out) {
    // A context without a reader counts as a failed read, so callers need no check of their own.
    if (!ctx_.read_stdin || !ctx_.read_stdin(out)) {
      *error_ = "standard input is not valid UTF-8 text";
      return false;
    }
    return true;
  }

  bool Text(const std::string& word, bool from_stdin, Descriptor* out) {
    // When the context can deliver standard input directly as a descriptor, that way is taken;
    // otherwise the input is read into a string and converted like a typed word.
    if (from_stdin && ctx_.stdin_text) {
      if (ctx_.stdin_text(out)) return true;
      *error_ = "standard input is not valid UTF-8 text";
      return false;
    }
    std::string t;
    if (from_stdin && !Stdin(&t)) return false;
    if (!Utf8ToUtxtAtom(from_stdin ? t : word, out)) {
      *error_ = Name() + " is not valid UTF-8 text";
      return false;
    }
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
    // Tries the value syntax first. If that fails, a word that opens like a value, such as an
    // unclosed "{1, 2", is reported with the parser's reason; other words become plain texts, so
    // most texts need no quotes.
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

  // For a "file or path" argument: a plain word is a path relative to the working folder
  // unless it already is absolute, a file URL, XML text or a colon-separated path (its
  // first component, before any "/", holds a ":"); values are read as usual, their
  // relative path texts made absolute the same way.
  bool FileOrPath(const std::string& word, bool from_stdin, Descriptor* out) {
    if (from_stdin) return General(word, true, out);
    tovrin::Value v;
    if (LooksLikeValue(word)) {
      if (!Value(word, false, &v)) return false;
      *out = Pack(PathsOf(v));
      return true;
    }
    // An absolute path, a URL, XML text or a colon-separated path is passed on as it stands,
    // without being joined to the working folder.
    if (!IsRelativePath(word)) return General(word, false, out);
    // A word that reads as another kind of value (true, 3, missing value) is that value.
    std::string why;
    // A text result is ignored here, because a plain text in this position is a path; only the
    // other kinds of value win over the file.
    if (auto v = ParseValue(word, ctx_.cwd, &why); v && !v->is_text()) {
      *out = Pack(*v);
      return true;
    }
    *out = Pack(tovrin::Value::FileAtPath(ResolvePath(word, ctx_.cwd)));
    return true;
  }

  // A script: the text of the file the word names (relative to the working folder), or
  // of standard input for -, as the one item of a list; a word in the value syntax is
  // taken as written.
  bool ScriptFile(const std::string& word, bool from_stdin, Descriptor* out) {
    // The test for the value syntax is skipped for standard input, whose word is only the "-" and
    // says nothing about the content.
    if (!from_stdin && LooksLikeValue(word)) return General(word, false, out);
    std::string source;
    if (from_stdin) {
      if (!Stdin(&source)) return false;
    } else {
      std::string path = ResolvePath(word, ctx_.cwd);
      // A non-zero result is the error number, which goes into the message with the resolved path.
      if (int err = ReadFileBytes(path, &source)) {
        *error_ = CouldNotOpenMessage(path, err);
        return false;
      }
    }
    Descriptor text;
    if (!Utf8ToUtxtAtom(source, &text)) {
      *error_ = "the script " + (from_stdin ? std::string("on standard input") : word) +
                " is not valid UTF-8 text";
      return false;
    }
    Descriptor list = Descriptor::List();
    list.Append(std::move(text));
    *out = std::move(list);
    return true;
  }

  // A path (relative to the working folder), a file URL, or a value that names files.
  bool File(const std::string& word, bool from_stdin, Descriptor* out) {
    // Unlike FileOrPath, this takes each word that does not open like a value as a path: 3 or true
    // names a file of that name in the working folder.
    if (!from_stdin && LooksLikeValue(word)) {
      tovrin::Value v;
      if (!Value(word, false, &v)) return false;
      *out = Pack(FilesOf(v));
      return true;
    }
    std::string path = word;
    if (from_stdin && !Stdin(&path)) return false;
    // A file URL is handed on whole; resolving it against the working folder would turn it into a
    // wrong path.
    if (path.rfind("file://", 0) == 0) {
      *out = Pack(tovrin::Value::File(path));
    } else {
      *out = Pack(tovrin::Value::FileAtPath(ResolvePath(path, ctx_.cwd)));
    }
    return true;
  }

  bool Enum(const std::string& word, bool from_stdin, Descriptor* out) {
    // Tries the readings from strict to loose: a declared term, a hexadecimal code, a
    // four-character code, then the general value syntax. The order matters, because a four-letter
    // term must be matched as a term before it can be taken for a code.
    const EnumerationSpec* e =
        spec_.enumeration ? Dictionary::Get().FindEnumeration(spec_.enumeration) : nullptr;
    if (e) {
      for (const auto& en : e->enumerators) {
        if (Kebab(word) == Kebab(en.term)) {
          *out = Descriptor::TypeCode(code::kEnum, en.code);
          return true;
        }
      }
    }
    FourCC c;
    // Ten characters are "0x" and eight digits, which is exactly 32 bits. Such a code is accepted
    // without being looked up among the enumerators.
    if (word.size() == 10 && (word.rfind("0x", 0) == 0 || word.rfind("0X", 0) == 0)) {
      char* end = nullptr;
      unsigned long v = std::strtoul(word.c_str() + 2, &end, 16);
      // Trailing characters that are no hexadecimal digits make the word fall through to the later
      // readings.
      if (*end == '\0') {
        *out = Descriptor::TypeCode(code::kEnum, FourCC(v));
        return true;
      }
    }
    // A four-character code stands for itself when the enumeration declares it (or has
    // no declared enumerators); any other code is written «xxxx» or 0xHHHHHHHH, so that a
    // misspelt term is never taken for a code.
    if (FourCCFromUtf8(word, &c) && FromUtf8(word).size() == 4) {
      // Starts true only when no enumeration was found; with one, the code has to equal that of an
      // enumerator.
      bool declared = !e;
      if (e)
        for (const auto& en : e->enumerators) declared = declared || en.code == c;
      if (declared) {
        *out = Descriptor::TypeCode(code::kEnum, c);
        return true;
      }
    }
    // A value written out is taken as written: its texts are texts, as a quoted word is.
    if (LooksLikeValue(word) || !e) return General(word, from_stdin, out);
    // Reached only with a known enumeration and a word that fits none of the readings. The terms
    // are listed as they are typed, and the same list serves for the suggestion.
    std::vector<std::string> terms;
    std::string list;
    for (const auto& en : e->enumerators) {
      terms.push_back(Kebab(en.term));
      list += (list.empty() ? "" : ", ") + terms.back();
    }
    *error_ = Name() + " takes one of: " + list +
              " (or a four-character code written «constant xxxx» or 0xHHHHHHHH)" +
              DidYouMean(word, terms);
    return false;
  }

  bool Date(const std::string& word, bool from_stdin, Descriptor* out) {
    if (from_stdin) return General(word, true, out);
    // A word that is no date text is still read as a general value, so a date written in the value
    // syntax works here too.
    if (auto secs = ParseDateText(word)) {
      *out = Pack(tovrin::Value::DateAt(*secs));
      return true;
    }
    return General(word, false, out);
  }

  // One line of --lines-in, taken as written: a path for the file arguments, a term for
  // enumerations, a number when it is one, else a text.
  bool Line(const std::string& line, Descriptor* out) {
    bool files = spec_.type == ArgType::kFile || spec_.type == ArgType::kListOfFiles;
    // Lines for file arguments are paths without exception. For the other arguments that name
    // files, only a relative path is resolved; an absolute one goes on to the type's own reading
    // below.
    if (files || (spec_.names_files && IsRelativePath(line))) {
      if (line.rfind("file://", 0) == 0) *out = Pack(tovrin::Value::File(line));
      else *out = Pack(tovrin::Value::FileAtPath(ResolvePath(line, ctx_.cwd)));
      return true;
    }
    switch (spec_.type) {
      case ArgType::kText:
      case ArgType::kListOfText: return Text(line, false, out);
      case ArgType::kEnumeration: return Enum(line, false, out);
      default: break;
    }
    std::string why;
    // Only numbers are taken from the value syntax. A line reading true or {1, 2} stays a text,
    // since input lines are data and not typed syntax.
    if (auto v = ParseValue(line, ctx_.cwd, &why); v && (v->is_integer() || v->is_real())) {
      *out = Pack(*v);
      return true;
    }
    return Text(line, false, out);
  }

  std::string Name() const {
    // The direct parameter has no key (a term of its own only names it in the help).
    return spec_.term[0] && spec_.key[0] ? "--" + Kebab(spec_.term) : std::string("the direct parameter");
  }

 private:
  // Goes through nested lists and turns relative path texts into files. Texts that are already
  // absolute, and values of other kinds, come back unchanged.
  tovrin::Value PathsOf(const tovrin::Value& v) {
    if (v.is_text()) {
      std::string t = v.text_utf8();
      if (IsRelativePath(t)) return tovrin::Value::FileAtPath(ResolvePath(t, ctx_.cwd));
      return v;
    }
    if (v.is_list()) {
      List out;
      for (const auto& item : v.list()) out.push_back(PathsOf(item));
      return tovrin::Value::ListOf(std::move(out));
    }
    return v;
  }

  // Texts in a value given for a file argument are paths.
  tovrin::Value FilesOf(const tovrin::Value& v) {
    // No test for a relative path here, unlike PathsOf: each text of a file argument goes through
    // ResolvePath.
    if (v.is_text()) return tovrin::Value::FileAtPath(ResolvePath(v.text_utf8(), ctx_.cwd));
    if (v.is_list()) {
      List out;
      for (const auto& item : v.list()) out.push_back(FilesOf(item));
      return tovrin::Value::ListOf(std::move(out));
    }
    return v;
  }

  static Descriptor Pack(const tovrin::Value& v) {
    // A value that cannot be made into a descriptor is sent as a missing value instead of stopping
    // the parse.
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
  // The flags are tested before the type: a script or file-naming argument may carry a general
  // type, and the switch below would then read its path as an ordinary value.
  if (spec.script_file) return r.ScriptFile(word, from_stdin, out);
  if (spec.names_files && spec.type != ArgType::kFile && spec.type != ArgType::kListOfFiles)
    return r.FileOrPath(word, from_stdin, out);
  switch (spec.type) {
    case ArgType::kText:
    case ArgType::kListOfText: return r.Text(word, from_stdin, out);
    case ArgType::kFile:
    case ArgType::kListOfFiles: return r.File(word, from_stdin, out);
    case ArgType::kEnumeration: return r.Enum(word, from_stdin, out);
    case ArgType::kDate: return r.Date(word, from_stdin, out);
    // A value that names an enumeration (a key or a list of keys) takes its terms too.
    default: return spec.enumeration ? r.Enum(word, from_stdin, out) : r.General(word, from_stdin, out);
  }
}

// The words of one argument; stdin_word is the index of the one that reads standard
// input, or -1.
bool ReadWords(const ArgSpec& spec, const std::vector<std::string>& words, ptrdiff_t stdin_word,
               const ParseContext& ctx, Descriptor* out, std::string* error) {
  // Expects at least one word: an argument that is not a list takes words.at(0), which throws on
  // an empty vector. Callers add an argument only together with its first word.
  WordReader r(spec, ctx, error);
  if (stdin_word >= 0 && ctx.lines_in) {
    // The `-` word stands for the lines of standard input, each read as a word.
    std::string all;
    if (!r.Stdin(&all)) return false;
    std::vector<std::string> expanded;
    for (ptrdiff_t k = 0; k < ptrdiff_t(words.size()); ++k) {
      // The lines take the place of the "-" and the words around it keep their order: a - b with
      // the lines x and y gives a, x, y, b.
      if (k != stdin_word) {
        expanded.push_back(words[size_t(k)]);
        continue;
      }
      size_t at = 0;
      // A terminator at the end adds no empty item, but an empty line in the middle does: "a\nb\n"
      // gives two items and "a\n\nb" gives three.
      while (at < all.size()) {
        size_t end = all.find(ctx.line_end, at);
        if (end == std::string::npos) end = all.size();
        std::string line = all.substr(at, end - at);
        // Drops the carriage return of CRLF input. With NUL as the terminator the character
        // belongs to the item and is kept.
        if (ctx.line_end == '\n' && !line.empty() && line.back() == '\r') line.pop_back();
        expanded.push_back(std::move(line));
        at = end + 1;
      }
    }
    // The result here is a list whatever the input: one line gives a list of one, and empty input
    // given by "-" alone an empty list.
    Descriptor l = Descriptor::List();
    for (const std::string& w : expanded) {
      Descriptor d;
      if (!r.Line(w, &d)) return false;
      l.Append(std::move(d));
    }
    *out = std::move(l);
    return true;
  }
  // List types give a list even for one word. Other arguments that may take several do so only
  // from the second word: --doing trim sends a single constant, --doing trim --doing md5 a list of
  // two.
  bool list = spec.type == ArgType::kListOfText || spec.type == ArgType::kListOfFiles ||
              (TakesSeveral(spec) && words.size() > 1);
  if (!list) return OneWord(r, spec, words.at(0), stdin_word == 0, out);
  Descriptor l = Descriptor::List();
  l.mutable_items().reserve(words.size());
  for (size_t k = 0; k < words.size(); ++k) {
    Descriptor d;
    if (!OneWord(r, spec, words[k], ptrdiff_t(k) == stdin_word, &d)) return false;
    // A list written in the value syntax among file words adds its files.
    if (spec.type == ArgType::kListOfFiles && d.is_list()) {
      // Moves the items over one by one, because appending d itself would nest a list inside the
      // list of files.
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
  // The negated comparison also refuses NaN. The upper bound of 1e6 seconds keeps the result at
  // 1e9 milliseconds, which fits a 32-bit int. Rounding up below means that a tiny timeout such as
  // 0.0001 becomes 1 ms and not 0.
  if (s.empty() || *end || !(secs > 0) || secs > 1e6) return false;
  *ms = int(std::ceil(secs * 1000));
  return true;
}

// What a word of the command line is to the client's own options.
enum class ClientWord { kNone, kTaken, kError, kHelp, kVersion };

// Reads the client option at args[*i] (and its value) into *o; kNone when the word is no
// client option.
ClientWord TakeClientOption(const std::vector<std::string>& args, size_t* i, ClientOptions* o,
                            std::string* error) {
  const std::string& a = args[*i];
  const ClientOptionSpec* spec = nullptr;
  std::string value;
  bool has_value = false;
  for (const ClientOptionSpec& c : ClientOptionTable()) {
    if (a == c.name || (c.short_name && a == c.short_name)) {
      spec = &c;
      break;
    }
    // The form with "=" is matched only for options that take a value; --json=1 is therefore no
    // client option and the result is kNone.
    std::string prefix = std::string(c.name) + "=";
    if (c.value && a.rfind(prefix, 0) == 0) {
      spec = &c;
      value = a.substr(prefix.size());
      has_value = true;
      break;
    }
  }
  if (!spec) return ClientWord::kNone;
  if (spec->value && !has_value) {
    if (*i + 1 >= args.size()) {
      *error = std::string(spec->name) + " needs a value: " + spec->name + " " + spec->value;
      return ClientWord::kError;
    }
    // Moves the caller's index onto the value, so that the caller's own increment continues behind
    // it. The word is taken whatever it looks like, even with a leading hyphen.
    value = args[++*i];
  }
  std::string_view n = spec->name;
  if (n == "--local") o->local = true;
  else if (n == "--no-launch") o->no_launch = true;
  else if (n == "--json") o->json = true;
  else if (n == "--lines") o->lines = true;
  else if (n == "--null") o->null_separated = o->lines = true;
  else if (n == "--lines-in") o->lines_in = true;
  else if (n == "--progress") o->progress = 1;
  else if (n == "--no-progress") o->progress = 0;
  else if (n == "--version") return ClientWord::kVersion;
  else if (n == "--help") return ClientWord::kHelp;
  else if (n == "--socket") {
    if (value.empty()) {
      *error = "--socket needs a path";
      return ClientWord::kError;
    }
    o->socket = value;
  } else if (n == "--timeout") {
    if (!ParseTimeout(value, &o->timeout_ms)) {
      *error = "--timeout needs a number of seconds greater than 0";
      return ClientWord::kError;
    }
  }
  return ClientWord::kTaken;
}

std::vector<std::string> ClientOptionNames() {
  std::vector<std::string> out;
  for (const ClientOptionSpec& c : ClientOptionTable()) out.push_back(c.name);
  return out;
}

bool ParseCommandArgs(const std::vector<std::string>& args, size_t i, const ParseContext& ctx_in,
                      Invocation* out, std::string* error) {
  // The caller must have set out->spec. Words are only sorted by argument in the loop and
  // converted after it, because repeated options have to be gathered into one argument and
  // --lines-in or -0 may come late on the line.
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
    // Adding an entry may move the vector's storage, so a reference returned earlier must not be
    // kept; the loop asks for a new one at each option.
    given.push_back(Words{a});
    return given.back();
  };
  bool only_positional = false;
  int stdin_uses = 0;
  for (; i < args.size(); ++i) {
    const std::string& w = args[i];
    // Has to come before the next test, which treats single-hyphen words other than -h and -V as
    // plain words and would make -0 a direct parameter.
    if (!only_positional && w == "-0") {
      out->options.null_separated = out->options.lines = true;
      continue;
    }
    // A word such as -5 counts as a direct parameter, so negative numbers need no "--" in front.
    if (only_positional || w == "-" || w.size() < 2 || w[0] != '-' ||
        (w[1] != '-' && w != "-h" && w != "-V")) {
      // After "--" a lone hyphen is an ordinary word and does not stand for standard input.
      if (w == "-" && !only_positional) {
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
      // Help ends the parse at once: the words after it are not looked at, and missing arguments
      // are not reported.
      out->action = Invocation::Action::kCommandHelp;
      return true;
    }
    std::string name = w.substr(w[1] == '-' ? 2 : 1), value;
    bool has_value = false;  // --name=value: the value is always taken as written
    if (size_t eq = name.find('='); eq != std::string::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
      has_value = true;
    }
    const ArgSpec* a = nullptr;
    // An option can be given by its term or by its exact key; only the term is compared without
    // regard to case and blanks.
    for (const ArgSpec& cand : spec.args)
      if (Kebab(name) == Kebab(cand.term) || name == cand.key) a = &cand;
    if (!a) {
      // The client's own options may stand anywhere; the command's options come first.
      switch (TakeClientOption(args, &i, &out->options, error)) {
        case ClientWord::kTaken: continue;
        case ClientWord::kError: return false;
        case ClientWord::kHelp: out->action = Invocation::Action::kCommandHelp; return true;
        case ClientWord::kVersion: out->action = Invocation::Action::kVersion; return true;
        case ClientWord::kNone: break;
      }
      std::vector<std::string> names;
      for (const ArgSpec& cand : spec.args) names.push_back(Kebab(cand.term));
      std::string near = Nearest(name, names);
      if (near.empty()) {
        std::vector<std::string> client = ClientOptionNames();
        // The names lose their "--" because the typed name was already stripped of it and the
        // message adds it back.
        for (std::string& c : client) c = c.substr(2);
        near = Nearest(name, client);
      }
      *error = sub + " has no option --" + name +
               (near.empty() ? "" : "; did you mean --" + near + "?") + " (see tovrin " + sub +
               " --help)";
      return false;
    }
    if (!has_value) {
      if (a->type == ArgType::kBoolean) {
        const std::string* next = i + 1 < args.size() ? &args[i + 1] : nullptr;
        // A boolean takes the next word only if it is one of these four. Otherwise the option
        // alone means true and the word keeps its own role: in --flag notes.txt, notes.txt is a
        // direct parameter.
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
        // The next word is the value even when it begins with hyphens, so --name --help sets the
        // option to the text "--help".
        value = args[++i];
      }
    }
    Words& words = words_of(a);
    // Repeated, an option of a list, of constants or of files makes a list (--doing trim --doing md5).
    if (!words.words.empty() && !TakesSeveral(*a)) {
      *error = "--" + Kebab(a->term) + " is given twice";
      return false;
    }
    // Only a separate "-" reads standard input; --name=- gives the option a literal hyphen.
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
  // Copied and completed only here, when all words have been seen, so --lines-in and -0 work
  // wherever they stand.
  ParseContext ctx = ctx_in;
  ctx.lines_in = out->options.lines_in;
  ctx.line_end = out->options.null_separated ? '\0' : '\n';
  if (ctx.lines_in && stdin_uses == 0) {
    // --lines-in without a `-`: the lines are the direct parameter.
    if (!spec.has_direct || !positional.words.empty()) {
      *error = spec.has_direct ? "--lines-in reads the direct parameter, or the argument given as -; "
                                 "here the direct parameter is given and no - is"
                               : sub + " takes no direct parameter: give --lines-in a -, as in --option -";
      return false;
    }
    positional.words.push_back("-");
    positional.stdin_word = 0;
  }
  std::optional<Descriptor> direct;
  if (!positional.words.empty()) {
    if (!spec.has_direct) {
      *error = sub + " takes no direct parameter (see tovrin " + sub + " --help)";
      return false;
    }
    bool several = TakesSeveral(spec.direct);
    // For a command that takes one text, several words are refused instead of joined, as the
    // blanks between them were already lost to the shell.
    if (positional.words.size() > 1 && !several) {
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
  // The arguments keep the order in which their options first appeared, each with its key and all
  // its gathered words.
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
  // Only the first "-" reads standard input; a later one stays a plain word. The words must not be
  // empty unless the argument is a list type.
  for (size_t k = 0; k < words.size() && stdin_word < 0; ++k)
    if (words[k] == "-") stdin_word = ptrdiff_t(k);
  return ReadWords(spec, words, stdin_word, ctx, out, error);
}

bool ValueWordToDescriptor(const std::string& word, const ParseContext& ctx, Descriptor* out,
                           std::string* error) {
  // A spec without enumeration or file names, so the word is read as a general value. It must live
  // as long as the reader, which refers to it.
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
    switch (TakeClientOption(args, &i, &o, error)) {
      case ClientWord::kTaken: continue;
      case ClientWord::kError: return false;
      case ClientWord::kHelp: out->action = Invocation::Action::kHelp; return true;
      case ClientWord::kVersion: out->action = Invocation::Action::kVersion; return true;
      case ClientWord::kNone: break;
    }
    // A lone "-" is let through here and is then refused as an unknown command.
    if (a.size() > 1 && a[0] == '-') {
      std::string name = a.substr(0, a.find('='));
      *error = "unknown option " + a + DidYouMean(name, ClientOptionNames()) +
               " (tovrin --help lists the options)";
      return false;
    }
    break;
  }
  if (i >= args.size()) {
    *error = "no command given (tovrin --help lists the commands)";
    return false;
  }
  // The index moves past the command word here, which is why the message for an unknown command
  // quotes args[i - 1], the word as it was typed.
  const std::string sub = Kebab(args[i++]);
  bool client_command =
      std::find(ClientCommandWords().begin(), ClientCommandWords().end(), sub) !=
      ClientCommandWords().end();
  if (!client_command) {
    out->spec = FindSubcommand(sub);
    if (!out->spec) {
      std::vector<std::string> words = ClientCommandWords();
      for (const auto& c : Dictionary::Get().commands())
        if (Visible(*c)) words.push_back(Kebab(c->term));
      *error = "unknown command “" + args[i - 1] + "”" + DidYouMean(sub, words) +
               " (tovrin --help lists the commands)";
      return false;
    }
    return ParseCommandArgs(args, i, ctx, out, error);
  }
  // The client commands' own words, with the client options (which may stand anywhere)
  // taken out; `call --json` keeps its --json.
  std::vector<std::string> words;
  for (; i < args.size(); ++i) {
    // Must come before TakeClientOption, which would take --json as the output option and leave
    // call without the word it requires.
    if (sub == "call" && args[i] == "--json") {
      words.push_back(args[i]);
      continue;
    }
    // Long options after help and completion are kept as their own words, so --man and --markdown
    // reach the branches below. A client option such as --local is kept too and then refused
    // there.
    if ((sub == "help" || sub == "completion") && args[i].rfind("--", 0) == 0 &&
        args[i] != "--help" && args[i] != "--json") {
      words.push_back(args[i]);
      continue;
    }
    switch (TakeClientOption(args, &i, &o, error)) {
      case ClientWord::kTaken: continue;
      case ClientWord::kError: return false;
      case ClientWord::kHelp:
        // Leaves only the switch, so the word is added below and help --help shows the general
        // help.
        if (sub == "help") break;
        out->action = Invocation::Action::kHelp;
        return true;
      case ClientWord::kVersion: out->action = Invocation::Action::kVersion; return true;
      case ClientWord::kNone: break;
    }
    words.push_back(args[i]);
  }
  size_t rest = words.size();
  if (sub == "help") {
    if (rest == 0 || (rest == 1 && words[0] == "--help")) {
      out->action = Invocation::Action::kHelp;
    } else if (rest == 1 && words[0] == "--markdown") {
      out->action = Invocation::Action::kMarkdown;
    } else if (rest == 1 && words[0] == "--dictionary") {
      out->action = Invocation::Action::kDictionary;
    } else if ((rest == 1 || rest == 2) && words[0] == "--man") {
      // Without a second word the page is that of tovrin.
      out->page = rest == 2 ? words[1] : "tovrin";
      if (out->page != "tovrin" && out->page != "tovrind") {
        *error = "help --man takes tovrin or tovrind";
        return false;
      }
      out->action = Invocation::Action::kMan;
    } else if (rest == 1 && FindSubcommand(words[0])) {
      out->action = Invocation::Action::kCommandHelp;
      out->spec = FindSubcommand(words[0]);
    } else {
      std::string near;
      // A suggestion makes sense only for a single word; with none or several the message stands
      // alone.
      if (rest == 1) {
        std::vector<std::string> names;
        for (const auto& c : Dictionary::Get().commands())
          if (Visible(*c)) names.push_back(Kebab(c->term));
        near = DidYouMean(Kebab(words[0]), names);
      }
      *error = "help takes a command name, --markdown or --man [tovrin|tovrind]" + near;
      return false;
    }
    return true;
  }
  if (sub == "completion") {
    // The count is tested first, so words[0] is read only when it exists.
    if (rest != 1 || (words[0] != "bash" && words[0] != "zsh" && words[0] != "fish")) {
      *error = "completion takes the shell's name: tovrin completion bash (or zsh, fish)" +
               (rest == 1 ? DidYouMean(words[0], {"bash", "zsh", "fish"}) : std::string());
      return false;
    }
    out->page = words[0];
    out->action = Invocation::Action::kCompletion;
    return true;
  }
  if (sub == "call") {
    if (rest != 1 || words[0] != "--json") {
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
    // On failure st holds the reason, and the suggestion is drawn from the known property paths.
    auto spec = ParsePropertyPath(words[0], &st);
    if (!spec) {
      *error = ToUtf8(st.message) + DidYouMean(words[0], PropertyPaths());
      return false;
    }
    if (sub == "get") {
      out->event = MakeGetEvent(*spec);
    } else {
      Descriptor value;
      // The value follows the general syntax, so true is sent as a boolean and not as a text, and
      // "-" reads the value from standard input.
      if (!ValueWordToDescriptor(words[1], ctx, &value, error)) return false;
      out->event = MakeSetEvent(*spec, value);
    }
    // A property may live on the desktop (screens, the pointer, the progress window).
    AttachDisplayEnvironment(&out->event.attributes);
    out->action = Invocation::Action::kCommand;
    return true;
  }
  // quit
  if (rest != 0) {
    *error = "quit takes no arguments";
    return false;
  }
  // Quit has no dictionary entry here, so out->spec is not set and the event is filled in by hand;
  // is_quit tells the caller which case it has.
  out->event.event_class = event::kAppSuite;
  out->event.event_id = event::kQuit;
  out->is_quit = true;
  out->action = Invocation::Action::kCommand;
  return true;
}

// Lists the application's properties by name, those of its objects as object.property, then the
// elements. Names keep their case, unlike command words, which go through Kebab.
std::vector<std::string> PropertyPaths() {
  std::vector<std::string> out;
  const Dictionary& d = Dictionary::Get();
  for (const auto& p : d.properties()) out.push_back(p.name);
  for (const auto& o : d.property_objects())
    for (const auto& p : o.properties) out.push_back(std::string(o.name) + "." + p.name);
  for (const auto& e : d.elements()) out.push_back(e.name);
  return out;
}

}  // namespace tovrin::cli
