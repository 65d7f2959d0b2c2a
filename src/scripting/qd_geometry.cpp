/*
 * Translates between the packed 16-bit layouts, which put the vertical coordinate first, and
 * script lists, which put the horizontal first. QdCoordinate clamps what it is given, while the
 * list conversions reject anything that does not fit exactly.
 */
#include "scripting/qd_geometry.h"

#include <cmath>
#include <cstring>

namespace tovrin {

int16_t QdCoordinate(double x) {
  if (!(x == x)) return 0;  // NaN
  double t = std::trunc(x);
  // Clamping comes before the cast, since casting an out-of-range double is undefined: 40000.5
  // gives 32767, -2.7 gives -2.
  if (t > 32767) return 32767;
  if (t < -32768) return -32768;
  return int16_t(t);
}

Descriptor RectangleDescriptor(QdRect r) {
  int16_t f[4] = {r.top, r.left, r.bottom, r.right};
  return Descriptor::Atom(code::kQdrt, std::string(reinterpret_cast<const char*>(f), sizeof f));
}

Descriptor PointDescriptor(QdPoint p) {
  int16_t f[2] = {p.v, p.h};
  return Descriptor::Atom(code::kQDpt, std::string(reinterpret_cast<const char*>(f), sizeof f));
}

std::optional<QdRect> RectangleOf(const Descriptor& d) {
  // The size test guards the copy below, which reads exactly 8 bytes.
  if (d.form() != Descriptor::Form::kAtom || d.type() != code::kQdrt || d.data().size() != 8)
    return std::nullopt;
  int16_t f[4];
  std::memcpy(f, d.data().data(), sizeof f);
  return QdRect{f[0], f[1], f[2], f[3]};
}

std::optional<QdPoint> PointOf(const Descriptor& d) {
  if (d.form() != Descriptor::Form::kAtom || d.type() != code::kQDpt || d.data().size() != 4)
    return std::nullopt;
  int16_t f[2];
  std::memcpy(f, d.data().data(), sizeof f);
  return QdPoint{f[0], f[1]};
}

std::optional<List> GeometryAsList(const Descriptor& d) {
  // Top 10, left 20, bottom 110, right 220 becomes {20, 10, 220, 110}.
  if (auto r = RectangleOf(d))
    return List{Value::Int(r->left), Value::Int(r->top), Value::Int(r->right), Value::Int(r->bottom)};
  if (auto p = PointOf(d)) return List{Value::Int(p->h), Value::Int(p->v)};
  return std::nullopt;
}

namespace {

bool Coordinates(const List& l, size_t n, int16_t* out) {
  if (l.size() != n) return false;
  for (size_t i = 0; i < n; ++i) {
    if (!l[i].is_integer() && !l[i].is_real()) return false;
    double x = l[i].number();
    // NaN fails the first test because it never equals itself, infinities fail the range, and 2.5
    // is refused, not rounded. On failure, out may be partly filled.
    if (std::nearbyint(x) != x || x < -32768 || x > 32767) return false;
    out[i] = int16_t(x);
  }
  return true;
}

}  // namespace

std::optional<Descriptor> RectangleFromList(const List& l) {
  int16_t c[4];  // left, top, right, bottom
  if (!Coordinates(l, 4, c)) return std::nullopt;
  return RectangleDescriptor(QdRect{c[1], c[0], c[3], c[2]});
}

std::optional<Descriptor> PointFromList(const List& l) {
  int16_t c[2];  // h, v
  if (!Coordinates(l, 2, c)) return std::nullopt;
  return PointDescriptor(QdPoint{c[1], c[0]});
}

}  // namespace tovrin
