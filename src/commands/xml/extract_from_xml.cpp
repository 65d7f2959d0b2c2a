// Runs XPath queries against a document and answers the found elements, the values of
// found attributes, or the values of expressions evaluated inside each found element.
#include <libxml/xmlsave.h>
#include <libxml/xpath.h>

#include <memory>
#include <vector>

#include "commands/xml/xml_support.h"
#include "scripting/command.h"
#include "scripting/dictionary.h"
#include "scripting/pack.h"
#include "scripting/text.h"

namespace tovrin {

namespace {

// The argument keys, as the row declares them and the code reads them.
constexpr char kArgMatchingItems[] = "matchingItems";
constexpr char kArgTheExpressions[] = "theExpressions";
constexpr char kArgIncludingOutputElement[] = "includingOutputElement";

}  // namespace
namespace {

using xml::DocPtr;

// Frees the result object and its list of node pointers; the nodes themselves stay with the tree
// that holds them, so a found node outlives the query that found it.
struct XPathObjectFree {
  void operator()(xmlXPathObject* o) const { xmlXPathFreeObject(o); }
};
struct XPathContextFree {
  void operator()(xmlXPathContext* c) const { xmlXPathFreeContext(c); }
};

// A text, or a list of texts, as a list of UTF-8 texts; false for anything else.
bool TextList(const Value& v, std::vector<std::string>* out) {
  // A single text counts as a list of one, and an empty list gives true with nothing added. On
  // false, out may already hold the texts before the bad item, so callers must not use it.
  if (v.is_text()) {
    out->push_back(v.text_utf8());
    return true;
  }
  if (!v.is_list()) return false;
  for (const Value& item : v.list()) {
    if (!item.is_text()) return false;
    out->push_back(item.text_utf8());
  }
  return true;
}

std::string StringValue(xmlNode* n) {
  xmlChar* c = xmlNodeGetContent(n);
  std::string s = c ? reinterpret_cast<const char*>(c) : "";
  xmlFree(c);
  return s;
}

// Pretty-printed XML of one node.
std::string NodeXml(xmlDoc* doc, xmlNode* n) {
  xmlBuffer* buf = xmlBufferCreate();
  // Level 0 and format 1 ask for indentation from the left margin. libxml2 adds none inside an
  // element that holds text directly, so found text nodes print side by side in the output
  // element.
  xmlNodeDump(buf, doc, n, 0, 1);
  std::string s(reinterpret_cast<const char*>(xmlBufferContent(buf)), size_t(xmlBufferLength(buf)));
  xmlBufferFree(buf);
  return s;
}

// Appends as the last child without merging adjacent text nodes, so every found node
// stays a child of its own.
void AppendChild(xmlNode* parent, xmlNode* child) {
  // The child must already be unlinked and belong to the parent's document, since only the parent
  // and sibling links are set here. From now on freeing the parent frees the child.
  child->parent = parent;
  child->next = nullptr;
  child->prev = parent->last;
  if (parent->last) parent->last->next = child;
  else parent->children = child;
  parent->last = child;
}

// Evaluates expr with context node ctx_node; nothing with *error on failure.
std::unique_ptr<xmlXPathObject, XPathObjectFree> Evaluate(xmlDoc* doc, xmlNode* ctx_node,
                                                          const std::string& expr, std::string* error) {
  xml::ErrorCapture capture;
  std::unique_ptr<xmlXPathContext, XPathContextFree> ctx(xmlXPathNewContext(doc));
  // Relative expressions start at the found element. An absolute path still starts at the
  // document, so //b searches what is left of it and .//b searches the element.
  if (ctx_node) ctx->node = ctx_node;
  xmlXPathObject* o = xmlXPathEvalExpression(reinterpret_cast<const xmlChar*>(expr.c_str()), ctx.get());
  if (!o) {
    *error = capture.text();
    if (error->empty()) *error = "Invalid XPath expression: " + expr;
    return nullptr;
  }
  // count(//a) is valid XPath but gives a number, so it is refused here with a message of its own;
  // the callers read nodesetval, which only a node set fills.
  if (o->type != XPATH_NODESET) {
    xmlXPathFreeObject(o);
    *error = "The XPath expression “" + expr + "” does not give a set of nodes.";
    return nullptr;
  }
  return std::unique_ptr<xmlXPathObject, XPathObjectFree>(o);
}

constexpr ErrorSpec kErrDirectType{1401, "Invalid type for direct parameter.",
                                   "the document is neither a file nor a text"};
constexpr ErrorSpec kErrDirectParse{1402, "{reason}", "the document cannot be read or parsed"};
// Wrong kind and bad query share 1403, as the two expression errors share 1404, so only the
// message tells them apart.
constexpr ErrorSpec kErrQueriesKind{1403, "The queries must be a text or a list of texts.",
                                    "the queries are not texts"};
constexpr ErrorSpec kErrQuery{1403, "{reason}", "a query is not a valid XPath expression"};
constexpr ErrorSpec kErrExpressionsKind{1404, "The expressions must be a text or a list of texts.",
                                        "the expressions are not texts"};
constexpr ErrorSpec kErrExpression{1404, "{reason}", "an expression is not a valid XPath expression"};
constexpr ErrorSpec kErrMixed{1405,
                              "Can't mix xPath queries that return attributes with queries that return nodes.",
                              "some queries give attributes and others nodes"};

// Moves found nodes out of the parsed document into a separate output element, then answers from
// that element or from the collected attribute values. Execution is suspended before Work is
// queued, and each path through Work must end in Fail or ResumeWithValue, since the immediate
// return carries no result.
class ExtractFromXML : public Command {
 public:
  std::optional<Descriptor> PerformDefaultImplementation() override {
    SuspendExecution();
    QueueWork([this] { Work(); });
    return std::nullopt;
  }

 private:
  void Work() {
    Status status;
    // Declared before the cleanup below so that it is destroyed after it: the nodes freed there
    // may hold strings from this document's dictionary.
    DocPtr doc = xml::ParseSourceArgument(direct_parameter(), kErrDirectType, kErrDirectParse, &status);
    if (!doc) return Fail(status);
    std::string err;

    std::vector<std::string> queries, expressions;
    std::optional<Value> q = argument(kArgMatchingItems) ? UnpackValue(*argument(kArgMatchingItems)) : std::nullopt;
    if (!q || !TextList(*q, &queries)) return Fail(kErrQueriesKind);
    bool with_expressions = false;
    if (const Value* e = argument(kArgTheExpressions)) {
      auto ev = UnpackValue(*e);
      if (!ev || !TextList(*ev, &expressions))
        return Fail(kErrExpressionsKind);
      // Kept apart from the list itself, so an empty list of expressions answers an empty list and
      // not the XML.
      with_expressions = true;
    }
    const Value* wrap = argument(kArgIncludingOutputElement);
    bool including_output = !wrap || wrap->truth();

    // Created for this document but not linked into it, so later queries find neither this element
    // nor what has been moved into it.
    xmlNode* output = xmlNewDocNode(doc.get(), nullptr, BAD_CAST "output", nullptr);
    // Detached attributes are kept until the end, when they are freed with the list.
    std::vector<xmlNode*> detached_attributes;
    // Runs on each return path below, while doc is still alive. Unlinked nodes are no longer freed
    // with the document: those under output go with it, the attributes one by one.
    struct Cleanup {
      xmlNode* output;
      std::vector<xmlNode*>* attrs;
      ~Cleanup() {
        xmlFreeNode(output);
        for (xmlNode* a : *attrs) xmlFreeProp(reinterpret_cast<xmlAttr*>(a));
      }
    } cleanup{output, &detached_attributes};

    List attribute_results;
    for (const std::string& query : queries) {
      auto found = Evaluate(doc.get(), nullptr, query, &err);
      if (!found) return Fail(kErrQuery, err);
      List values;
      xmlNodeSet* set = found->nodesetval;
      int n = set ? set->nodeNr : 0;
      for (int i = 0; i < n; ++i) {
        xmlNode* node = set->nodeTab[i];
        // A namespace entry is an xmlNs structure and not a tree node, and the document node
        // cannot be moved into its own output, so both are skipped.
        if (node->type == XML_NAMESPACE_DECL || node->type == XML_DOCUMENT_NODE) continue;
        // Detached, later queries no longer find it in the document.
        xmlUnlinkNode(node);
        if (node->type == XML_ATTRIBUTE_NODE) {
          values.push_back(Value::TextUtf8(StringValue(node)));
          detached_attributes.push_back(node);
        } else {
          // A found element that lies inside another is taken out of it: if one a holds another a,
          // the query //a leaves two siblings under output.
          AppendChild(output, node);
        }
      }
      // Values found as 1, 2, 3 are answered as 3, 2, 1. A query without attributes adds no entry,
      // which the count below relies on.
      if (!values.empty()) attribute_results.push_back(Value::ListOf(List(values.rbegin(), values.rend())));
    }

    // Equal counts mean each query found at least one attribute. One query answers its plain list,
    // two answer a list of two lists. An empty list of queries also lands here, 0 being equal to
    // 0, and answers an empty list.
    if (attribute_results.size() == queries.size()) {
      if (queries.size() == 1) return ResumeWithValue(attribute_results[0]);
      return ResumeWithValue(Value::ListOf(std::move(attribute_results)));
    }
    if (!attribute_results.empty())
      return Fail(kErrMixed);
    if (with_expressions) {
      List flat;
      // Elements are the outer loop: elements A and B with expressions x and y give A's x, A's y,
      // B's x, B's y. An expression may add no value or several, so a position in the flat list
      // does not point to a fixed expression.
      for (xmlNode* child = output->children; child; child = child->next) {
        for (const std::string& expr : expressions) {
          auto found = Evaluate(doc.get(), child, expr, &err);
          if (!found) return Fail(kErrExpression, err);
          xmlNodeSet* set = found->nodesetval;
          for (int i = 0; set && i < set->nodeNr; ++i)
            flat.push_back(Value::TextUtf8(StringValue(set->nodeTab[i])));
        }
      }
      return ResumeWithValue(Value::ListOf(std::move(flat)));
    }
    if (including_output) return ResumeWithValue(Value::TextUtf8(NodeXml(doc.get(), output)));
    List texts;
    for (xmlNode* child = output->children; child; child = child->next)
      texts.push_back(Value::TextUtf8(NodeXml(doc.get(), child)));
    ResumeWithValue(Value::ListOf(std::move(texts)));
  }
};

}  // namespace


namespace {

const DictionaryRows kRows([](Dictionary& d) {
  // The direct parameter is declared optional, yet Work cannot go on without it:
  // ParseSourceArgument treats an absent one like a value of the wrong type.
  d.AddCommand({
      .class_name = "TVRExtractFromXML",
      .term = "extract from xml",
      .event_class = FourCCOf("Tovr"),
      .event_id = FourCCOf("gXtr"),
      .has_direct = true,
      .direct = {.type = ArgType::kAnything, .optional = true, .help = xml::kSourceHelp,
                 .names_files = true},
      .args =
          {
              {.key = kArgMatchingItems, .term = "matching", .code = FourCCOf("XMat"),
               .type = ArgType::kAnything, .optional = false,
               .help = "an XPath query or a list of them, run in order; each found node is "
                       "detached, so later queries no longer find it"},
              {.key = kArgTheExpressions, .term = "expressions", .code = FourCCOf("XExp"),
               .type = ArgType::kAnything,
               .help = "XPath expressions evaluated inside every found element; their string "
                       "values form one flat list"},
              {.key = kArgIncludingOutputElement, .term = "including output element",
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
      .make = MakeCommand<ExtractFromXML>,
      .family = "XML",
      .examples =
          {
              {"extract-from-xml feed.xml --matching '//item/title/text()'",
               "\"<output>First postSecond post</output>\"\n"},
          },
      .errors = {kErrDirectType, kErrDirectParse, kErrQueriesKind, kErrQuery, kErrExpressionsKind,
                 kErrExpression, kErrMixed},
  });
});

}  // namespace
}  // namespace tovrin
