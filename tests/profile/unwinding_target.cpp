// A C++ module whose frames are left several at a time: an exception thrown three calls down and
// caught by OPXMod_Load's callee, and a longjmp out of two calls. Its profile must stay whole.
#include <setjmp.h>

#include <zelk_runtime.h>

#define NOINLINE __attribute__((noinline))

namespace {

volatile int sink;
jmp_buf back;

struct TooBig {
  int value;
};

NOINLINE int check(int value) {
  if (value > 10) throw TooBig{value};
  return value;
}

NOINLINE int doubled(int value) { return check(value * 2) + 1; }

NOINLINE int quadrupled(int value) { return doubled(value * 2) + 1; }

NOINLINE int caught(int value) {
  try {
    return quadrupled(value);
  } catch (const TooBig& big) {
    return -big.value;
  }
}

NOINLINE void leap(int value) {
  sink = value;
  longjmp(back, value + 1);
}

NOINLINE int hop(int value) {
  leap(value + 1);
  return sink;
}

NOINLINE int jumped(int value) {
  if (int got = setjmp(back)) return got;
  return hop(value);
}

}  // namespace

extern "C" int OPXMod_Load(int a, int b) {
  zelk_run_constructors();
  int total = 0;
  for (int i = 0; i < a; ++i) total += caught(i);
  return total + jumped(b);
}
