#pragma once
// An error a command can give, as its dictionary row lists it: the number, the exact
// English message and when it happens. The code raises it by naming the entry, so a
// message is written once and --help, the docs and the reply all read the same text.
//
// A message is a template. A variable part is a named placeholder, `{file}`, filled in
// order of appearance by the parts given to Error(); a literal brace is written twice,
// `{{` or `}}`. A message that is wholly variable (a library's own description) is one
// placeholder, `{reason}`.
//
//   constexpr ErrorSpec kErrNotAList{1121, "Direct parameter is not a list.",
//                                    "the direct parameter is not a list"};
//   ...
//   return Fail(kErrNotAList);                 // or: return Error(kErrNotAList);
#include <concepts>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "scripting/status.h"
#include "scripting/text.h"

namespace tovrin {

struct ErrorSpec {
  int number = 0;
  const char* message = "";  // the template: "Can't get item {index} of the list."
  const char* when = "";     // for --help: "an index is beyond the list"
};

// One variable part of a message: text (UTF-16 or UTF-8) or an integer.
class ErrorPart {
 public:
  ErrorPart(const std::u16string& t) : text_(t) {}
  ErrorPart(std::u16string_view t) : text_(t) {}
  ErrorPart(const char16_t* t) : text_(t) {}
  ErrorPart(const std::string& utf8) : text_(FromUtf8(utf8)) {}
  ErrorPart(std::string_view utf8) : text_(FromUtf8(utf8)) {}
  ErrorPart(const char* utf8) : text_(FromUtf8(utf8)) {}
  template <std::integral I>
    requires(!std::same_as<I, bool> && !std::same_as<I, char>)
  ErrorPart(I n) : text_(FromUtf8(std::to_string(n))) {}

  const std::u16string& text() const { return text_; }

 private:
  std::u16string text_;
};

// The message of e with its placeholders filled by parts, in order. In the tests a
// count of parts that differs from the template's placeholders is fatal.
std::u16string FormatErrorMessage(const ErrorSpec& e, std::initializer_list<ErrorPart> parts);

template <typename... Parts>
Status Error(const ErrorSpec& e, const Parts&... parts) {
  return Status::Error(e.number, FormatErrorMessage(e, {ErrorPart(parts)...}));
}

// The placeholders of a template, in order; false with *fault set when the template is
// not well formed (a lone brace, an empty or malformed name, a name used twice).
bool ErrorTemplatePlaceholders(std::string_view message, std::vector<std::string>* names,
                               std::string* fault);

// Whether a message could have come from a template: its literal text in order, each
// placeholder standing for any text (also none).
bool MessageFitsTemplate(std::u16string_view message, std::string_view message_template);

// The template as help shows it: placeholders as <name>, doubled braces as one.
std::string ErrorTemplateForHelp(std::string_view message);

// ---- errors of the scripting layer, written here once and referenced by the rows and
// the code that raise them
namespace errors {
inline constexpr ErrorSpec kCantMake{-1700, "Can’t make {value} into type {type}.",
                                     "a value cannot be made into the type asked for"};
inline constexpr ErrorSpec kNoSuchArgument{-1701, "{command} has no argument “{key}”.",
                                           "the request names an argument the command does not take"};
inline constexpr ErrorSpec kUnknownEvent{-1708, "Tovrin doesn’t understand the «event {event}» message.",
                                         "no command answers the event"};
inline constexpr ErrorSpec kMissingParameter{-1715, "The required parameter {name} is missing.",
                                             "a required parameter is not given"};
inline constexpr ErrorSpec kInternal{-2700, "Internal error: {what}",
                                     "the command could not run to its end (memory exhausted, no "
                                     "worker thread could be started)"};
inline constexpr ErrorSpec kCancelled{-128, "User canceled.",
                                      "the request was cancelled (the client went away or was interrupted)"};
// A desktop command finds no display (the desktop helper cannot start or does not answer).
inline constexpr ErrorSpec kNoDisplay{5100, "No display is available: {reason}.",
                                      "no display can be reached, or the desktop helper does not "
                                      "start or answer"};
// The file of a text-or-file argument cannot be read.
inline constexpr ErrorSpec kCouldNotRead{1012, "{reason}", "a file given for its text cannot be read"};
}  // namespace errors

// The errors the frame gives for any command, whatever its row lists: bad or missing
// arguments, an unknown argument, an internal failure, a cancelled request.
const std::vector<ErrorSpec>& FrameErrors();

}  // namespace tovrin
