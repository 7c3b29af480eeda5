// A C++ module built with EXCEPTIONS: a throw caught by a base class two calls up, with a
// string's destructor run on the way; a rethrow; and std::bad_alloc once the heap is used up.
#include <zelk_runtime.h>

#include <memory>
#include <new>
#include <string>
#include <vector>

namespace {

struct Failure {
  virtual ~Failure() = default;
  virtual int code() const { return 1; }
};

struct Overflow : Failure {
  int value;
  explicit Overflow(int v) : value(v) {}
  int code() const override { return value; }
};

int live_strings = 0;

struct Counted {
  std::string text{"held while the exception passes"};
  Counted() { ++live_strings; }
  ~Counted() { --live_strings; }
};

__attribute__((noinline)) int check(int value) {
  if (value > 100) throw Overflow(value);
  return value;
}

__attribute__((noinline)) int doubled(int value) {
  Counted held;
  return check(value * 2);
}

// Caught by the base class, two calls up: 2a when it is small enough, else -2a.
int caught_by_base(int value) {
  try {
    return doubled(value);
  } catch (const Failure& failure) {
    return -failure.code();
  }
}

// Caught, counted and thrown again to the outer handler.
int rethrown(int value, int& rethrows) {
  try {
    try {
      check(value);
    } catch (const Overflow&) {
      ++rethrows;
      throw;
    }
  } catch (const Failure& failure) {
    return failure.code();
  }
  return 0;
}

// Takes blocks of 1 KiB until new fails; 1 when that was std::bad_alloc, and every block is
// given back on the way out.
int exhausted() {
  std::vector<std::unique_ptr<char[]>> blocks;
  blocks.reserve(1024);
  try {
    for (;;) blocks.emplace_back(new char[1024]);
  } catch (const std::bad_alloc&) {
    return blocks.size() > 8 ? 1 : 0;
  }
}

}  // namespace

extern "C" int OPXMod_Load(int a, int b) {
  zelk_run_constructors();
  int rethrows = 0;
  int small = caught_by_base(a);          // 10 for 5
  int large = caught_by_base(b * 10);     // -180 for 9
  int again = rethrown(b * 100, rethrows);  // 900
  int failed = exhausted();               // 1
  // 10 - 180 + 900 + 1 * 100 + 1 * 1000 - 0 = 1830 for 5 and 9; again after the heap was used up.
  return small + large + again + failed * 100 + rethrows * 1000 - live_strings + exhausted() - 1;
}
