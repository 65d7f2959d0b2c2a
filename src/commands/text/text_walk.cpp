/*
 * Applies one text change through a value of any shape. WalkTexts handles unpacked values and
 * hands a descriptor to WalkDescriptor, which does the same for packed ones; both recurse into
 * lists and send files to ReadFileText. The change callback and the file error travel down
 * unaltered. Nothing returned at any depth ends the whole walk, while a cancelled request leaves
 * it by exception.
 */
#include "commands/text/text_walk.h"

#include "scripting/file_url.h"
#include "scripting/pack.h"

namespace tovrin {
namespace {

std::optional<Value> ReadFileText(Command& command, std::string_view url, const ErrorSpec& file_error,
                                  const TextChange& change, const FileShortcut* shortcut) {
  // The pointer may be null and the function it points to may be empty, so both are tested before
  // the call. A URL that gives no path skips the shortcut and is read as text below.
  if (shortcut && *shortcut) {
    if (auto path = PathFromFileUrl(url)) {
      FileShortcutResult r = (*shortcut)(*path);
      if (r.handled) return std::move(r.result);
    }
  }
  std::u16string error;
  auto text = Command::BestStringFromURL(url, &error);
  if (!text) {
    command.SetScriptErrorNumber(file_error.number);
    command.SetScriptErrorString(FormatErrorMessage(file_error, {error}));
    return std::nullopt;
  }
  return change(std::move(*text));
}

std::optional<Value> WalkDescriptor(Command& command, const Descriptor& d, const ErrorSpec& file_error,
                                    const TextChange& change, const FileShortcut* shortcut) {
  FourCC t = d.type();
  if (IsTextType(t)) return change(DescriptorTextValue(d));
  if (t == code::kAlis || t == code::kFsrf) {
    // An alias or file reference becomes a file URL first, so the recursive call can take the
    // kFurl branch; one that cannot be coerced passes through.
    if (auto furl = d.CoerceTo(code::kFurl)) return WalkDescriptor(command, *furl, file_error, change, shortcut);
    return Value::Pass(d);
  }
  if (t == code::kFurl) return ReadFileText(command, d.data(), file_error, change, shortcut);
  if (d.is_list()) {
    List out;
    out.reserve(d.items().size());
    for (const Descriptor& item : d.items()) {
      if (CancelRequestedSometimes()) throw WorkCancelled();
      auto v = WalkDescriptor(command, item, file_error, change, shortcut);
      // Items already changed are dropped here, so the caller gets the full list or nothing.
      if (!v) return std::nullopt;
      out.push_back(std::move(*v));
    }
    return Value::ListOf(std::move(out));
  }
  return Value::Pass(d);
}

}  // namespace

std::optional<Value> WalkTexts(Command& command, const Value& arrived, const ErrorSpec& file_error,
                               const TextChange& change, const FileShortcut* shortcut) {
  switch (arrived.kind()) {
    case Value::Kind::kText: return change(std::u16string(arrived.text()));
    case Value::Kind::kDescriptor:
      return WalkDescriptor(command, arrived.descriptor(), file_error, change, shortcut);
    case Value::Kind::kFile:
      return ReadFileText(command, arrived.file().url, file_error, change, shortcut);
    case Value::Kind::kList: {
      List out;
      out.reserve(arrived.list().size());
      for (const Value& item : arrived.list()) {
        if (CancelRequestedSometimes()) throw WorkCancelled();
        auto v = WalkTexts(command, item, file_error, change, shortcut);
        if (!v) return std::nullopt;
        out.push_back(std::move(*v));
      }
      return Value::ListOf(std::move(out));
    }
    default: return arrived;
  }
}

}  // namespace tovrin
