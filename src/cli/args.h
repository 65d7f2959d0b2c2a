#pragma once
// The command line of `tovrin`: the client's own options, then one subcommand per
// dictionary command (its term with hyphens for blanks), its direct parameter and its
// arguments as --options named after their terms. Everything is read from the
// dictionary; nothing here lists a command.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "scripting/descriptor.h"
#include "scripting/dictionary.h"
#include "scripting/dispatch.h"

namespace tovrin::cli {

// Exit statuses.
inline constexpr int kExitOk = 0;
inline constexpr int kExitCommandError = 1;
inline constexpr int kExitUsage = 2;
inline constexpr int kExitUnreachable = 3;

struct ClientOptions {
  bool local = false;
  bool no_launch = false;
  bool json = false;
  bool lines = false;
  bool null_separated = false;  // -0: items end with NUL instead of a newline (and --lines)
  bool lines_in = false;        // --lines-in: standard input is a list, one item per line
  int progress = -1;            // --progress 1, --no-progress 0, -1: when stderr is a terminal
  std::string socket;   // empty: SocketPath()
  int timeout_ms = -1;  // < 0: wait as long as the command takes
};

// The client's own options: one table for parsing, help, completion and suggestions.
struct ClientOptionSpec {
  const char* name;        // "--socket"
  const char* short_name;  // "-0", or nullptr
  const char* value;       // "PATH" for an option that takes a value, or nullptr
  const char* help;
};
const std::vector<ClientOptionSpec>& ClientOptionTable();

struct Invocation {
  enum class Action {
    kCommand,     // event holds the command, get, set or quit
    kCall,        // call --json
    kHelp,        // the overview
    kCommandHelp, // help of `spec`
    kMarkdown,    // help --markdown
    kCompletion,  // completion bash|zsh|fish (the shell in `page`)
    kDictionary,  // help --dictionary
    kMan,         // help --man [tovrin|tovrind] (the page in `page`)
    kVersion,
  };
  Action action = Action::kHelp;
  ClientOptions options;
  const CommandSpec* spec = nullptr;  // kCommand with a dictionary command; kCommandHelp
  bool is_quit = false;
  std::string page;  // kCompletion: the shell; kMan: the program
  Event event;
};

// Where the parser takes what it cannot see in argv.
struct ParseContext {
  std::string cwd;                                   // base of relative paths
  bool lines_in = false;                             // `-` reads a list of lines
  char line_end = '\n';                              // what ends a line of --lines-in
  std::function<bool(std::string*)> read_stdin;      // the whole standard input; false if not UTF-8
  // The whole standard input as a 'utxt' atom, false if it is not UTF-8; when unset, a
  // text argument of `-` is read_stdin's, converted.
  std::function<bool(Descriptor*)> stdin_text;
};

// The client commands that are no dictionary command (get, set, quit, call, help, …).
const std::vector<std::string>& ClientCommandWords();

// "find text" → "find-text".
std::string Kebab(std::string_view term);
// The command whose hyphenated term is `word` (test-only commands only in test builds).
const CommandSpec* FindSubcommand(std::string_view word);
// Every property path `get` and `set` know without an element index (for completion
// and suggestions).
std::vector<std::string> PropertyPaths();
// Whether the client shows the command (test-only commands appear only in test builds).
bool Visible(const CommandSpec& spec);

// Parses argv (without argv[0]). False with *error (a usage error, exit status 2).
bool ParseCommandLine(const std::vector<std::string>& args, const ParseContext& ctx,
                      Invocation* out, std::string* error);

// One word of the command line as the argument `spec` declares it: texts as written,
// files as paths, enumerators by term or code, everything else in the value syntax
// (a word that does not read as a value is a text). Several words make a list for the
// list types. False with *error when a word that looks like a value (it begins with
// {, " or «, or is file "…" or date "…") does not parse.
bool WordsToDescriptor(const ArgSpec& spec, const std::vector<std::string>& words,
                       const ParseContext& ctx, Descriptor* out, std::string* error);

// Whether a path text of a "file or path" argument is relative: not absolute, no file
// URL, no XML text, no colon-separated path (a ":" before any "/"), not empty.
bool IsRelativePath(std::string_view t);

// A value word with no declared type (the value of `tovrin set`).
bool ValueWordToDescriptor(const std::string& word, const ParseContext& ctx, Descriptor* out,
                           std::string* error);

}  // namespace tovrin::cli
