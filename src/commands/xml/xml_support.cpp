/*
 * Turns a command's argument into a parsed XML document and gathers libxml2 and libxslt messages
 * for its errors. ParseSourceArgument unpacks the value, ReadSource sorts it into a file, a text
 * or neither, and ParseDocument reads it under an ErrorCapture. InitXml sets the process-wide
 * hooks once, and an ErrorCapture runs it before touching the thread's handlers. Messages gather
 * in a per-thread text shared by nested captures, so a capture must end on the thread that began
 * it.
 */
#include "commands/xml/xml_support.h"

#include <libxml/xmlerror.h>
#include <libxml/xmlIO.h>
#include <libxslt/xsltutils.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <mutex>

#include "platform/hfs_path.h"
#include "scripting/pack.h"

namespace tovrin::xml {
namespace {

thread_local std::string* t_errors = nullptr;
thread_local int t_depth = 0;

void Append(const std::string& msg) {
  if (!t_errors) return;
  *t_errors += msg;
}

// A message longer than 2047 bytes is cut to fit. No newline is added, because libxslt may build
// one line from several calls.
void GenericError(void*, const char* fmt, ...) {
  char buf[2048];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  Append(buf);
}

void StructuredError(void*, xmlErrorPtr e) {
  if (!e || !e->message) return;
  std::string msg;
  if (e->line > 0) msg = "Line " + std::to_string(e->line) + ": ";
  msg += e->message;
  if (!msg.empty() && msg.back() != '\n') msg += '\n';
  Append(msg);
}

xmlExternalEntityLoader g_default_loader = nullptr;

// Local files only: a stylesheet's document() may read local documents, never fetch.
xmlParserInputPtr SafeLoader(const char* url, const char* id, xmlParserCtxtPtr ctxt) {
  if (url && (std::strncmp(url, "http:", 5) == 0 || std::strncmp(url, "https:", 6) == 0 ||
              std::strncmp(url, "ftp:", 4) == 0)) {
    Append(std::string("Network access is not allowed: ") + url + "\n");
    return nullptr;
  }
  return g_default_loader ? g_default_loader(url, id, ctxt) : nullptr;
}

std::string Trimmed(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ' || s.back() == '\r')) s.pop_back();
  return s;
}

}  // namespace

void InitXml() {
  static std::once_flag once;
  std::call_once(once, [] {
    xmlInitParser();
    // Saved before it is replaced; a second run would save SafeLoader as its own fallback and
    // recurse without end.
    g_default_loader = xmlGetExternalEntityLoader();
    xmlSetExternalEntityLoader(SafeLoader);
    // libxslt reports through one process-wide function; it writes into the calling
    // thread's capture, so concurrent transforms keep their messages apart.
    xsltSetGenericErrorFunc(nullptr, GenericError);
  });
}

ErrorCapture::ErrorCapture() {
  InitXml();
  // Only the outermost capture creates the text and sets the handlers. A nested one adds to the
  // same text, so what it reads includes earlier messages.
  if (t_depth++ == 0) {
    t_errors = new std::string();
    xmlSetGenericErrorFunc(nullptr, GenericError);
    xmlSetStructuredErrorFunc(nullptr, StructuredError);
  }
}

ErrorCapture::~ErrorCapture() {
  if (--t_depth == 0) {
    xmlSetStructuredErrorFunc(nullptr, nullptr);
    xmlSetGenericErrorFunc(nullptr, nullptr);
    delete t_errors;
    t_errors = nullptr;
  }
}

std::string ErrorCapture::text() const { return t_errors ? Trimmed(*t_errors) : std::string(); }
bool ErrorCapture::empty() const { return text().empty(); }

Source ReadSource(const Value& v) {
  Source s;
  if (v.is_file()) {
    if (auto p = v.path()) {
      s.kind = Source::Kind::kFile;
      s.path = *p;
    }
    return s;
  }
  if (!v.is_text()) return s;
  std::string t = v.text_utf8();
  // The order decides: a leading slash means a POSIX path, a leading XML declaration the document
  // itself, and other texts are tried as an HFS path. XML without that declaration is therefore
  // not parsed as text.
  if (!t.empty() && t[0] == '/') {
    s.kind = Source::Kind::kFile;
    s.path = t;
  } else if (t.rfind("<?xml", 0) == 0) {
    s.kind = Source::Kind::kText;
    s.text = std::move(t);
  } else if (auto p = PosixPathFromHfsPath(t)) {
    s.kind = Source::Kind::kFile;
    s.path = *p;
  } else {
    s.kind = Source::Kind::kUnresolved;
    s.path = std::move(t);
  }
  return s;
}

DocPtr ParseDocument(const Source& s, std::string* error) {
  ErrorCapture capture;
  if (s.kind == Source::Kind::kUnresolved) {
    *error = "The file “" + s.path + "” couldn’t be opened because there is no such file.";
    return nullptr;
  }
  xmlDoc* doc = nullptr;
  if (s.kind == Source::Kind::kFile) {
    // Checked before parsing to give the system's reason, such as a missing file, instead of a
    // parser message.
    struct stat st;
    if (::stat(s.path.c_str(), &st) != 0) {
      // /tmp/a.xml gives a.xml; without a slash, npos + 1 wraps to 0 and the whole path is kept.
      std::string name = s.path.substr(s.path.rfind('/') + 1);
      *error = "The file “" + name + "” couldn’t be opened: " + std::strerror(errno) + ".";
      return nullptr;
    }
    doc = xmlReadFile(s.path.c_str(), nullptr, kSafeParseOptions);
  } else if (s.kind == Source::Kind::kText) {
    doc = xmlReadMemory(s.text.data(), int(s.text.size()), nullptr, nullptr, kSafeParseOptions);
  }
  if (!doc) {
    *error = capture.text();
    if (error->empty()) *error = "The document could not be parsed.";
  }
  return DocPtr(doc);
}

DocPtr ParseSourceArgument(const Value* arg, const ErrorSpec& wrong_type, const ErrorSpec& parse,
                           Status* error) {
  std::optional<Value> v = arg ? UnpackValue(*arg) : std::nullopt;
  Source source = v ? ReadSource(*v) : Source{};
  if (source.kind == Source::Kind::kWrongType) {
    *error = Error(wrong_type);
    return nullptr;
  }
  std::string message;
  DocPtr doc = ParseDocument(source, &message);
  // The caller's status is set only on failure, with the parser's or the system's reason filling
  // the parse error's template.
  if (!doc) *error = Error(parse, message);
  return doc;
}

}  // namespace tovrin::xml
