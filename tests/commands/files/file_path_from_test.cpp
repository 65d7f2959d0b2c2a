/*
 * Checks two path commands through the harness with tables of inputs and answers. TVRFilePathFrom
 * takes a file or a list of files and exactly one operation; Paths flattens its answer to strings
 * and notes whether it came as a single value or as a list. TVRParsedPath takes a path as text and
 * answers a record, which Part reads by keyword code and Texts by list. Nearly all of the paths
 * are made up, and what is expected follows from their text.
 */
#include <gtest/gtest.h>

#include "scripting/pack.h"
#include "support/harness.h"

namespace tovrin::testing {
namespace {

// A result as a list of paths (file references) or texts, with the shape noted.
std::vector<std::string> Paths(const Value& v, bool* single) {
  std::vector<std::string> out;
  *single = !v.is_list();
  // A single value is wrapped so that both shapes run through one loop; the flag set above keeps
  // the difference.
  List items = v.is_list() ? v.list() : List{v};
  // The "file " in front keeps a file reference apart from a text with the same path, so a row
  // fails if the command answers in the wrong form. Anything else becomes "?".
  for (const Value& item : items)
    out.push_back(item.is_file() ? "file " + item.path().value_or("?") : item.is_text() ? item.text_utf8() : "?");
  return out;
}

TEST(FilePathFrom, Operations) {
  Harness h;
  // addingOn reads its text as a colon path: in "a/b:c" the colon separates and the slash belongs
  // to a name, where it is stored as a colon, which gives a:b/c. insertingString does the same
  // with "/1". subpathFrom works on the standardized path: /a/./b/../c/d becomes /a/c/d, and
  // taking off "/a/" leaves c/d, while a prefix given without its last slash leaves that slash in
  // the answer. A prefix that doesn't fit leaves the path whole.
  struct Case {
    const char* name;
    Descriptor direct;
    Args args;
    std::vector<std::string> want;
    bool single;
  } cases[] = {
      {"adding on colon path", FileArg("/Users/x/"), {{"addingOn", Text("sub:file.txt")}},
       {"file /Users/x/sub/file.txt"}, true},
      {"adding on slash in a name", FileArg("/Users/x"), {{"addingOn", Text("a/b:c")}}, {"file /Users/x/a:b/c"}, true},
      {"adding on keeps colon-slash pairs", FileArg("/x"), {{"addingOn", Text("a:/b")}}, {"file /x/a:/b"}, true},
      {"adding POSIX", FileArg("/x"), {{"addingPosix", Text("a/b.txt")}}, {"file /x/a/b.txt"}, true},
      {"adding POSIX list on one file", FileArg("/x"),
       {{"addingPosix", ListOf({Text("a"), Text("b"), Text("c")})}}, {"file /x/a", "file /x/b", "file /x/c"}, false},
      {"adding extension pairs with items", ListOf({FileArg("/x/a"), FileArg("/x/b")}),
       {{"addingExtension", ListOf({Text("txt"), Text("md")})}}, {"file /x/a.txt", "file /x/b.md"}, false},
      {"adding extension text to every item", ListOf({FileArg("/x/a"), FileArg("/x/b")}),
       {{"addingExtension", Text("gz")}}, {"file /x/a.gz", "file /x/b.gz"}, false},
      {"replacing extension", FileArg("/x/a.txt"), {{"replacingExtension", Text("md")}}, {"file /x/a.md"}, true},
      {"replacing a missing extension", FileArg("/x/a"), {{"replacingExtension", Text("md")}}, {"file /x/a.md"}, true},
      {"inserting", FileArg("/x/report.txt"), {{"insertingString", Text("-draft")}}, {"file /x/report-draft.txt"}, true},
      {"inserting without extension", FileArg("/x/README"), {{"insertingString", Text("-draft")}},
       {"file /x/README-draft"}, true},
      {"inserting a slash", FileArg("/x/r.txt"), {{"insertingString", Text("/1")}}, {"file /x/r:1.txt"}, true},
      {"deleting last 2", FileArg("/a/b/c"), {{"deletingLast", Int(2)}}, {"file /a"}, true},
      {"deleting last 3", FileArg("/a/b/c"), {{"deletingLast", Int(3)}}, {"file /"}, true},
      {"deleting last negative", FileArg("/a/b/c"), {{"deletingLast", Int(-2)}}, {"file /a/b/c"}, true},
      {"deleting extension", FileArg("/x/a.tar.gz"), {{"deletingExtension", Bool(true)}}, {"file /x/a.tar"}, true},
      {"subpath", FileArg("/Users/x/Documents/a.txt"), {{"subpathFrom", Text("/Users/x")}}, {"/Documents/a.txt"}, true},
      {"subpath absent", FileArg("/Users/x/a.txt"), {{"subpathFrom", Text("/nope")}}, {"/Users/x/a.txt"}, true},
      {"subpath on a standardized path", FileArg("/a/./b/../c/d"), {{"subpathFrom", Text("/a/")}}, {"c/d"}, true},
      {"subpath with returnPosix stays text", FileArg("/a/b"),
       {{"subpathFrom", Text("/a")}, {"returnPosix", Bool(true)}}, {"/b"}, true},
      {"returnPosix", FileArg("/x/./y/"), {{"addingPosix", Text("../z")}, {"returnPosix", Bool(true)}}, {"/x/z"}, true},
      {"one-item list answers a list", ListOf({FileArg("/x/a")}), {{"deletingExtension", Bool(true)}},
       {"file /x/a"}, false},
  };
  for (auto& c : cases) {
    Reply r = h.Run("TVRFilePathFrom", c.direct, c.args);
    bool single = false;
    EXPECT_EQ(Paths(ResultOf(r), &single), c.want) << c.name << ": " << Describe(r);
    // Checked apart from the contents, because a list of one file must answer a list of one and
    // not a bare value.
    EXPECT_EQ(single, c.single) << c.name;
  }
}

TEST(FilePathFrom, Errors) {
  Harness h;
  // An operation given as 0 or false counts as not given, so these rows end in 1153. Lists of
  // texts must match the files in length once there are several files; a single file may take many
  // texts, as the table above shows. /a/b/c has three components below the root, so deleting three
  // still answers "/" and deleting four is an error.
  struct Case {
    const char* name;
    // Empty stands for a call with no direct parameter at all, which gets the same error as one of
    // the wrong type.
    std::optional<Descriptor> direct;
    Args args;
    int number;
    std::string message;
  } cases[] = {
      {"not a file", Int(3), {{"deletingExtension", Bool(true)}}, 1151,
       "Direct parameter is neither a file nor a list of files."},
      {"no direct", std::nullopt, {{"deletingExtension", Bool(true)}}, 1151,
       "Direct parameter is neither a file nor a list of files."},
      {"two operations", FileArg("/a"), {{"addingPosix", Text("b")}, {"deletingExtension", Bool(true)}}, 1152,
       "You can't perform more than one operation at a time with this command."},
      {"none", FileArg("/a"), {}, 1153, "You haven't specified any useful parameter."},
      {"deleting last 0", FileArg("/a"), {{"deletingLast", Int(0)}}, 1153,
       "You haven't specified any useful parameter."},
      {"deleting extension false", FileArg("/a"), {{"deletingExtension", Bool(false)}}, 1153,
       "You haven't specified any useful parameter."},
      {"adding on mismatch", ListOf({FileArg("/a"), FileArg("/b")}), {{"addingOn", ListOf({Text("x")})}}, 1154,
       "Mismatch between direct parameter and 'adding on'; lists must be the same length."},
      {"adding POSIX mismatch", ListOf({FileArg("/a"), FileArg("/b")}),
       {{"addingPosix", ListOf({Text("x"), Text("y"), Text("z")})}}, 1155,
       "Mismatch between direct parameter and 'adding POSIX'; lists must be the same length."},
      {"adding extension mismatch", ListOf({FileArg("/a"), FileArg("/b")}), {{"addingExtension", ListOf({})}}, 1156,
       "Mismatch between direct parameter and 'adding extension'; lists must be the same length."},
      {"deleting too much", FileArg("/a/b/c"), {{"deletingLast", Int(4)}}, 1157, "You can't delete 4 components."},
      {"a list item that is no file", ListOf({FileArg("/a"), Int(2)}), {{"deletingExtension", Bool(true)}}, 1151,
       "Direct parameter is neither a file nor a list of files."},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_TOVRIN_ERROR(h.Run("TVRFilePathFrom", c.direct, c.args), c.number, c.message);
  }
  // An empty list answers an empty list before the operations are counted.
  Value empty = ResultOf(h.Run("TVRFilePathFrom", ListOf({})));
  ASSERT_TRUE(empty.is_list());
  EXPECT_TRUE(empty.list().empty());
  // A list item of the adding texts that is no text is the scripting layer's type error.
  EXPECT_EQ(h.Run("TVRFilePathFrom", FileArg("/a"), {{"addingPosix", ListOf({Text("x"), RecordOf({})})}}).error_number,
            -1700);
}

// The value must already be known to be a record. A keyword that isn't in it gives the text
// "<absent>", so the comparison fails with a readable message.
Value Part(const Value& record, const char* code4) {
  FourCC c = 0;
  EXPECT_TRUE(FourCCFromUtf8(code4, &c));
  const Value* v = record.record().Find(RecordKey(KeywordLabel(c)));
  return v ? *v : Value::TextUtf8("<absent>");
}

std::vector<std::string> Texts(const Value& v) {
  std::vector<std::string> out;
  for (const Value& item : v.list()) out.push_back(item.text_utf8());
  return out;
}

TEST(ParsedPath, PosixAndColonForms) {
  Harness h;
  // A leading slash makes a POSIX path; the rows without one are split at colons. One trailing
  // separator is ignored in both forms. The extension comes from the last component alone, so the
  // dot in my.folder doesn't count. "/" is its own name and container, a lone Disk has an empty
  // container, and the empty path still has one component, which is empty.
  struct Case {
    const char* in;
    const char *name, *ext, *stub, *container, *stub_path;
    std::vector<std::string> components;
  } cases[] = {
      {"/a/b/c.txt/", "c.txt", "txt", "c", "/a/b", "/a/b/c", {"/", "a", "b", "c.txt"}},
      {"/a", "a", "", "a", "/", "/a", {"/", "a"}},
      {"/", "/", "", "/", "/", "/", {"/"}},
      {"/x/archive.tar.gz", "archive.tar.gz", "gz", "archive.tar", "/x", "/x/archive.tar", {"/", "x", "archive.tar.gz"}},
      {"Disk:my.folder:file", "file", "", "file", "Disk:my.folder", "Disk:my.folder:file", {"Disk", "my.folder", "file"}},
      {"Disk:f.txt:", "f.txt", "txt", "f", "Disk", "Disk:f", {"Disk", "f.txt"}},
      {"Disk", "Disk", "", "Disk", "", "Disk", {"Disk"}},
      {"", "", "", "", "", "", {""}},
  };
  for (auto& c : cases) {
    Reply reply = h.Run("TVRParsedPath", Text(c.in));
    Value r = ResultOf(reply);
    // Ends the test here, since Part would otherwise look for keywords in something that isn't a
    // record.
    ASSERT_TRUE(r.is_record()) << c.in << ": " << Describe(reply);
    EXPECT_EQ(Part(r, "pnam").text_utf8(), c.name) << c.in;
    EXPECT_EQ(Part(r, "nmxt").text_utf8(), c.ext) << c.in;
    // Four characters but five bytes, because Â takes two in UTF-8. This is why Part converts the
    // code from UTF-8 and doesn't take the bytes as they come.
    EXPECT_EQ(Part(r, "c\xc3\x82pc").text_utf8(), c.stub) << c.in;
    EXPECT_EQ(Part(r, "fCon").text_utf8(), c.container) << c.in;
    EXPECT_EQ(Part(r, "fNSP").text_utf8(), c.stub_path) << c.in;
    EXPECT_EQ(Texts(Part(r, "fPCs")), c.components) << c.in;
  }
}

}  // namespace
}  // namespace tovrin::testing
