/*
 * Keeps the desktop environment of the request being dispatched in one process-wide slot, beside a
 * serial, a nesting depth, a client-gone test and a list of display hooks. A connection sets the
 * gone test first; the scope built from the event's attributes then copies that test into the new
 * environment. Scopes save the previous state and put it back when destroyed, so they must end in
 * reverse order of their creation.
 */
#include "scripting/request_env.h"

#include <cstdlib>
#include <vector>

#include "scripting/pack.h"
#include "scripting/text.h"

namespace tovrin {
namespace {

// Main thread only, like the dispatch that sets it.
RequestEnvironment& Current() {
  static RequestEnvironment env;
  return env;
}

// Gives an empty string when the attributes are no record, the key is absent or its value is not
// text.
std::string TextAttribute(const Descriptor& attributes, FourCC key) {
  const Descriptor* d = attributes.is_record() ? attributes.Find(key) : nullptr;
  if (!d || !IsTextType(d->type())) return {};
  return ToUtf8(DescriptorTextValue(*d));
}

std::vector<std::function<void(const RequestEnvironment&)>>& DisplayHooks() {
  static std::vector<std::function<void(const RequestEnvironment&)>> hooks;
  return hooks;
}

uint64_t& Serial() {
  static uint64_t serial = 0;
  return serial;
}

std::function<bool()>& GoneTest() {
  static std::function<bool()> gone;
  return gone;
}

int& Depth() {
  static int depth = 0;
  return depth;
}

}  // namespace

// There is no removal, so whatever fn captures must stay valid as long as requests can arrive.
void OnRequestWithDisplay(std::function<void(const RequestEnvironment&)> fn) {
  DisplayHooks().push_back(std::move(fn));
}

const RequestEnvironment& CurrentRequestEnvironment() { return Current(); }

uint64_t CurrentRequestSerial() { return Serial(); }

ScopedRequestEnvironment::ScopedRequestEnvironment(const Descriptor& attributes)
    : ScopedRequestEnvironment(RequestEnvironment{TextAttribute(attributes, kDisplayAttribute),
                                                  TextAttribute(attributes, kXauthorityAttribute), GoneTest()}) {}

ScopedClientGoneTest::ScopedClientGoneTest(std::function<bool()> gone) : saved_(std::move(GoneTest())) {
  GoneTest() = std::move(gone);
}

ScopedClientGoneTest::~ScopedClientGoneTest() { GoneTest() = std::move(saved_); }

ScopedRequestEnvironment::ScopedRequestEnvironment(RequestEnvironment env) : saved_(std::move(Current())) {
  // Only the outermost scope moves the serial: from 0 it becomes 1 on entry, stays 1 in nested
  // scopes and becomes 2 on exit.
  if (Depth()++ == 0) ++Serial();
  Current() = std::move(env);
  // The hooks run after the slot is filled, so they can also read it through
  // CurrentRequestEnvironment().
  if (!Current().display.empty())
    for (auto& fn : DisplayHooks()) fn(Current());
}

ScopedRequestEnvironment::~ScopedRequestEnvironment() {
  Current() = std::move(saved_);
  if (--Depth() == 0) ++Serial();  // what comes after this request is another one
}

void AttachDisplayEnvironment(Descriptor* attributes) {
  if (const char* disp = std::getenv("DISPLAY"); disp && *disp)
    attributes->Set(kDisplayAttribute, Descriptor::Text(FromUtf8(disp)));
  if (const char* xa = std::getenv("XAUTHORITY"); xa && *xa)
    attributes->Set(kXauthorityAttribute, Descriptor::Text(FromUtf8(xa)));
}

}  // namespace tovrin
