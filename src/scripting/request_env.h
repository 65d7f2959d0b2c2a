#pragma once
// The desktop environment of the request being dispatched: the requesting client's
// DISPLAY and XAUTHORITY, taken from the event's 'disp' and 'xaut' attributes. Set by the
// dispatcher on the main thread for the synchronous part of a request (the entry
// operation, a property read or write); whatever needs the desktop reads it there.
#include <cstdint>
#include <functional>
#include <string>

#include "scripting/descriptor.h"

namespace tovrin {

struct RequestEnvironment {
  std::string display;     // empty: the client had no DISPLAY
  std::string xauthority;  // empty: none given
  // Whether the requesting client has gone away (its connection hung up), for a command
  // that waits on its behalf; empty when the request did not come over a connection.
  std::function<bool()> client_gone;
};

inline constexpr FourCC kDisplayAttribute = FourCCOf("disp"), kXauthorityAttribute = FourCCOf("xaut");

// The environment of the request now being dispatched (an empty one outside a request).
const RequestEnvironment& CurrentRequestEnvironment();

// A number that changes with every request dispatched (every outermost scope below):
// what a request may cache for its own duration (a screen snapshot) is keyed by it.
uint64_t CurrentRequestSerial();

// Makes `gone` the client-gone test of the requests dispatched during its lifetime (the
// connection sets it around the dispatch of each of its requests); nests.
class ScopedClientGoneTest {
 public:
  explicit ScopedClientGoneTest(std::function<bool()> gone);
  ~ScopedClientGoneTest();
  ScopedClientGoneTest(const ScopedClientGoneTest&) = delete;
  ScopedClientGoneTest& operator=(const ScopedClientGoneTest&) = delete;

 private:
  std::function<bool()> saved_;
};

// Makes the environment of `attributes` current for its lifetime; nests.
class ScopedRequestEnvironment {
 public:
  explicit ScopedRequestEnvironment(const Descriptor& attributes);
  explicit ScopedRequestEnvironment(RequestEnvironment env);
  ~ScopedRequestEnvironment();
  ScopedRequestEnvironment(const ScopedRequestEnvironment&) = delete;
  ScopedRequestEnvironment& operator=(const ScopedRequestEnvironment&) = delete;

 private:
  RequestEnvironment saved_;
};

// Registers fn to be called on the main thread whenever a request that brings a display
// becomes current (before it is handled): for models that wait for a display to show
// themselves on (the status item of a daemon started without one).
void OnRequestWithDisplay(std::function<void(const RequestEnvironment&)> fn);

// Adds this process's DISPLAY and XAUTHORITY (when set) to an event's attributes: the
// client does this for every request that may need the desktop.
void AttachDisplayEnvironment(Descriptor* attributes);

}  // namespace tovrin
