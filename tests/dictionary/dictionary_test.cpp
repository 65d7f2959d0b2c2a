// The whole dictionary, every area linked: the rows agree with each other, so that
// dispatch, the client, --help and the docs can read them without second-guessing.
#include "scripting/dictionary.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "scripting/fourcc.h"

namespace tovrin::testing {
namespace {

// Reads the program's one Dictionary and checks its rows against each other, without sending an
// event or running a command. Each test walks one group of rows and feeds names and codes into
// Unique objects, whose scope decides what may not repeat: one made outside a loop covers the
// whole dictionary, one made inside covers a single command, enumeration, record type or object.
// CheckArgument follows the names that arguments hold to the rows that declare them. Mostly EXPECT
// is used, so one run reports every clash it finds.
std::string Code(FourCC c) { return "'" + FourCCToUtf8(c) + "'"; }

// Every name in a set once: `what` names the set in a failure.
class Unique {
 public:
  explicit Unique(std::string what) : what_(std::move(what)) {}
  void Add(const std::string& name, const std::string& where) {
    // On a repeat, emplace leaves the first entry in place and returns it, so the message can name
    // both users. The first holder stays the one that later repeats are reported against.
    auto [it, fresh] = seen_.emplace(name, where);
    EXPECT_TRUE(fresh) << what_ << " " << name << " is used by " << it->second << " and by " << where;
  }

 private:
  std::string what_;
  std::map<std::string, std::string> seen_;
};

// An enumeration or record type an argument names exists; one that has the type names it.
// (An argument of another type may name an enumeration too: a list of its enumerators.)
void CheckArgument(const Dictionary& d, const ArgSpec& a, const std::string& where) {
  if (a.type == ArgType::kEnumeration)
    EXPECT_NE(a.enumeration, nullptr) << where << " is an enumeration without its name";
  // Asked whatever the argument's type is, so a misspelled name on a list argument is caught as
  // well.
  if (a.enumeration)
    EXPECT_NE(d.FindEnumeration(a.enumeration), nullptr)
        << where << " names the enumeration " << a.enumeration << ", which no row declares";
  if (a.type == ArgType::kRecordType)
    EXPECT_NE(a.record_type, nullptr) << where << " is a record type without its name";
  // The same for record types: a name that is given must lead to a row, even when the type does
  // not require one.
  if (a.record_type)
    EXPECT_NE(d.FindRecordType(a.record_type), nullptr)
        << where << " names the record type " << a.record_type << ", which no row declares";
}

TEST(Dictionary, CommandsAreUniqueAndTheirArgumentsToo) {
  const Dictionary& d = Dictionary::Get();
  // Fatal, because with no commands the loop below would pass without checking anything.
  ASSERT_FALSE(d.commands().empty());
  Unique classes("class name"), terms("term"), events("event");
  for (const auto& c : d.commands()) {
    const std::string name = c->class_name;
    classes.Add(name, name);
    terms.Add(c->term, name);
    // Class and id are joined into one key, so commands may share an event class as long as their
    // ids differ.
    events.Add(Code(c->event_class) + Code(c->event_id), name);
    EXPECT_FALSE(std::string(c->term).empty()) << name << " has no term";
    EXPECT_TRUE(c->make) << name << " makes no command object";
    // New for each command: two commands may both have an argument with the same key.
    Unique keys("argument key of " + name), codes("argument code of " + name),
        arg_terms("argument term of " + name);
    // Checked apart from the others because it is not in args; its key and code are not compared
    // with theirs.
    if (c->has_direct) CheckArgument(d, c->direct, name + "'s direct parameter");
    for (const ArgSpec& a : c->args) {
      const std::string where = name + " argument " + a.key;
      EXPECT_FALSE(std::string(a.key).empty()) << name << " has an argument without a key";
      keys.Add(a.key, where);
      codes.Add(Code(a.code), where);
      arg_terms.Add(a.term, where);
      // An argument with this code would land in the slot of the direct parameter, and the two
      // could not be told apart in an event.
      EXPECT_NE(a.code, FourCCOf("----")) << where << " takes the direct parameter's keyword";
      CheckArgument(d, a, where);
    }
  }
}

TEST(Dictionary, EnumerationsAndRecordTypesAreWellFormed) {
  const Dictionary& d = Dictionary::Get();
  Unique enumerations("enumeration");
  for (const EnumerationSpec& e : d.enumerations()) {
    enumerations.Add(e.name, e.name);
    EXPECT_FALSE(e.enumerators.empty()) << e.name << " has no enumerators";
    // Unique within one enumeration only; another may use the same term or code again.
    Unique terms("enumerator term of " + std::string(e.name)), codes("enumerator code of " + std::string(e.name));
    for (const EnumeratorSpec& x : e.enumerators) {
      terms.Add(x.term, x.term);
      codes.Add(Code(x.code), x.term);
    }
  }
  Unique records("record type");
  for (const RecordTypeSpec& r : d.record_types()) {
    records.Add(r.name, r.name);
    // Field keys and codes are compared within their own record type.
    Unique keys("field key of " + std::string(r.name)), codes("field code of " + std::string(r.name));
    for (const RecordFieldSpec& f : r.fields) {
      keys.Add(f.key, f.key);
      codes.Add(Code(f.code), f.key);
    }
  }
}

TEST(Dictionary, PropertiesAndElementsAreUnique) {
  const Dictionary& d = Dictionary::Get();
  // Shared by the two loops that follow, so a plain property and a property object cannot have the
  // same name or code either.
  Unique names("property name"), codes("property code");
  for (const PropertySpec& p : d.properties()) {
    names.Add(p.name, p.name);
    codes.Add(Code(p.code), p.name);
    EXPECT_TRUE(p.get) << p.name << " cannot be read";
  }
  for (const PropertyObjectSpec& o : d.property_objects()) {
    names.Add(o.name, o.name);
    codes.Add(Code(o.code), o.name);
    // The properties inside an object are compared with each other, not with the top-level ones.
    Unique inner("property of " + std::string(o.name)), inner_codes("property code of " + std::string(o.name));
    for (const PropertySpec& p : o.properties) {
      inner.Add(p.name, p.name);
      inner_codes.Add(Code(p.code), p.name);
      EXPECT_TRUE(p.get) << o.name << "." << p.name << " cannot be read";
    }
  }
  // Elements have sets of their own, so an element may share a name or code with a property.
  Unique elements("element"), element_codes("element class");
  for (const ElementSpec& e : d.elements()) {
    elements.Add(e.name, e.name);
    element_codes.Add(Code(e.code), e.name);
    EXPECT_TRUE(e.count) << e.name << " cannot be counted";
    Unique inner("property of " + std::string(e.name));
    for (const PropertySpec& p : e.properties) inner.Add(p.name, p.name);
  }
}

// An entry's message is a well-formed template and says when it happens. `where` names
// the entry in a failure.
void CheckErrorEntry(const ErrorSpec& e, const std::string& where) {
  EXPECT_NE(e.number, 0) << where << " has the number 0, which is success";
  EXPECT_FALSE(std::string(e.message).empty()) << where << " has no message";
  EXPECT_FALSE(std::string(e.when).empty()) << where << " does not say when it happens";
  std::vector<std::string> names;
  std::string fault;
  EXPECT_TRUE(ErrorTemplatePlaceholders(e.message, &names, &fault))
      << where << " \"" << e.message << "\": " << fault;
}

// Each row lists an error once, every entry well formed. A number given with several
// wordings has one entry for each, side by side (help shows them under one number); a row
// that lists one of the frame's numbers lists the frame's own entry, not a second wording.
TEST(Dictionary, EveryRowsErrorsAreWellFormed) {
  std::map<int, const ErrorSpec*> frame;
  for (const ErrorSpec& e : FrameErrors()) {
    CheckErrorEntry(e, "frame error " + std::to_string(e.number));
    EXPECT_TRUE(frame.emplace(e.number, &e).second) << "frame error " << e.number << " is listed twice";
  }
  for (const auto& c : Dictionary::Get().commands()) {
    const std::string name = c->class_name;
    Unique entries("error of " + name), runs("run of error entries of " + name);
    for (size_t i = 0; i < c->errors.size(); ++i) {
      const ErrorSpec& e = c->errors[i];
      const std::string where = name + " error " + std::to_string(e.number);
      entries.Add(std::to_string(e.number) + " " + e.message, where);
      if (i == 0 || c->errors[i - 1].number != e.number) runs.Add(std::to_string(e.number), where);
      CheckErrorEntry(e, where);
      if (auto f = frame.find(e.number); f != frame.end())
        EXPECT_STREQ(e.message, f->second->message) << where << " rewords the frame's error";
    }
  }
}

// The template rules themselves: placeholders in order, doubled braces literal, every
// malformed brace refused with a reason.
TEST(Dictionary, ErrorTemplates) {
  struct Case {
    const char* message;
    std::vector<std::string> names;  // empty with bad: refused
    bool bad;
    const char* help;
  } cases[] = {
      {"Direct parameter is not a list.", {}, false, "Direct parameter is not a list."},
      {"Can’t make {value} into type {type}.", {"value", "type"}, false, "Can’t make <value> into type <type>."},
      {"format is {{predString, listOfArgs}}.", {}, false, "format is {predString, listOfArgs}."},
      {"{reason}", {"reason"}, false, "<reason>"},
      {"format is {predString, listOfArgs}.", {}, true, ""},
      {"a lone } brace", {}, true, ""},
      {"unclosed {name", {}, true, ""},
      {"empty {} name", {}, true, ""},
      {"{a} and {a} again", {}, true, ""},
  };
  for (const Case& k : cases) {
    std::vector<std::string> names;
    std::string fault;
    bool ok = ErrorTemplatePlaceholders(k.message, &names, &fault);
    EXPECT_EQ(ok, !k.bad) << k.message << ": " << fault;
    if (k.bad) {
      EXPECT_FALSE(fault.empty()) << k.message;
      continue;
    }
    EXPECT_EQ(names, k.names) << k.message;
    EXPECT_EQ(ErrorTemplateForHelp(k.message), k.help) << k.message;
  }
  constexpr ErrorSpec kTwo{1, "Can’t get item {index} of {count} items; {{sic}}.", "test"};
  EXPECT_EQ(Error(kTwo, 7, std::string("three")).message, u"Can’t get item 7 of three items; {sic}.");
  EXPECT_EQ(Error(kTwo, u"é", "x").number, 1);
}

}  // namespace
}  // namespace tovrin::testing
