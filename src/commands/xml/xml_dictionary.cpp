// Dictionary rows of the XML commands.
#include "scripting/dictionary.h"

namespace tovrin {

// Both factories are handed to the rows below as their make functions. They are declared outside
// the unnamed namespace because inside it they would be separate functions local to this file and
// would need their definitions here.
std::shared_ptr<Command> MakeExtractFromXML();
std::shared_ptr<Command> MakeTransformXML();

namespace {

// Describes the direct parameter of both commands, in the order ReadSource tests the cases. The
// "<?xml" prefix matters: a text such as "<root/>", without the declaration, is tried as a
// colon-separated path and not parsed as XML.
constexpr const char* kSourceHelp =
    "a file, a POSIX path (text beginning with \"/\"), XML text beginning with \"<?xml\", "
    "or a colon-separated path whose first component names a volume";

// The object is never used by name. Its constructor receives the rows during static
// initialization, so the lambda captures nothing and should not depend on another file's globals
// being ready.
const DictionaryRows kRows([](Dictionary& d) {
  // Describes the records given to "with parameters". Because contents is an XPath expression,
  // contents:"title" selects child elements named title, while contents:"'title'" is the
  // five-letter text itself.
  d.AddRecordType({
      .name = "xsltParameter",
      .code = FourCCOf("XPar"),
      .fields =
          {
              {"name", FourCCOf("pnam"), ArgType::kText, "the parameter's name"},
              {"contents", FourCCOf("pcnt"), ArgType::kText,
               "its value, an XPath expression (quote a literal text: \"'x'\")"},
          },
      .help = "A stylesheet parameter.",
  });
  // Only matchingItems is marked as not optional; the document itself may be left out of the call.
  // Error 1405 appears here merely as help text, so a change to the number the command answers has
  // to be repeated by hand.
  d.AddCommand({
      .class_name = "TVRExtractFromXML",
      .term = "extract from xml",
      .event_class = FourCCOf("Tovr"),
      .event_id = FourCCOf("gXtr"),
      .has_direct = true,
      .direct = {.type = ArgType::kAnything, .optional = true, .help = kSourceHelp},
      .args =
          {
              {.key = "matchingItems", .term = "matching", .code = FourCCOf("XMat"),
               .type = ArgType::kAnything, .optional = false,
               .help = "an XPath query or a list of them, run in order; each found node is "
                       "detached, so later queries no longer find it"},
              {.key = "theExpressions", .term = "expressions", .code = FourCCOf("XExp"),
               .type = ArgType::kAnything,
               .help = "XPath expressions evaluated inside every found element; their string "
                       "values form one flat list"},
              {.key = "includingOutputElement", .term = "including output element",
               .code = FourCCOf("XOut"), .type = ArgType::kBoolean,
               .help = "true: one text, an \"output\" element holding every found element, "
                       "pretty-printed with two-space indentation; false: one text per element",
               .default_text = "true"},
          },
      .result = "text, list of texts, or list of lists of attribute values",
      .help = "Runs XPath 1.0 queries against an XML document. Queries that find attributes "
              "answer their values (in reverse of the order found; a list per query when "
              "there are several); mixing attribute and node queries is error 1405. "
              "Documents are parsed without network access and without loading external "
              "DTDs or entities.",
      .make = MakeExtractFromXML,
  });
  // Shares its event class with the command above, so the event id alone tells the two apart. The
  // stylesheet is not marked as required: its help leaves a missing one to the command's own error
  // 1414. The parameter list is typed as a list of anything, so the row does not enforce the
  // record shape.
  d.AddCommand({
      .class_name = "TVRTransformXML",
      .term = "transform xml",
      .event_class = FourCCOf("Tovr"),
      .event_id = FourCCOf("gXsl"),
      .has_direct = true,
      .direct = {.type = ArgType::kAnything, .optional = true, .help = kSourceHelp},
      .args =
          {
              {.key = "usingXSLT", .term = "using", .code = FourCCOf("XXsl"),
               .type = ArgType::kAnything,
               .help = "the XSLT 1.0 stylesheet, from the same kinds of source; without one "
                       "the command answers error 1414"},
              {.key = "withParameters", .term = "with parameters", .code = FourCCOf("XPrm"),
               .type = ArgType::kListOfAnything,
               .help = "records {name:…, contents:…}; contents is an XPath expression, so a "
                       "literal text is quoted: {name:\"title\", contents:\"'Hello'\"}"},
              {.key = "savingAs", .term = "saving as", .code = FourCCOf("XSav"),
               .type = ArgType::kFile,
               .help = "write the result to this file (atomically) and answer an empty text"},
          },
      .result = "text: the result document's XML, or the raw output read as UTF-8",
      .help = "Applies an XSLT 1.0 stylesheet to an XML document. The stylesheet may read "
              "local documents (document(), xsl:import) but may not write files, make "
              "folders or reach the network.",
      .make = MakeTransformXML,
  });
});

}  // namespace
}  // namespace tovrin
