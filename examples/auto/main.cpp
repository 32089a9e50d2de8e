// A program profiled without a line of KOV in its code: built with -finstrument-functions
// and linked with kov::auto, it leaves one profile file per thread whose timers are named
// after its functions (a template at two types, a static function, a member function, the
// functions of its own shared library, and the two threads' work).
#include <cstdio>
#include <thread>

#include "shapes.h"

namespace {

template <typename T>
T Twice(T value) {
  return value + value;
}

template <typename T>
class Accumulator {
 public:
  void Add(T value) { total_ += value; }
  T Total() const { return total_; }

 private:
  T total_ = T();
};

volatile double results[3];

}  // namespace

static int Mix(int value) { return Twice(value) ^ 5; }

// Worker n sums the areas of 10 * n polygons.
void Work(int n) {
  double sum = 0.0;
  for (int i = 0; i < 10 * n; ++i) sum += Twice(shapes::Area(3 + i % 5, 1.0));
  results[n] = sum;
}

int main() {
  std::thread first(Work, 1);
  std::thread second(Work, 2);
  Accumulator<int> mixed;
  for (int i = 0; i < 3; ++i) mixed.Add(Mix(i));
  mixed.Add(1);
  const shapes::Polygon hexagon(6);
  results[0] = hexagon.Perimeter(2.0) + hexagon.Perimeter(1.0);
  first.join();
  second.join();
  std::printf("auto example: %d %g %g %g\n", mixed.Total(), results[0], results[1], results[2]);
  return 0;
}
