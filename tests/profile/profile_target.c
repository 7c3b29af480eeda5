/* A module whose calls are known: OPXMod_Load(a, b) calls left and right a times each, both of
   which call the shared leaf; depth recurses b levels; forward's call of leaf is a tail call;
   through() calls leaf through a pointer. zelkmod's profile of it must give these counts. */
#define NOINLINE __attribute__((noinline))

volatile int sink;

NOINLINE int leaf(int x) {
  int sum = 0;
  for (int i = 0; i < 8; ++i) /* the hot line */
    sum += (x ^ i) * 3;
  return sum;
}

NOINLINE int left(int x) { return leaf(x) + 1; }

NOINLINE int right(int x) { return leaf(x + 7) - 2; }

/* A tail call: the compiler branches to leaf, which returns to forward's caller. */
NOINLINE int forward(int x) {
  sink = x;
  return leaf(x * 5);
}

NOINLINE int depth(int n) {
  if (n <= 0) return 1;
  int below = depth(n - 1);
  sink = below;
  return below + n;
}

int (*volatile pointer)(int) = leaf;

NOINLINE int through(int x) { return pointer(x) + 3; }

int OPXMod_Load(int a, int b) {
  int total = 0;
  for (int i = 0; i < a; ++i) total += left(i) + right(i);
  total += depth(b);
  total += forward(a);
  total += through(b);
  return total;
}
