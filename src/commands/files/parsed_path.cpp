// Parsed path: the parts of a POSIX or colon-separated path text, answered at once.
#include <string>
#include <vector>

#include "commands/files/file_info_support.h"
#include "platform/file_metadata.h"
#include "scripting/dictionary.h"
#include "scripting/pack.h"

namespace tovrin {
namespace {

// Turns a path text into a record of its name, extension, stub, container, stub path and component
// list, without asking the file system. The perform method picks the splitter by the first
// character: a leading slash selects PosixParts, anything else ColonParts. Both splitters take the
// name from the last component, cut it at its last dot and set the same six keys. The rows at the
// end declare the command and the record type, whose field names have to match those keys.
std::u16string_view ExtensionOf(std::u16string_view name) {
  size_t dot = name.find_last_of(u'.');
  return dot == std::u16string_view::npos ? std::u16string_view() : name.substr(dot + 1);
}

// Complements ExtensionOf: a name without a dot is its own stub, and "a.tar.gz" gives "a.tar"
// because the last dot decides.
std::u16string_view StubOf(std::u16string_view name) {
  size_t dot = name.find_last_of(u'.');
  return dot == std::u16string_view::npos ? name : name.substr(0, dot);
}

// Expects a path that begins with a slash; the scan starts at index 1 and never looks at the first
// character.
Record PosixParts(std::u16string path) {
  // The size test keeps "/" itself from being emptied.
  if (path.size() > 1 && path.back() == u'/') path.pop_back();
  List components;
  components.push_back(Value::Text(u"/"));
  size_t i = 1;
  // Setting j to the size at the last component makes i one past the size, which ends the loop.
  // For "/" alone nothing is added, so the root entry stays the last one and becomes the name.
  while (i <= path.size()) {
    size_t j = path.find(u'/', i);
    if (j == std::u16string::npos) j = path.size();
    // Skips empty stretches between slashes, so "/home//me" gives "/", "home", "me".
    if (j > i) components.push_back(Value::Text(path.substr(i, j - i)));
    i = j + 1;
  }
  // A copy, because the components are moved into the record further down.
  std::u16string name = components.back().text();
  size_t slash = path.find_last_of(u'/');
  // A slash at index 0 is the root and is kept; cutting there would leave an empty container for
  // "/notes.txt".
  std::u16string container = slash == 0 ? u"/" : path.substr(0, slash);
  if (path == u"/") container = u"/";
  std::u16string ext(ExtensionOf(name));
  std::u16string stub_path = path;
  // Tests for the dot rather than for a non-empty extension, so "notes." loses its dot as well.
  // For "/home/me/notes.txt" the length is 18 - 3 - 1 = 14, which leaves "/home/me/notes".
  if (path != u"/" && name.find(u'.') != std::u16string::npos)
    stub_path = path.substr(0, path.size() - ext.size() - 1);
  Record r;
  r.Set(u"name", Value::Text(name));
  r.Set(u"nameExtension", Value::Text(ext));
  r.Set(u"nameStub", Value::Text(std::u16string(StubOf(name))));
  r.Set(u"containingItem", Value::Text(container));
  r.Set(u"nameStubPath", Value::Text(stub_path));
  r.Set(u"pathComponents", Value::ListOf(std::move(components)));
  return r;
}

// Unlike PosixParts, this adds no root entry and keeps empty components: "a::b" gives "a", "",
// "b". An empty path gives one empty component, so back() below has an element to read.
Record ColonParts(std::u16string path) {
  if (!path.empty() && path.back() == u':') path.pop_back();
  List components;
  size_t i = 0;
  for (;;) {
    size_t j = path.find(u':', i);
    if (j == std::u16string::npos) {
      components.push_back(Value::Text(path.substr(i)));
      break;
    }
    components.push_back(Value::Text(path.substr(i, j - i)));
    i = j + 1;
  }
  std::u16string name = components.back().text();
  size_t colon = path.find_last_of(u':');
  // Without a colon there is no container, and the field is set to an empty text rather than left
  // out.
  std::u16string container = colon == std::u16string::npos ? u"" : path.substr(0, colon);
  std::u16string ext(ExtensionOf(name));
  std::u16string stub_path = path;
  // For "Disk:notes.txt" this keeps 14 - 3 - 1 = 10 characters, "Disk:notes".
  if (name.find(u'.') != std::u16string::npos) stub_path = path.substr(0, path.size() - ext.size() - 1);
  Record r;
  r.Set(u"name", Value::Text(name));
  r.Set(u"nameExtension", Value::Text(ext));
  r.Set(u"nameStub", Value::Text(std::u16string(StubOf(name))));
  r.Set(u"containingItem", Value::Text(container));
  r.Set(u"nameStubPath", Value::Text(stub_path));
  r.Set(u"pathComponents", Value::ListOf(std::move(components)));
  return r;
}

// Splits a path text into its parts, by text alone.
class ParsedPath : public Command {
 public:
  std::optional<Descriptor> PerformDefaultImplementation() override;
};

}  // namespace

std::optional<Descriptor> ParsedPath::PerformDefaultImplementation() {
  const Value* direct = direct_parameter();
  std::u16string path = direct && direct->is_text() ? direct->text() : std::u16string();
  // The emptiness test has to come before path[0]. Only the chosen branch runs, so the path is
  // moved once.
  Record r = !path.empty() && path[0] == u'/' ? PosixParts(std::move(path)) : ColonParts(std::move(path));
  return MakeDescriptor(Value::RecordOf(KeywordRecord(r, kParsedPathRecordType)));
}

namespace {

const DictionaryRows kRows([](Dictionary& d) {
  d.AddRecordType({
      .name = kParsedPathRecordType,
      .code = FourCCOf("fPaR"),
      .fields =
          {
              {"name", FourCCOf("pnam"), ArgType::kText, "the last component"},
              {"nameExtension", FourCCOf("nmxt"), ArgType::kText,
               "the extension of the last component"},
              {"nameStub", EnumCode('c', 'p', 'c'), ArgType::kText,
               "the last component without its extension"},
              {"containingItem", FourCCOf("fCon"), ArgType::kText,
               "the containing folder's path, in the notation of the input"},
              {"nameStubPath", FourCCOf("fNSP"), ArgType::kText,
               "the whole path without the last component's extension"},
              {"pathComponents", FourCCOf("fPCs"), ArgType::kListOfText,
               "the components (a POSIX path's first is \"/\")"},
          },
      .help = "The parts of a path text, from parsed path.",
  });

  d.AddCommand({
      .class_name = "TVRParsedPath",
      .term = "parsed path",
      .event_class = event::kTovrinSuite,
      .event_id = FourCCOf("fPrs"),
      .has_direct = true,
      .direct = {.type = ArgType::kText, .optional = false,
                 .help = "a POSIX path (beginning with \"/\") or a colon-separated path"},
      .result = "a parsed path record: name, nameExtension, nameStub, containingItem, "
                "nameStubPath, pathComponents",
      .help = "Splits a path text into its parts, by text alone. One trailing separator is "
              "ignored; \"/\" alone is the root, named \"/\".",
      .make = MakeCommand<ParsedPath>,
      .family = "Files",
      .examples =
          {
              {"parsed-path /home/me/notes.txt",
               "{name:\"notes.txt\", nameExtension:\"txt\", nameStub:\"notes\", "
               "containingItem:\"/home/me\", nameStubPath:\"/home/me/notes\", "
               "pathComponents:{\"/\", \"home\", \"me\", \"notes.txt\"}}\n"},
          },
  });
});

}  // namespace
}  // namespace tovrin
