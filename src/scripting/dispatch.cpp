#include "scripting/dispatch.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>

#include "scripting/pack.h"
#include "scripting/request_env.h"
#include "scripting/text.h"

namespace tovrin {
namespace {

// AllElements writes this pair as the selector and ResolveElement compares against it, so both
// must keep using the same constants.
constexpr FourCC kAll = FourCCOf("all "), kAbso = FourCCOf("abso");

Status NoSuchObject(const std::string& what) {
  return Status::Error(-1728, "Can’t get " + what + ".");
}

// What a specifier names, resolved against the dictionary.
struct Resolved {
  const PropertySpec* property = nullptr;       // a property (of the app, an object, an element)
  const PropertyObjectSpec* object = nullptr;   // a property object itself
  const ElementSpec* element = nullptr;         // an element class
  int element_index = -1;                       // 0-based; -1 with all_elements
  bool all_elements = false;
};

bool Resolve(const Descriptor& spec, Host& host, Resolved* out, Status* err);

// Picks an element class by code, then one element by index or name, or the whole collection. Any
// other form is refused. On success it fills element and either element_index or all_elements;
// property and object stay null, which is how GetData recognises an element.
bool ResolveElement(const Descriptor& spec, Host& host, Resolved* out, Status* err) {
  const Descriptor* want = spec.Find(code::kWant);
  const Descriptor* form = spec.Find(code::kForm);
  const Descriptor* seld = spec.Find(code::kSeld);
  FourCC cls = want ? want->CodeValue().value_or(0) : 0;
  const ElementSpec* el = Dictionary::Get().FindElementByCode(cls);
  if (!el || !form || !seld) {
    *err = NoSuchObject("«class " + FourCCToUtf8(cls) + "»");
    return false;
  }
  out->element = el;
  FourCC f = form->CodeValue().value_or(0);
  // A class without a count function has no elements, so each index or name lookup in it ends in
  // an error.
  int n = el->count ? el->count(host) : 0;
  if (f == code::kIndx) {
    // Must come before Unpack, since this selector is a code and not an integer.
    if ((seld->type() == kAbso) && seld->CodeValue() == kAll) {
      out->all_elements = true;
      return true;
    }
    auto idx = Unpack(*seld);
    if (!idx || !idx->is_integer()) {
      *err = NoSuchObject(std::string(el->name));
      return false;
    }
    int64_t i = idx->integer().value;
    // Negative indexes count from the end: with n = 3, -1 becomes 3 and -3 becomes 1, while -4
    // becomes 0 and fails the range check below.
    if (i < 0) i = n + i + 1;
    if (i < 1 || i > n) {
      *err = NoSuchObject("item " + std::to_string(idx->integer().value) + " of " + el->name);
      return false;
    }
    // Scripts count from 1, the host's callbacks from 0: item 2 is stored as 1.
    out->element_index = int(i - 1);
    return true;
  }
  if (f == code::kName) {
    std::u16string name = IsTextType(seld->type()) ? DescriptorTextValue(*seld) : u"";
    // The first match wins, so among elements sharing a name only the lowest index can be reached
    // this way.
    for (int i = 0; i < n; ++i) {
      if (el->name_of && el->name_of(host, i) == name) {
        out->element_index = i;
        return true;
      }
    }
    *err = NoSuchObject(std::string(el->name) + " \"" + ToUtf8(name) + "\"");
    return false;
  }
  *err = NoSuchObject(std::string(el->name));
  return false;
}

// Handles the property form itself and hands every other form to ResolveElement. A property inside
// a container resolves the container first by recursion, then searches that container's own
// property list. On failure *err holds the reason and *out should not be used.
bool Resolve(const Descriptor& spec, Host& host, Resolved* out, Status* err) {
  if (!spec.is_record() || spec.type() != code::kObj) {
    *err = Status::Error(-1728, "Can’t get that object.");
    return false;
  }
  const Descriptor* form = spec.Find(code::kForm);
  FourCC f = form ? form->CodeValue().value_or(0) : 0;
  if (f != code::kProp) return ResolveElement(spec, host, out, err);
  const Descriptor* seld = spec.Find(code::kSeld);
  FourCC pc = seld ? seld->CodeValue().value_or(0) : 0;
  const Descriptor* from = spec.Find(code::kFrom);
  bool from_app = !from || from->type() == code::kNull;
  const Dictionary& dict = Dictionary::Get();
  if (from_app) {
    // Application properties are tried before property objects, so a code present in both lists
    // means the property. ParsePropertyPath looks names up in the same order.
    if (const PropertySpec* p = dict.FindPropertyByCode(pc)) {
      out->property = p;
      return true;
    }
    if (const PropertyObjectSpec* o = dict.FindPropertyObjectByCode(pc)) {
      out->object = o;
      return true;
    }
    *err = NoSuchObject("«property " + FourCCToUtf8(pc) + "»");
    return false;
  }
  Resolved container;
  if (!Resolve(*from, host, &container, err)) return false;
  // props stays null when the container is itself a plain property or a whole collection; asking
  // for a property of either falls through to the error at the end.
  const std::vector<PropertySpec>* props = nullptr;
  if (container.object) props = &container.object->properties;
  if (container.element && !container.all_elements) props = &container.element->properties;
  if (props) {
    for (const auto& p : *props) {
      if (p.code == pc) {
        out->property = &p;
        // The element travels with the property because getters and setters receive its index. For
        // a property object both fields keep their defaults, so the callback gets -1.
        out->element = container.element;
        out->element_index = container.element_index;
        return true;
      }
    }
  }
  *err = NoSuchObject("«property " + FourCCToUtf8(pc) + "»");
  return false;
}

// Reads a whole object into a record keyed by property name. Properties without a getter are left
// out, while one whose getter yields nothing is kept as a missing value. A record is returned in
// either case, which is what lets GetData dereference the result directly.
std::optional<Value> ReadProperties(Host& host, const std::vector<PropertySpec>& props, int element) {
  Record r;
  for (const auto& p : props) {
    if (!p.get) continue;
    auto v = p.get(host, element);
    r.Set(RecordKey(FromUtf8(p.name)), v ? std::move(*v) : Value::MissingValue());
  }
  return Value::RecordOf(std::move(r));
}

Reply GetData(const Descriptor& spec, Host& host) {
  // Getters and counts report failures through a side channel, not their return value. Discarding
  // any leftover here keeps an earlier request's error from being reported as this one's.
  TakePropertyReadError();
  Resolved r;
  Status err;
  bool resolved = Resolve(spec, host, &r, &err);
  // An element count that could not be taken (no display) answers its own error.
  if (Status failed = TakePropertyReadError(); !failed.ok()) return Reply::Error(failed);
  if (!resolved) return Reply::Error(err);
  std::optional<Value> v;
  if (r.property) {
    // A property with no getter answers as if it did not exist.
    if (!r.property->get) return Reply::Error(NoSuchObject(r.property->name));
    v = r.property->get(host, r.element_index);
  } else if (r.object) {
    v = ReadProperties(host, r.object->properties, -1);
  } else if (r.element && r.all_elements) {
    // One record per element, in index order; a collection with no elements gives an empty list,
    // not an error.
    List l;
    int n = r.element->count ? r.element->count(host) : 0;
    for (int i = 0; i < n; ++i) l.push_back(*ReadProperties(host, r.element->properties, i));
    v = Value::ListOf(std::move(l));
  } else if (r.element) {
    v = ReadProperties(host, r.element->properties, r.element_index);
  }
  // Checked again because the getters above may have failed after resolving succeeded; the values
  // gathered so far are then dropped.
  if (Status failed = TakePropertyReadError(); !failed.ok()) return Reply::Error(failed);
  // A getter that returns nothing without reporting an error gives a successful reply with no
  // result.
  if (!v) return Reply::Result(std::nullopt);
  return Reply::Result(MakeDescriptor(*v));
}

// Checks run from the target to the value: the specifier must resolve, name a property and have a
// setter before the data is even looked at. A read-only property therefore answers -10003 even
// when the value is missing too.
Reply SetData(const Descriptor& spec, const Descriptor* data, Host& host) {
  TakePropertyReadError();
  Resolved r;
  Status err;
  bool resolved = Resolve(spec, host, &r, &err);
  if (Status failed = TakePropertyReadError(); !failed.ok()) return Reply::Error(failed);
  if (!resolved) return Reply::Error(err);
  // Whole objects and elements can be read but not assigned; only single properties can.
  if (!r.property) return Reply::Error(Status::Error(-10003, "Access not allowed."));
  if (!r.property->set) return Reply::Error(Status::Error(-10003, "Access not allowed."));
  if (!data) {
    ArgSpec a;
    a.key = "to";
    return Reply::Error(MissingParameterError(a));
  }
  // Describing the property as an argument lets ConvertArgument apply the same type conversion
  // that command parameters get.
  ArgSpec as;
  as.key = r.property->name;
  as.type = r.property->type;
  auto v = ConvertArgument(*data, as, &err);
  if (!v) return Reply::Error(err);
  // Conversion may leave the value as a raw descriptor. It is unpacked for the setter where
  // possible and otherwise passed on unchanged.
  if (v->is_descriptor()) {
    auto u = Unpack(v->descriptor());
    if (u) v = std::move(*u);
  }
  Status s = r.property->set(host, r.element_index, *v);
  if (!s.ok()) return Reply::Error(s);
  return Reply::Result(std::nullopt);
}

}  // namespace

namespace {

// Takes a parameter out of the event (the event is ours; nothing reads it afterwards).
std::optional<Descriptor> TakeParameter(Event& ev, FourCC keyword) {
  // The entry stays in the record with its value moved out, so each keyword should be taken only
  // once.
  for (auto& e : ev.params.mutable_entries())
    if (e.first == keyword) return std::move(e.second);
  return std::nullopt;
}

}  // namespace

void DispatchEvent(Event ev, Host& host, ReplyFn reply) {
  // Whatever needs the desktop during this request reads the client's display here.
  ScopedRequestEnvironment env(ev.attributes);
  if (ev.event_class == event::kCoreSuite &&
      (ev.event_id == event::kGetData || ev.event_id == event::kSetData)) {
    const Descriptor* spec = ev.params.Find(code::kDirect);
    if (!spec) {
      // The direct parameter has no key, so a default ArgSpec describes it in the error.
      ArgSpec a;
      reply(Reply::Error(MissingParameterError(a)));
      return;
    }
    if (ev.event_id == event::kGetData)
      reply(GetData(*spec, host));
    else
      reply(SetData(*spec, ev.params.Find(code::kData), host));
    return;
  }
  if (ev.event_class == event::kAppSuite && ev.event_id == event::kQuit) {
    // The answer is handed over before Terminate is called, so the caller's reply does not depend
    // on how shutdown proceeds.
    reply(Reply::Result(std::nullopt));
    host.Terminate();
    return;
  }
  const CommandSpec* spec = Dictionary::Get().FindByEvent(ev.event_class, ev.event_id);
  // Outside a test build, a test-only command gives the same error as an event that does not
  // exist.
  if (!spec || (spec->test_only && !Dictionary::TestBuild())) {
    reply(Reply::Error(UnknownEventError(ev.event_class, ev.event_id)));
    return;
  }
  // The scripting layer converts each argument by its declared type, before the
  // command sees it.
  std::optional<Value> direct;
  Status err;
  if (spec->has_direct) {
    if (std::optional<Descriptor> d = TakeParameter(ev, code::kDirect)) {
      direct = ConvertArgument(std::move(*d), spec->direct, &err);
      if (!direct) {
        reply(Reply::Error(err));
        return;
      }
    } else if (!spec->direct.optional) {
      reply(Reply::Error(MissingParameterError(spec->direct)));
      return;
    }
  }
  Arguments args;
  // Walks the declared arguments, not the received ones, so undeclared parameters are ignored. An
  // absent optional argument gets no entry in args. The first missing or unconvertible one ends
  // the request before a command object is made.
  for (const ArgSpec& a : spec->args) {
    std::optional<Descriptor> d = TakeParameter(ev, a.code);
    if (!d) {
      if (!a.optional) {
        reply(Reply::Error(MissingParameterError(a)));
        return;
      }
      continue;
    }
    auto v = ConvertArgument(std::move(*d), a, &err);
    if (!v) {
      reply(Reply::Error(err));
      return;
    }
    args.emplace(a.key, std::move(*v));
  }
  std::shared_ptr<Command> cmd = spec->make();
  // From here the duty to call reply passes to RunCommand; nothing in this function may use reply,
  // direct or args afterwards.
  RunCommand(std::move(cmd), spec, std::move(direct), std::move(args), host, std::move(reply));
}

std::optional<Event> BuildCommandEvent(const CommandSpec& spec, std::optional<Descriptor> direct,
                                       std::vector<std::pair<std::string, Descriptor>> args,
                                       Status* error) {
  Event ev;
  ev.event_class = spec.event_class;
  ev.event_id = spec.event_id;
  if (direct) ev.params.Set(code::kDirect, std::move(*direct));
  for (auto& [key, d] : args) {
    const ArgSpec* arg = nullptr;
    for (const ArgSpec& a : spec.args) {
      if (key == a.key) {
        arg = &a;
        break;
      }
    }
    if (!arg) {
      *error = Error(errors::kNoSuchArgument, spec.class_name, key);
      return std::nullopt;
    }
    ev.params.Set(arg->code, std::move(d));
  }
  return ev;
}

Event MakeCommandEvent(const CommandSpec& spec, std::optional<Descriptor> direct,
                       const std::vector<std::pair<std::string, Descriptor>>& args) {
  Status error;
  std::optional<Event> ev = BuildCommandEvent(spec, std::move(direct), args, &error);
  if (!ev) {
    std::fprintf(stderr, "tovrin: programming error: %s\n", ToUtf8(error.message).c_str());
    std::abort();
  }
  return std::move(*ev);
}

// Builds the record Resolve expects for the property form. Containers nest through the from entry:
// "progWin.progMessage" becomes a specifier for progMessage whose from is the specifier for
// progWin.
Descriptor PropertySpecifier(FourCC pc, const Descriptor* from) {
  Descriptor s = Descriptor::Record(code::kObj);
  s.Set(code::kWant, Descriptor::TypeCode(code::kType, code::kProp));
  s.Set(code::kForm, Descriptor::TypeCode(code::kEnum, code::kProp));
  s.Set(code::kSeld, Descriptor::TypeCode(code::kType, pc));
  s.Set(code::kFrom, from ? *from : Descriptor());
  return s;
}

namespace {
// Shared layout of the element specifiers; the form code tells ResolveElement how to read seld.
Descriptor ElementSpecifier(FourCC cls, FourCC form, Descriptor seld) {
  Descriptor s = Descriptor::Record(code::kObj);
  s.Set(code::kWant, Descriptor::TypeCode(code::kType, cls));
  s.Set(code::kForm, Descriptor::TypeCode(code::kEnum, form));
  s.Set(code::kSeld, std::move(seld));
  s.Set(code::kFrom, Descriptor());
  return s;
}
}  // namespace

Descriptor ElementByIndex(FourCC cls, int32_t index1) {
  return ElementSpecifier(cls, code::kIndx, Descriptor::Long(index1));
}
Descriptor ElementByName(FourCC cls, std::u16string_view name) {
  return ElementSpecifier(cls, code::kName, Descriptor::Text(name));
}
Descriptor AllElements(FourCC cls) {
  return ElementSpecifier(cls, code::kIndx, Descriptor::TypeCode(kAbso, kAll));
}

// Accepts a bare name, or an object or one selected element followed by at most one property. For
// "tovrinScreens[2].tovrinBounds" the container is element 2 of tovrinScreens, and the name after
// the dot is looked up in that class's properties. Names are checked against the dictionary here,
// but whether element 2 exists is known only when the event is dispatched.
std::optional<Descriptor> ParsePropertyPath(std::string_view path, Status* error) {
  const Dictionary& dict = Dictionary::Get();
  auto bad = [&](const std::string& why) -> std::optional<Descriptor> {
    *error = Status::Error(-1728, "Can’t get " + std::string(path) + ": " + why + ".");
    return std::nullopt;
  };
  size_t i = 0;
  auto ident = [&]() {
    size_t b = i;
    while (i < path.size() && (std::isalnum(static_cast<unsigned char>(path[i])) || path[i] == '_')) ++i;
    return std::string(path.substr(b, i - b));
  };
  std::string first = ident();
  if (first.empty()) return bad("expected a property name");
  if (i == path.size()) {
    if (auto* p = dict.FindProperty(first)) return PropertySpecifier(p->code);
    if (auto* o = dict.FindPropertyObject(first)) return PropertySpecifier(o->code);
    // A bare element name means the whole collection.
    if (auto* e = dict.FindElement(first)) return AllElements(e->code);
    return bad("no such property");
  }
  Descriptor container;
  const std::vector<PropertySpec>* props = nullptr;
  if (path[i] == '[') {
    const ElementSpec* e = dict.FindElement(first);
    if (!e) return bad("no such elements");
    ++i;
    size_t close = path.find(']', i);
    if (close == std::string_view::npos) return bad("missing ]");
    std::string_view sel = path.substr(i, close - i);
    if (!sel.empty() && sel.front() == '"') {
      // The length check rejects a lone quote, which would otherwise count as both the opening and
      // the closing one.
      if (sel.size() < 2 || sel.back() != '"') return bad("bad element name");
      container = ElementByName(e->code, FromUtf8(sel.substr(1, sel.size() - 2)));
    } else {
      char* end = nullptr;
      std::string s(sel);
      long n = std::strtol(s.c_str(), &end, 10);
      // strtol stops at the first character it cannot use, so "2x" leaves end on the x and is
      // refused. The empty string needs its own test because end then already points at the
      // terminator.
      if (s.empty() || *end) return bad("bad element index");
      container = ElementByIndex(e->code, int32_t(n));
    }
    i = close + 1;
    props = &e->properties;
    // An element may stand alone, as in "tovrinScreens[2]"; a property object with nothing after
    // it was already handled above.
    if (i == path.size()) return container;
  } else {
    const PropertyObjectSpec* o = dict.FindPropertyObject(first);
    if (!o) return bad("no such object");
    container = PropertySpecifier(o->code);
    props = &o->properties;
  }
  if (i >= path.size() || path[i] != '.') return bad("expected .");
  ++i;
  std::string name = ident();
  // The path must end here, so a second dot, as in "a.b.c", is an error.
  if (i != path.size()) return bad("unexpected text after the property name");
  for (const auto& p : *props)
    if (name == p.name) return PropertySpecifier(p.code, &container);
  return bad("no such property");
}

Event MakeGetEvent(const Descriptor& specifier) {
  Event ev;
  ev.event_class = event::kCoreSuite;
  ev.event_id = event::kGetData;
  ev.params.Set(code::kDirect, specifier);
  return ev;
}

Event MakeSetEvent(const Descriptor& specifier, const Descriptor& value) {
  // A set event is a get event with another id and a data parameter.
  Event ev = MakeGetEvent(specifier);
  ev.event_id = event::kSetData;
  ev.params.Set(code::kData, value);
  return ev;
}

}  // namespace tovrin
