/* The module the gdb sessions of the tests debug: a call made twice, a global in .data and one in
   .bss, and a fault when r0 asks for one. The markers name the lines the sessions break at. */

int bias = 3;   /* .data */
int calls;      /* .bss */

__attribute__((noinline)) int scale(int value, int factor) {
  int product = value * factor; /* marker: product */
  calls = calls + 1;
  return product + bias;
}

__attribute__((noinline)) void wreck(void) {
  *(volatile int *)0xE0000000u = 1; /* marker: fault */
}

int OPXMod_Load(int a, int b) {
  if (a == 99) wreck();
  int first = scale(a, b);
  int second = scale(first, 2);
  return second - a; /* marker: result */
}
