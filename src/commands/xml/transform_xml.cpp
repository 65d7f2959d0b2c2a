// Applies an XSLT stylesheet with named parameters to a document.
#include <libexslt/exslt.h>
#include <libxslt/documents.h>
#include <libxslt/security.h>
#include <libxslt/transform.h>
#include <libxslt/xsltInternals.h>
#include <libxslt/xsltutils.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <vector>

#include "commands/xml/xml_support.h"
#include "scripting/command.h"
#include "scripting/dictionary.h"
#include "scripting/file_write.h"
#include "scripting/pack.h"
#include "scripting/text.h"

namespace tovrin {

namespace {

// The argument keys, as the row declares them and the code reads them.
constexpr char kArgUsingXSLT[] = "usingXSLT";
constexpr char kArgWithParameters[] = "withParameters";
constexpr char kArgSavingAs[] = "savingAs";

}  // namespace
namespace {

using xml::DocPtr;

// Also frees the document the stylesheet was compiled from, which is why Work gives up xsl_doc
// after a successful compile.
struct StylesheetFree {
  void operator()(xsltStylesheet* s) const { xsltFreeStylesheet(s); }
};
struct TransformContextFree {
  void operator()(xsltTransformContext* c) const { xsltFreeTransformContext(c); }
};
struct SecurityPrefsFree {
  void operator()(xsltSecurityPrefs* p) const { xsltFreeSecurityPrefs(p); }
};

// Documents the stylesheet reads itself (xsl:import, xsl:include, document()) are
// parsed with the same safe options as every other document.
xmlDoc* SafeDocLoader(const xmlChar* uri, xmlDict* dict, int options, void* ctxt, xsltLoadType type) {
  // The options libxslt passes in are ignored in favour of kSafeParseOptions. A null return tells
  // libxslt that the document could not be loaded.
  xmlParserCtxt* pctxt = xmlNewParserCtxt();
  if (!pctxt) return nullptr;
  // libxslt compares names by pointer within one dictionary, so the document must use the
  // caller's. The parser's own is released first, and the extra reference balances the one dropped
  // when the parser context is freed.
  if (dict) {
    if (pctxt->dict) xmlDictFree(pctxt->dict);
    pctxt->dict = dict;
    xmlDictReference(dict);
  }
  xmlDoc* doc = xmlCtxtReadFile(pctxt, reinterpret_cast<const char*>(uri), nullptr, xml::kSafeParseOptions);
  xmlFreeParserCtxt(pctxt);
  return doc;
}

void InitXslt() {
  static std::once_flag once;
  std::call_once(once, [] {
    // InitXml comes first to install the entity loader and the message function. These hooks and
    // the EXSLT functions are process-wide, so one run serves all threads.
    xml::InitXml();
    xsltSetLoaderFunc(SafeDocLoader);
    // The EXSLT functions (sets, strings, dates, …) stylesheets commonly rely on.
    exsltRegisterAll();
  });
}

// The stylesheet may read local files but not write them, make folders or use the
// network.
std::unique_ptr<xsltSecurityPrefs, SecurityPrefsFree> Restrictions() {
  // A preference left unset is allowed, which is how reading local files stays possible. The
  // caller must keep the returned object alive for as long as a transformation uses it.
  std::unique_ptr<xsltSecurityPrefs, SecurityPrefsFree> p(xsltNewSecurityPrefs());
  xsltSetSecurityPrefs(p.get(), XSLT_SECPREF_WRITE_FILE, xsltSecurityForbid);
  xsltSetSecurityPrefs(p.get(), XSLT_SECPREF_CREATE_DIRECTORY, xsltSecurityForbid);
  xsltSetSecurityPrefs(p.get(), XSLT_SECPREF_READ_NETWORK, xsltSecurityForbid);
  xsltSetSecurityPrefs(p.get(), XSLT_SECPREF_WRITE_NETWORK, xsltSecurityForbid);
  return p;
}

constexpr ErrorSpec kErrDirectType{1411, "Invalid type for direct parameter.",
                                   "the document is neither a file nor a text"};
constexpr ErrorSpec kErrDirectParse{1412, "{reason}", "the document cannot be read or parsed"};
constexpr ErrorSpec kErrUsingType{1413, "Invalid type for using parameter.",
                                  "the stylesheet is neither a file nor a text"};
// Carries the processor's own words, for a stylesheet that fails to parse or compile as well as
// for a failed transformation. kErrNotCompiled and kErrFailed, with the same number, stand in when
// nothing was captured.
constexpr ErrorSpec kErrStylesheet{1414, "{reason}",
                                   "the stylesheet cannot be read, parsed or compiled, or the "
                                   "transformation fails (the processor's description)"};
constexpr ErrorSpec kErrParametersKind{1414, "The parameters must be a list of records with name and contents.",
                                       "the parameters are neither a record nor a list"};
constexpr ErrorSpec kErrParameterKind{1414, "Each parameter must be a record with name and contents.",
                                      "an item of the parameters is not a record"};
constexpr ErrorSpec kErrParameterFields{
    1414, "Each parameter must be a record with a text name and a text contents.",
    "a parameter lacks a text name or a text contents"};
constexpr ErrorSpec kErrNoStylesheet{1414, "No stylesheet was given.", "using is not given"};
constexpr ErrorSpec kErrNotCompiled{1414, "The stylesheet could not be compiled.",
                                    "the stylesheet cannot be compiled and the processor says nothing"};
constexpr ErrorSpec kErrNotStarted{1414, "The transformation could not be started.",
                                   "the processor cannot start the transformation"};
constexpr ErrorSpec kErrFailed{1414, "The transformation failed.",
                               "the transformation fails and the processor says nothing"};
constexpr ErrorSpec kErrNotSerialised{1414, "The transformation's result could not be serialised.",
                                      "the result cannot be written out"};
constexpr ErrorSpec kErrNotAFile{1415, "The destination is not a file.",
                                 "the destination is not a file"};
constexpr ErrorSpec kErrNotSaved{1415, "{reason}", "the result cannot be saved to the destination"};

// Reads the document and the parameters, compiles and applies the stylesheet, then saves or
// answers the result. Work runs from the queue after execution is suspended, and each path out of
// it ends in Fail or ResumeWithValue, which gives the answer the immediate return lacks.
class TransformXML : public Command {
 public:
  std::optional<Descriptor> PerformDefaultImplementation() override {
    SuspendExecution();
    QueueWork([this] { Work(); });
    return std::nullopt;
  }

 private:
  void Work() {
    InitXslt();
    Status status;
    DocPtr doc = xml::ParseSourceArgument(direct_parameter(), kErrDirectType, kErrDirectParse, &status);
    if (!doc) return Fail(status);

    // Parameters: name → value expression; a later record of the same name wins.
    std::map<std::string, std::string> params;
    if (const Value* p = argument(kArgWithParameters)) {
      std::optional<Value> pv = UnpackValue(*p);
      // May be null when the type is not found; the fields are then looked up just as the record
      // came.
      const RecordTypeSpec* type = Dictionary::Get().FindRecordType("xsltParameter");
      // A single record is treated as a list of one, and no argument at all leaves params empty.
      List records;
      if (pv && pv->is_list()) records = pv->list();
      else if (pv && pv->is_record()) records.push_back(*pv);
      else if (pv) return Fail(kErrParametersKind);
      for (const Value& item : records) {
        std::optional<Value> r = UnpackValue(item);
        if (!r || !r->is_record()) return Fail(kErrParameterKind);
        Record fields = type ? MapRecordFields(r->record(), *type) : r->record();
        const Value* name = fields.Find(RecordKey(u"name"));
        const Value* contents = fields.Find(RecordKey(u"contents"));
        // Both must be texts, even for a number: a contents of "5" is passed on as an expression
        // and evaluates to the number 5.
        if (!name || !name->is_text() || !contents || !contents->is_text())
          return Fail(kErrParameterFields);
        params[name->text_utf8()] = contents->text_utf8();
      }
    }

    // Opened after the document is parsed, so its messages do not mix with the stylesheet's.
    // ParseDocument's own capture nests in this one and shares its text, so what the stylesheet's
    // parse reported is still there if the compile or the transformation fails.
    xml::ErrorCapture capture;
    std::unique_ptr<xsltStylesheet, StylesheetFree> sheet;
    const Value* using_arg = argument(kArgUsingXSLT);
    if (!using_arg) {
      // Without a stylesheet there is nothing to apply; say so rather than answer an
      // empty result that looks like success.
      return Fail(kErrNoStylesheet);
    }
    DocPtr xsl_doc = xml::ParseSourceArgument(using_arg, kErrUsingType, kErrStylesheet, &status);
    if (!xsl_doc) return Fail(status);
    // The stylesheet takes over the document only on success. On failure xsl_doc still owns it and
    // frees it on return; after success the release below prevents a second free.
    sheet.reset(xsltParseStylesheetDoc(xsl_doc.get()));
    if (!sheet) {
      std::string msg = capture.text();
      return msg.empty() ? Fail(kErrNotCompiled) : Fail(kErrStylesheet, msg);
    }
    xsl_doc.release();  // owned by the stylesheet now

    // libxslt wants name and value in turn, closed by a null: a title of 'Hello' gives title,
    // 'Hello', null. The pointers lead into params, which must not change until the transformation
    // is done.
    std::vector<const char*> argv;
    for (const auto& [k, v] : params) {
      argv.push_back(k.c_str());
      argv.push_back(v.c_str());
    }
    argv.push_back(nullptr);

    // Made here and not left to the apply call, so that the restrictions can be set before the run
    // and the state read after it.
    std::unique_ptr<xsltTransformContext, TransformContextFree> ctxt(
        xsltNewTransformContext(sheet.get(), doc.get()));
    if (!ctxt) return Fail(kErrNotStarted);
    auto prefs = Restrictions();
    // The context keeps the pointer without copying, so prefs has to live through the apply call.
    xsltSetCtxtSecurityPrefs(prefs.get(), ctxt.get());
    DocPtr result(xsltApplyStylesheetUser(sheet.get(), doc.get(), argv.data(), nullptr, nullptr, ctxt.get()));
    // A result alone does not mean success: xsl:message with terminate set to yes stops the run
    // and may leave a partial document, which only the state reveals.
    if (!result || ctxt->state == XSLT_STATE_ERROR || ctxt->state == XSLT_STATE_STOPPED) {
      std::string msg = capture.text();
      return msg.empty() ? Fail(kErrFailed) : Fail(kErrStylesheet, msg);
    }
    xmlChar* out = nullptr;
    int len = 0;
    // Serialises as xsl:output asks, so the text method gives plain text and the chosen encoding
    // decides the bytes.
    if (xsltSaveResultToString(&out, &len, result.get(), sheet.get()) != 0) {
      return Fail(kErrNotSerialised);
    }
    // An empty result leaves out null with length 0, which becomes an empty text and not an error.
    std::string bytes = out ? std::string(reinterpret_cast<const char*>(out), size_t(len)) : std::string();
    xmlFree(out);

    // The destination is looked at only now, so a bad one is reported after the transformation has
    // run. The file gets the bytes as serialised, while the answer below decodes them as UTF-8.
    if (const Value* save = argument(kArgSavingAs)) {
      auto path = save->path();
      if (!path) return Fail(kErrNotAFile);
      if (int err = WriteFileAtomically(*path, bytes)) return Fail(kErrNotSaved, CouldNotSaveMessage(*path, err));
      return ResumeWithValue(Value::Text(u""));
    }
    ResumeWithValue(Value::Text(FromUtf8(bytes)));
  }
};

}  // namespace


namespace {

const DictionaryRows kRows([](Dictionary& d) {
  // Work finds this type by its name, so the two spellings must match.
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

  d.AddCommand({
      .class_name = "TVRTransformXML",
      .term = "transform xml",
      .event_class = FourCCOf("Tovr"),
      .event_id = FourCCOf("gXsl"),
      .has_direct = true,
      .direct = {.type = ArgType::kAnything, .optional = true, .help = xml::kSourceHelp,
                 .names_files = true},
      .args =
          {
              {.key = kArgUsingXSLT, .term = "using", .code = FourCCOf("XXsl"),
               .type = ArgType::kAnything,
               .help = "the XSLT 1.0 stylesheet, from the same kinds of source; without one "
                       "the command answers error 1414",
               .names_files = true},
              {.key = kArgWithParameters, .term = "with parameters", .code = FourCCOf("XPrm"),
               .type = ArgType::kListOfAnything,
               .help = "records {name:…, contents:…}; contents is an XPath expression, so a "
                       "literal text is quoted: {name:\"title\", contents:\"'Hello'\"}"},
              {.key = kArgSavingAs, .term = "saving as", .code = FourCCOf("XSav"),
               .type = ArgType::kFile,
               .help = "write the result to this file (atomically) and answer an empty text"},
          },
      .result = "text: the result document's XML, or the raw output read as UTF-8",
      .help = "Applies an XSLT 1.0 stylesheet to an XML document. The stylesheet may read "
              "local documents (document(), xsl:import) but may not write files, make "
              "folders or reach the network.",
      .make = MakeCommand<TransformXML>,
      .family = "XML",
      .examples =
          {
              {"transform-xml feed.xml --using titles.xsl", "\"First post;Second post;\"\n"},
          },
      .errors = {kErrDirectType, kErrDirectParse, kErrUsingType, kErrStylesheet,
                 kErrParametersKind, kErrParameterKind, kErrParameterFields, kErrNoStylesheet,
                 kErrNotCompiled, kErrNotStarted, kErrFailed, kErrNotSerialised, kErrNotAFile,
                 kErrNotSaved},
  });
});

}  // namespace
}  // namespace tovrin
