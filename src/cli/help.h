#pragma once
// Help, reference documentation and shell completion, all read from the dictionary.
#include <string>
#include <string_view>

#include "scripting/dictionary.h"

namespace tovrin::cli {

// `tovrin --help`: usage, the client's options, every command grouped, properties.
std::string OverviewHelp();
// `tovrin TERM --help`: the command's synopsis, help, direct parameter, options with
// type, required or optional, default and help, enumerators, and result.
std::string CommandHelp(const CommandSpec& spec);
// docs/commands.md (`tovrin help --markdown`); test-only commands are left out.
std::string MarkdownReference();
// The completion scripts (`tovrin completion bash|zsh|fish`). The bash one needs
// nothing but bash (no bash-completion package).
std::string BashCompletion();
std::string ZshCompletion();
std::string FishCompletion();
// The dictionary as JSON (`tovrin help --dictionary`): commands with their event codes
// and arguments, enumerations, record types, properties; what the Python module reads.
std::string DictionaryJson();
// The manual page tovrin(1), or tovrind(8) for "tovrind", in roff.
std::string ManPage(std::string_view program);

// "TEXT", "INTEGER", "FILE", … : the placeholder of an option's value.
std::string Placeholder(const ArgSpec& a);

}  // namespace tovrin::cli
