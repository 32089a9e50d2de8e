// The example's shared library: a polygon and the area of a regular one.
#ifndef KOV_EXAMPLES_AUTO_SHAPES_H_
#define KOV_EXAMPLES_AUTO_SHAPES_H_

namespace shapes {

/// The area of a regular polygon with this many sides of this length.
double Area(int sides, double length);

/// A regular polygon.
class Polygon {
 public:
  /// A polygon with this many sides.
  explicit Polygon(int sides);
  /// The length around it when every side has this length.
  double Perimeter(double length) const;

 private:
  int sides_;
};

}  // namespace shapes

#endif  // KOV_EXAMPLES_AUTO_SHAPES_H_
