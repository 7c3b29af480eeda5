// A C++ module: a virtual class with two shapes, a template, and a static object whose
// constructor runs through zelk_run_constructors().
#include <zelk_runtime.h>

namespace {

struct Shape {
  virtual ~Shape() {}
  virtual int area() const = 0;
};

struct Rectangle : Shape {
  int width, height;
  Rectangle(int w, int h) : width(w), height(h) {}
  int area() const override { return width * height; }
};

struct Square : Shape {
  int side;
  explicit Square(int s) : side(s) {}
  int area() const override { return side * side; }
};

template <typename T, int N>
T sum(const T (&values)[N]) {
  T total = T();
  for (int i = 0; i < N; ++i) total += values[i];
  return total;
}

// Built at run time, not at link time: without the constructor call its base stays 0.
struct Tally {
  int base;
  Tally() : base(sum({-80, 40, 30})) {}
};

Tally tally;

}  // namespace

extern "C" int OPXMod_Load(int a, int b) {
  zelk_run_constructors();
  Rectangle rectangle(a, b);  // 45 for 5 and 9
  Square square(b - a);       // 16
  const Shape* shapes[] = {&rectangle, &square};
  int areas[2];
  for (int i = 0; i < 2; ++i) areas[i] = shapes[i]->area();
  // 45 + 16 - 10 - 9 = 42
  return sum(areas) + tally.base - b;
}
