/*
 * Runs TVRExtractFromXML and TVRTransformXML through a Harness and checks their replies, errors
 * and effects on files. The extraction tests go through Extract, which adds the queries to the
 * arguments, and most use the same small document, kDoc. Extraction changes the parsed document
 * while it works: a query detaches what it matches, so the order of queries matters within one
 * call. Each call here passes its source again and therefore starts from the full document. The
 * transformation tests build their stylesheets as strings and watch the target files as well as
 * the replies.
 */
#include <gtest/gtest.h>

#include "support/harness.h"

namespace tovrin::testing {
namespace {

// The declaration at the start is needed, since text without it is taken as a path. The two a
// elements differ in attribute and content so that order shows in results, and b gives a node
// query something else to match.
constexpr const char* kDoc = "<?xml version='1.0'?><r><a x='1'>one</a><a x='2'>two</a><b/></r>";

// The extra arguments are taken by value, so adding matchingItems leaves the caller's list as it
// was.
Reply Extract(Harness& h, Descriptor doc, Descriptor queries, Args more = {}) {
  more.emplace_back("matchingItems", std::move(queries));
  return h.Run("TVRExtractFromXML", std::move(doc), more);
}

// Expects a list. An item of another kind becomes a marker string, so it shows up as a plain
// mismatch in the comparison.
std::vector<std::string> Texts(const Value& v) {
  std::vector<std::string> out;
  for (const Value& i : v.list()) out.push_back(i.is_text() ? i.text_utf8() : "<not text>");
  return out;
}

TEST(ExtractFromXML, AttributesComeBackInReverse) {
  Harness h;
  Value v = ResultOf(Extract(h, Text(kDoc), Text("//a/@x")));
  EXPECT_EQ(Texts(v), (std::vector<std::string>{"2", "1"}));
  // Two attribute queries: one list per query, in query order.
  const char* both = "<?xml version='1.0'?><r><a x='1' y='p'/><a x='2' y='q'/></r>";
  // The reversal applies inside each query's list and not to the outer list: x gives 2, 1 and y
  // gives q, p, with x still first.
  Value two = ResultOf(Extract(h, Text(both), ListOf({Text("//a/@x"), Text("//a/@y")})));
  ASSERT_EQ(two.list().size(), 2u);
  EXPECT_EQ(Texts(two.list()[0]), (std::vector<std::string>{"2", "1"}));
  EXPECT_EQ(Texts(two.list()[1]), (std::vector<std::string>{"q", "p"}));
  // The same attribute query twice: the second finds nothing (the first detached the
  // attributes), so the queries no longer all give attributes.
  EXPECT_EQ(Extract(h, Text(both), ListOf({Text("//a/@x"), Text("//a/@x")})).error_number, 1405);
}

TEST(ExtractFromXML, MixingAttributesAndNodesFails) {
  Harness h;
  // A query that matches nothing counts as a node query, so //nothing clashes with an attribute
  // query just as //b does.
  for (const char* nodes : {"//b", "//nothing"}) {
    EXPECT_TOVRIN_ERROR(Extract(h, Text(kDoc), ListOf({Text("//a/@x"), Text(nodes)})), 1405,
                        "Can't mix xPath queries that return attributes with queries that return nodes.");
  }
}

TEST(ExtractFromXML, OutputElementListAndExpressions) {
  Harness h;
  Value wrapped = ResultOf(Extract(h, Text(kDoc), Text("//a")));
  EXPECT_EQ(wrapped.text_utf8(), "<output>\n  <a x=\"1\">one</a>\n  <a x=\"2\">two</a>\n</output>");
  Value list = ResultOf(Extract(h, Text(kDoc), Text("//a"), {{"includingOutputElement", Bool(false)}}));
  EXPECT_EQ(Texts(list), (std::vector<std::string>{"<a x=\"1\">one</a>", "<a x=\"2\">two</a>"}));
  // The expressions are evaluated for each matched element in turn and the results go into one
  // flat list: 1 and one from the first a, then 2 and two from the second.
  Value flat = ResultOf(Extract(h, Text(kDoc), Text("//a"), {{"theExpressions", ListOf({Text("@x"), Text("text()")})}}));
  EXPECT_EQ(Texts(flat), (std::vector<std::string>{"1", "one", "2", "two"}));
  // The same query twice: the second finds nothing, the first detached the elements.
  Value twice = ResultOf(Extract(h, Text(kDoc), ListOf({Text("//a"), Text("//a")}), {{"includingOutputElement", Bool(false)}}));
  // Each query keeps its place in the result even when it finds nothing, so two queries give two
  // entries.
  EXPECT_EQ(twice.list().size(), 2u);
  // With no queries the result is an empty list, although the output element was not turned off.
  EXPECT_EQ(ResultOf(Extract(h, Text(kDoc), ListOf({}))).list().size(), 0u);
}

TEST(ExtractFromXML, SourcesAndErrors) {
  Harness h;
  TempDir dir;
  std::string f = dir.Write("d.xml", kDoc);
  EXPECT_EQ(Texts(ResultOf(Extract(h, FileArg(f), Text("//a/@x")))).size(), 2u);
  EXPECT_EQ(Texts(ResultOf(Extract(h, Text(f), Text("//a/@x")))).size(), 2u) << "a POSIX path";
  EXPECT_TOVRIN_ERROR(Extract(h, Int(4), Text("//a")), 1401, "Invalid type for direct parameter.");
  // XML without its declaration is taken as a colon path, which names nothing.
  EXPECT_EQ(Extract(h, Text("<r/>"), Text("//a")).error_number, 1402);
  // The two line breaks put the mismatched end tag on the third line, which lets the test check
  // that the parser's position reaches the error text.
  Reply bad = Extract(h, Text("<?xml version='1.0'?>\n<r>\n<a></b></r>"), Text("//a"));
  EXPECT_EQ(bad.error_number, 1402);
  EXPECT_NE(ErrorText(bad).find("Line 3"), std::string::npos) << ErrorText(bad);
  // A query that does not parse and a query that gives a number instead of nodes share error 1403.
  // A bad expression in theExpressions has its own number, 1404.
  EXPECT_EQ(Extract(h, Text(kDoc), Text("//a[")).error_number, 1403);
  EXPECT_EQ(Extract(h, Text(kDoc), Text("count(//a)")).error_number, 1403);
  EXPECT_EQ(Extract(h, Text(kDoc), Text("//a"), {{"theExpressions", Text("@@")}}).error_number, 1404);
}

TEST(ExtractFromXML, ExternalEntitiesAreNotRead) {
  Harness h;
  TempDir dir;
  // The entity points at a file that really exists, so if it were expanded the file's words would
  // turn up in the extracted element.
  std::string secret = dir.Write("secret.txt", "TOPSECRET");
  std::string doc = "<?xml version='1.0'?><!DOCTYPE r [<!ENTITY e SYSTEM 'file://" + secret +
                    "'>]><r><a>&e;</a></r>";
  Reply r = Extract(h, Text(doc), Text("//a"), {{"theExpressions", Text("string(.)")}});
  Value v = ResultOf(Extract(h, Text(doc), Text("//a")));
  EXPECT_EQ(v.text_utf8().find("TOPSECRET"), std::string::npos) << v.text_utf8();
}

TEST(TransformXML, ParametersFilesAndSaving) {
  Harness h;
  TempDir dir;
  // Prints the greet parameter, a colon and the number of a elements. kDoc has two of them, so the
  // default parameter gives hi:2.
  std::string xsl =
      "<?xml version='1.0'?><xsl:stylesheet version='1.0' xmlns:xsl='http://www.w3.org/1999/XSL/Transform'>"
      "<xsl:output method='text'/><xsl:param name='greet' select=\"'hi'\"/>"
      "<xsl:template match='/'><xsl:value-of select='$greet'/>:<xsl:value-of select='count(//a)'/></xsl:template>"
      "</xsl:stylesheet>";
  std::string xsl_file = dir.Write("s.xsl", xsl);
  Reply plain = h.Run("TVRTransformXML", Text(kDoc), {{"usingXSLT", Text(xsl)}});
  EXPECT_EQ(ResultOf(plain).text_utf8(), "hi:2");
  // Parameter values are XPath expressions, which is why the strings carry inner quotes. The
  // second record uses the raw codes «pnam» and «pcnt» as keys and must be understood like name
  // and contents.
  Reply with = h.Run("TVRTransformXML", Text(kDoc),
                     {{"usingXSLT", FileArg(xsl_file)},
                      {"withParameters", ListOf({RecordOf({{"name", Value::TextUtf8("greet")}, {"contents", Value::TextUtf8("'a'")}}),
                                                 RecordOf({{"«pnam»", Value::TextUtf8("greet")}, {"«pcnt»", Value::TextUtf8("'b'")}})})}});
  EXPECT_EQ(ResultOf(with).text_utf8(), "b:2") << "a later parameter of the same name wins";
  std::string out = dir / "out.txt";
  // The target already has content, so the exact comparison below proves that saving replaces the
  // file and does not append to it.
  dir.Write("out.txt", "old");
  Reply saved = h.Run("TVRTransformXML", Text(kDoc), {{"usingXSLT", Text(xsl)}, {"savingAs", FileArg(out)}});
  EXPECT_EQ(ResultOf(saved).text_utf8(), "");
  EXPECT_EQ(ReadFile(out), "hi:2");
  // The parent folder of the target does not exist and is not created for the caller, so the save
  // fails with 1415.
  Reply unwritable = h.Run("TVRTransformXML", Text(kDoc),
                           {{"usingXSLT", Text(xsl)}, {"savingAs", FileArg(dir / "missing/out.txt")}});
  EXPECT_EQ(unwritable.error_number, 1415) << Describe(unwritable);
}

TEST(TransformXML, XmlOutputAndErrors) {
  Harness h;
  TempDir dir;
  // Copies just the b elements into out. The check below searches for that fragment because XML
  // output may begin with a declaration.
  std::string identity =
      "<?xml version='1.0'?><xsl:stylesheet version='1.0' xmlns:xsl='http://www.w3.org/1999/XSL/Transform'>"
      "<xsl:template match='/'><out><xsl:copy-of select='//b'/></out></xsl:template></xsl:stylesheet>";
  Value v = ResultOf(h.Run("TVRTransformXML", Text(kDoc), {{"usingXSLT", Text(identity)}}));
  EXPECT_NE(v.text_utf8().find("<out><b/></out>"), std::string::npos) << v.text_utf8();
  EXPECT_TOVRIN_ERROR(h.Run("TVRTransformXML", Int(1), {{"usingXSLT", Text(identity)}}), 1411,
                      "Invalid type for direct parameter.");
  EXPECT_TOVRIN_ERROR(h.Run("TVRTransformXML", Text(kDoc), {{"usingXSLT", Int(1)}}), 1413,
                      "Invalid type for using parameter.");
  // The numbers tell which input failed: 1411 and 1412 concern the document (wrong type, not
  // parsable), 1413 and 1414 the stylesheet (wrong type, unusable or absent).
  EXPECT_EQ(h.Run("TVRTransformXML", Text("<?xml version='1.0'?><r"), {{"usingXSLT", Text(identity)}}).error_number, 1412);
  EXPECT_EQ(h.Run("TVRTransformXML", Text(kDoc), {{"usingXSLT", Text("<?xml version='1.0'?><notxsl/>")}}).error_number, 1414);
  EXPECT_EQ(h.Run("TVRTransformXML", Text(kDoc)).error_number, 1414) << "no stylesheet";
  // A stylesheet may not write files.
  std::string target = dir / "written.txt";
  // The href lies in the writable temporary folder, so a missing file afterwards cannot be put
  // down to a bad path.
  std::string writer =
      "<?xml version='1.0'?><xsl:stylesheet version='1.0' xmlns:xsl='http://www.w3.org/1999/XSL/Transform' "
      "xmlns:exsl='http://exslt.org/common' extension-element-prefixes='exsl'>"
      "<xsl:template match='/'><exsl:document href='" + target + "'><x/></exsl:document></xsl:template></xsl:stylesheet>";
  Reply w = h.Run("TVRTransformXML", Text(kDoc), {{"usingXSLT", Text(writer)}});
  EXPECT_EQ(w.error_number, 1414) << Describe(w);
  // Checked apart from the error, since a transformation could write the file first and fail
  // later.
  EXPECT_NE(access(target.c_str(), F_OK), 0) << "the stylesheet wrote a file";
}

}  // namespace
}  // namespace tovrin::testing
