#include "shapes.h"

#include <cmath>

namespace {

// Not exported: named from the library's own symbol table.
double Apothem(int sides, double length) {
  return length / (2.0 * std::tan(3.14159265358979323846 / sides));
}

}  // namespace

namespace shapes {

double Area(int sides, double length) { return sides * length * Apothem(sides, length) / 2.0; }

Polygon::Polygon(int sides) : sides_(sides) {}

double Polygon::Perimeter(double length) const { return sides_ * length; }

}  // namespace shapes
