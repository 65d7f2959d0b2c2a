#pragma once
// The walk of the commands that change text: a text is changed; a list is walked item by
// item in order, keeping its nesting; a file's text is read (UTF-8, else Mac OS Roman) and
// changed, the file itself left alone; any other value comes back unchanged.
#include <functional>
#include <optional>
#include <string>

#include "scripting/command.h"
#include "scripting/value.h"

namespace tovrin {

// Changes one text. Nothing ends the whole walk; the function has set the command's error
// where there is one.
using TextChange = std::function<std::optional<Value>(std::u16string&& text)>;

// A command may answer for a file from its path without the walk reading it as text (a
// digest of its bytes, say). handled false: read the file as usual. handled true with no
// result: the walk ends, the command's error set.
struct FileShortcutResult {
  bool handled = false;
  std::optional<Value> result;
};
using FileShortcut = std::function<FileShortcutResult(const std::string& path)>;

// Walks a value as it arrived (a pass-through descriptor, or a value already unpacked).
// A file that cannot be read sets `file_error` (a template of one part, the reading
// error's description) on the command and gives nothing; so does the first item of a list that gives nothing.
// Other values come back as they arrived (a descriptor stays the same descriptor).
// Throws WorkCancelled between items when the requester has gone away (queued work only).
std::optional<Value> WalkTexts(Command& command, const Value& arrived, const ErrorSpec& file_error,
                               const TextChange& change, const FileShortcut* shortcut = nullptr);

}  // namespace tovrin
