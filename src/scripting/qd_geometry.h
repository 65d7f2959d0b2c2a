#pragma once
// Rectangles and points in the QuickDraw layout that screen properties use:
//   'qdrt': four signed 16-bit values, top, left, bottom, right (8 bytes);
//   'QDpt': two signed 16-bit values, vertical, horizontal (4 bytes).
// The descriptors keep that layout; scripts, the client and JSON see a rectangle as the
// list {left, top, right, bottom} and a point as {horizontal, vertical}, and the value
// syntax and JSON print them so (docs/values.md).
#include <cstdint>
#include <optional>

#include "scripting/descriptor.h"
#include "scripting/value.h"

namespace tovrin {

struct QdRect {
  int16_t top = 0, left = 0, bottom = 0, right = 0;
  bool operator==(const QdRect&) const = default;
};

struct QdPoint {
  int16_t v = 0, h = 0;
  bool operator==(const QdPoint&) const = default;
};

// A coordinate truncated toward zero and kept to 16 bits, as the screen properties hold
// them (values beyond ±32767 are clamped rather than wrapped).
int16_t QdCoordinate(double x);

Descriptor RectangleDescriptor(QdRect r);
Descriptor PointDescriptor(QdPoint p);
// Nothing unless d is a 'qdrt' / 'QDpt' atom of the right size.
std::optional<QdRect> RectangleOf(const Descriptor& d);
std::optional<QdPoint> PointOf(const Descriptor& d);

// A rectangle or point as scripts see it: {left, top, right, bottom} or {h, v}, integers.
// Nothing for any other descriptor.
std::optional<List> GeometryAsList(const Descriptor& d);
// The other way: a list of four (two) numbers, each a whole number of 16 bits, made into
// a rectangle (point). Nothing otherwise.
std::optional<Descriptor> RectangleFromList(const List& l);
std::optional<Descriptor> PointFromList(const List& l);

}  // namespace tovrin
