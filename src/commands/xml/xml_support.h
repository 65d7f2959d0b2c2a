#pragma once
// What the XML commands share: reading a document source, safe parser options, and
// libxml2's error messages caught per thread.
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "scripting/error_spec.h"
#include "scripting/status.h"
#include "scripting/value.h"

namespace tovrin::xml {

// Parser options for every document: no network, no external DTD or entity loading,
// no entity substitution (so no external entity can be read in).
inline constexpr int kSafeParseOptions = XML_PARSE_NONET;

struct DocFree {
  void operator()(xmlDoc* d) const { xmlFreeDoc(d); }
};
using DocPtr = std::unique_ptr<xmlDoc, DocFree>;

// Where a document comes from.
struct Source {
  enum class Kind { kWrongType, kFile, kText, kUnresolved } kind = Kind::kWrongType;
  std::string path;  // kFile: a POSIX path; kUnresolved: the colon path that names nothing
  std::string text;  // kText: the XML itself (UTF-8)
};

// A file reference or a text beginning with "/": a file. A text beginning with
// "<?xml": the XML itself. Any other text: a colon-separated path, converted to POSIX.
// Anything else: kWrongType.
Source ReadSource(const Value& v);

// Collects libxml2's and libxslt's messages on this thread while alive.
class ErrorCapture {
 public:
  ErrorCapture();
  ~ErrorCapture();
  // The messages so far, one per line, without trailing white space; "" when none.
  std::string text() const;
  bool empty() const;
};

// Parses a document from the source; nothing with *error holding the parser's
// description (message and line) or the reading error.
DocPtr ParseDocument(const Source& s, std::string* error);

// The document an argument names (a pass-through value is unpacked first), parsed.
// Nothing with *error set: wrong_type when the argument is neither a file nor a text,
// parse (a template of one part, the parser's description) otherwise.
DocPtr ParseSourceArgument(const Value* arg, const ErrorSpec& wrong_type, const ErrorSpec& parse,
                           Status* error);

// Installs the process-wide safe entity loader (refuses network URLs) once.
void InitXml();

// What a document source may be, as the commands' rows describe it.
inline constexpr const char* kSourceHelp =
    "a file, a POSIX path (text beginning with \"/\"), XML text beginning with \"<?xml\", "
    "or a colon-separated path whose first component names a volume";

}  // namespace tovrin::xml
