#pragma once
// JSON for `tovrin call --json` and `tovrin --json`, and for the update checker's feed:
// values in the mapping of docs/values.md (texts as strings, integers without a fraction,
// reals always with one, tagged objects such as {"$date": …} for the kinds JSON lacks),
// and the request lines of the machine interface. Strict: one value per text, no
// trailing garbage, nesting at most kMaxValueDepth, numbers that fit their kind.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "scripting/descriptor.h"
#include "scripting/status.h"
#include "scripting/value.h"

namespace tovrin::json {

// Appends the JSON of a value.
void AppendValue(const Value& v, std::string* out);
std::string Format(const Value& v);
// Appends a JSON string (quotes included). Unpaired surrogates are written as \u escapes,
// so every UTF-16 text reads back unchanged.
void AppendString(std::u16string_view text, std::string* out);
void AppendUtf8String(std::string_view utf8, std::string* out);
// What AppendString writes between the quotes, for the n UTF-16 units at utxt (host
// order): a long text written in parts. A part that ends between the two units of a
// surrogate pair would write them as two escapes, not as their character.
void AppendStringBody(const char* utxt, size_t units, std::string* out);

// Parses a whole text holding one JSON value. Relative "$file" paths are taken against
// base_dir. On failure *error names the problem and its position.
std::optional<Value> Parse(std::string_view text, std::string_view base_dir, std::string* error);

// The same, packed: exactly MakeDescriptor(*Parse(…)), made without the values in
// between (lists and texts go straight into descriptors).
std::optional<Descriptor> ParsePacked(std::string_view text, std::string_view base_dir,
                                      std::string* error);

// Appends the JSON of what unpacking d gives (Unpack), made without the values in between
// for lists and texts; an item that unpacks to nothing is null. False (and nothing
// appended) when d itself unpacks to nothing.
bool AppendUnpacked(const Descriptor& d, std::string* out);

// One request line of `call --json`. Values are packed as they are read.
struct Request {
  enum class Kind { kCommand, kGet, kSet };
  Kind kind = Kind::kCommand;
  std::string name;                  // class or handler name, or the property path
  std::optional<Descriptor> direct;  // kCommand: "direct"
  std::vector<std::pair<std::string, Descriptor>> args;  // kCommand: "args", in order
  std::optional<Descriptor> to;      // kSet: "to"
  std::string id;                    // "id": the JSON text of any value, echoed; empty: none
  bool names = false;                // "names": true: keyword entries by dictionary name
};

// Error numbers of requests refused before they reach a command.
inline constexpr int kMalformedRequest = -2740;

// Parses one request line; a malformed line gives nothing with *error set
// (kMalformedRequest, or −1700 for a tagged value that cannot be made).
std::optional<Request> ParseRequest(std::string_view line, std::string_view base_dir, Status* error);

}  // namespace tovrin::json
