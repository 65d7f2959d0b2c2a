#pragma once
// The scripting dictionary: one declarative table of every command, application
// command, enumeration, record type and application property. Dispatch, argument
// conversion, the client's options and --help, completion and docs/commands.md all read
// these rows.
//
// Each area contributes its rows from one file with a static DictionaryRows object:
//
//   static const DictionaryRows kRows([](Dictionary& d) {
//     d.AddCommand({.class_name = "TVRFindIt", .term = "find text", ...,
//                   .make = MakeCommand<FindIt>});
//   });
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "scripting/command.h"
#include "scripting/error_spec.h"
#include "scripting/fourcc.h"
#include "scripting/status.h"
#include "scripting/value.h"

namespace tovrin {

// Declared argument types and the form in which each reaches the command.
enum class ArgType : uint8_t {
  kText,            // text (numbers are coerced to text)
  kInteger,         // an integer number
  kReal,            // a real number
  kNumber,          // an integer or a real, as given
  kBoolean,         // a boolean
  kEnumeration,     // an integer holding the four-character code of the enumerator
  kFile,            // a file reference
  kListOfFiles,     // a list of file references
  kRecord,          // the raw 'reco' descriptor, as a pass-through value
  kRecordType,      // a record keyed by the record type's field keys
  kScript,          // the raw 'scpt' descriptor, as a pass-through value
  kListOfAnything,  // a list of pass-through descriptors
  kAnything,        // the raw descriptor, as a pass-through value
  kDate,            // a date
  kListOfText,      // a list of texts (shell convenience; each item coerced to text)
  kRectangle,       // a 'qdrt' descriptor (qd_geometry.h), or a list {left, top, right, bottom}
  kPoint,           // a 'QDpt' descriptor, or a list {horizontal, vertical}
};

const char* ArgTypeName(ArgType t);

struct ArgSpec {
  const char* key = "";   // argument key, lower camel case ("stringToSearch")
  const char* term = "";  // the term a script writes ("in"); the client's option name
  FourCC code = 0;        // keyword of the event parameter
  ArgType type = ArgType::kAnything;
  bool optional = true;
  const char* enumeration = nullptr;  // for kEnumeration: the EnumerationSpec's name
  const char* record_type = nullptr;  // for kRecordType: the RecordTypeSpec's name
  const char* help = "";
  const char* default_text = nullptr;  // shown in --help when absent means something
  // A value of another declared type that may name file locations ("file or path"): the
  // client makes the relative paths in it absolute, as it does for kFile.
  bool names_files = false;
  // The client reads the word as the name of a file holding a script ("-": standard
  // input) and passes its text as the one item of a list.
  bool script_file = false;
};

// One worked example of a command: the words after `tovrin` as a POSIX shell reads them,
// and what the client prints for them. A test runs every example in a fresh folder
// holding the files examples may name (notes.txt, notes-copy.txt, todo.txt, photos/
// with beach.jpg, city.jpg and map.png, feed.xml, titles.xsl, prefs.plist, answer.lua:
// tests/e2e/examples_test.cpp makes them) and shows that folder as /home/me.
struct ExampleSpec {
  const char* line = "";          // "find-text 'b+' --in abbbc"
  const char* output = nullptr;   // the exact standard output; nullptr: varies, not compared
  const char* note = "";          // what the example shows, when the line does not say it
};

struct CommandSpec {
  const char* class_name = "";  // "TVRFindIt", or an application command's handler name
  const char* term = "";        // "find text"
  FourCC event_class = 0;
  FourCC event_id = 0;
  bool has_direct = false;
  ArgSpec direct;               // key and code ignored; '----'
  std::vector<ArgSpec> args;
  const char* result = "";      // description of the result for help and docs
  const char* help = "";        // one paragraph, shown by `tovrin TERM --help`
  std::function<std::shared_ptr<Command>()> make;
  bool needs_display = false;   // the client passes DISPLAY/XAUTHORITY
  bool test_only = false;       // present only in test builds
  // The group the overview help lists it under ("Text", "Lists and records", "Files",
  // "XML", "Logging", "Desktop", "Application", …); empty: "Other commands".
  const char* family = "";
  std::vector<ExampleSpec> examples;  // shown in --help and docs/commands.md
  // Every error the command itself gives, an entry for each wording (the wordings of one
  // number side by side); the frame's (FrameErrors()) come on top. In the tests a reply with an error number the row does not list is
  // fatal, so the list cannot go stale.
  std::vector<ErrorSpec> errors;
  // The command also passes on, under their own numbers, the errors of the script or
  // the desktop helper it runs: those numbers are not checked against the list.
  bool passes_on_errors = false;
};

template <typename T>
std::shared_ptr<Command> MakeCommand() {
  return std::make_shared<T>();
}

struct EnumeratorSpec {
  const char* term = "";
  FourCC code = 0;
  const char* help = "";
};

struct EnumerationSpec {
  const char* name = "";
  std::vector<EnumeratorSpec> enumerators;
};

struct RecordFieldSpec {
  const char* key = "";  // "name"
  FourCC code = 0;       // 'pnam'
  ArgType type = ArgType::kAnything;
  const char* help = "";
};

struct RecordTypeSpec {
  const char* name = "";
  FourCC code = 0;
  std::vector<RecordFieldSpec> fields;
  const char* help = "";
};

// Property access runs on the main thread. element is the 0-based element index, or -1
// for a property of the application or of a property object.
using PropertyGetter = std::function<std::optional<Value>(Host&, int element)>;
using PropertySetter = std::function<Status(Host&, int element, const Value& v)>;

struct PropertySpec {
  const char* name = "";  // "quitWhenIdle"
  FourCC code = 0;
  ArgType type = ArgType::kAnything;  // what a set converts the new value into
  PropertyGetter get;
  PropertySetter set;  // empty: read-only
  const char* help = "";
};

// A property whose value is an object with properties of its own (progWin, modKeys).
struct PropertyObjectSpec {
  const char* name = "";
  FourCC code = 0;
  std::vector<PropertySpec> properties;
  const char* help = "";
};

// Elements of the application (tovrinVolumes, tovrinScreens), by index or by name.
struct ElementSpec {
  const char* name = "";  // plural, as requested: "tovrinVolumes"
  FourCC code = 0;        // class code of one element
  std::function<int(Host&)> count;
  std::function<std::u16string(Host&, int element)> name_of;
  std::vector<PropertySpec> properties;
  const char* help = "";
};

class Dictionary {
 public:
  static Dictionary& Get();

  void AddCommand(CommandSpec spec);
  void AddEnumeration(EnumerationSpec spec);
  void AddRecordType(RecordTypeSpec spec);
  void AddProperty(PropertySpec spec);  // of the application
  void AddPropertyObject(PropertyObjectSpec spec);
  void AddElement(ElementSpec spec);

  const CommandSpec* FindByClass(std::string_view class_name) const;
  const CommandSpec* FindByTerm(std::string_view term) const;
  const CommandSpec* FindByEvent(FourCC event_class, FourCC event_id) const;
  const EnumerationSpec* FindEnumeration(std::string_view name) const;
  const RecordTypeSpec* FindRecordType(std::string_view name) const;
  const PropertySpec* FindProperty(std::string_view name) const;
  const PropertySpec* FindPropertyByCode(FourCC code) const;
  const PropertyObjectSpec* FindPropertyObject(std::string_view name) const;
  const PropertyObjectSpec* FindPropertyObjectByCode(FourCC code) const;
  const ElementSpec* FindElement(std::string_view name) const;
  const ElementSpec* FindElementByCode(FourCC code) const;

  const std::vector<std::unique_ptr<CommandSpec>>& commands() const { return commands_; }
  const std::vector<EnumerationSpec>& enumerations() const { return enumerations_; }
  const std::vector<RecordTypeSpec>& record_types() const { return record_types_; }
  const std::vector<PropertySpec>& properties() const { return properties_; }
  const std::vector<PropertyObjectSpec>& property_objects() const { return property_objects_; }
  const std::vector<ElementSpec>& elements() const { return elements_; }

  // Whether this program is linked for the tests: the programs of test-bin/ and the test
  // binaries are (tests/support/test_program.cpp marks them), an installed program never
  // is, whatever the build. Only then are the test-only commands served and listed, the
  // daemon's test seams read from the environment, and an undeclared argument read fatal.
  static bool TestBuild();
  static void MarkTestBuild();

 private:
  // Pointers to specs stay valid as rows are added (commands keep their spec).
  std::vector<std::unique_ptr<CommandSpec>> commands_;
  std::vector<EnumerationSpec> enumerations_;
  std::vector<RecordTypeSpec> record_types_;
  std::vector<PropertySpec> properties_;
  std::vector<PropertyObjectSpec> property_objects_;
  std::vector<ElementSpec> elements_;
};

// A property getter or an element count that cannot answer (a screen read with no
// display: 5100) reports why here; the read then answers that error instead of a value.
// The first report of a request wins. Main thread only.
void FailPropertyRead(Status s);
// The report of the read now being answered, cleared (the dispatcher's side).
Status TakePropertyReadError();

// Registers rows at static-initialisation time (the areas are object libraries, so every
// registrar is linked).
class DictionaryRows {
 public:
  explicit DictionaryRows(const std::function<void(Dictionary&)>& add) { add(Dictionary::Get()); }
};

// Converts a delivered argument into the form its declared type gives. Errors:
// −1700 "Can't make … into type …".
std::optional<Value> ConvertArgument(const Descriptor& d, const ArgSpec& spec, Status* error);
// The same, taking the descriptor over: raw descriptors reach the command without a copy.
std::optional<Value> ConvertArgument(Descriptor&& d, const ArgSpec& spec, Status* error);

// A record's fields named by a record type: entries under a field's keyword («pnam»)
// move to the field's key ("name"); every other entry stays as it is.
Record MapRecordFields(const Record& r, const RecordTypeSpec& type);

// Standard scripting-layer errors.
Status CantMakeError(const Descriptor& d, const char* type_name);  // −1700
Status MissingParameterError(const ArgSpec& spec);                 // −1715
Status UnknownEventError(FourCC event_class, FourCC event_id);     // −1708

}  // namespace tovrin
