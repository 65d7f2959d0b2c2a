#pragma once
// The conversion object of hosted scripts, `tovrin.ObjectWithFords()`: between the values
// scripts use (files, aliases, dates, script data: descriptors) and the platform's objects
// (URLs, instants, bytes), plus dates from text, a few mathematical functions, the event
// pump and class lookup. Its methods are named by the selectors without colons:
//
//   local f = tovrin.ObjectWithFords()
//   f:ford(v)  f:fordDeep(v)  f:fordListItems(l)  f:fordRecordValues(r)
//   f:fordAliasToNSURL(a)  f:fordFileToNSURL(file)  f:fordAnyToURL(x)
//   f:fordNSURLToHFSPath(u)  f:fordNSURLToHFSPathFull(u)  f:fordHFSPathToNSURL(text)
//   f:fordNSDateToASDate(i)  f:fordASDateToNSDate(d)  f:fordNSDataToASData(b)
//   f:fordASDataToNSData(desc)  f:fordDateString(text)  f:fordTrig{"sin", 90, true}
//   f:fordEvent()  f:theClass("NSURL")
//
// An operation given a value of the wrong kind gives nil.
#include <string_view>

struct lua_State;

namespace tovrin::hosted {

// tovrin.ObjectWithFords(): pushes a new conversion object.
int NewObjectWithFords(lua_State* L);

// ---- the pure parts, for tests and for the classes
// fordDateString: seconds since 2001 (local time, TZ read now).
double DateFromNumbersIn(std::string_view text);
// fordTrig: false for an unknown name or a NaN result.
bool Trig(std::string_view name, double x, bool degrees, double* result);

}  // namespace tovrin::hosted
