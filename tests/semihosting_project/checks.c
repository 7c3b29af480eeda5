/* A small suite in the manner of Unity: each failing check prints where and what, and the module
   exits with the number of failures. */
#include <stdio.h>
#include <stdlib.h>

static int failures;

#define CHECK_EQUAL_INT(expected, actual)                                                      \
  do {                                                                                         \
    int e = (expected), a = (actual);                                                          \
    if (e != a) {                                                                              \
      printf("checks.c:%d:%s:FAIL: Expected %d Was %d\n", __LINE__, __func__, e, a);           \
      ++failures;                                                                              \
    }                                                                                          \
  } while (0)

static int add(int a, int b) { return a + b; }

static void test_add_small(void) { CHECK_EQUAL_INT(5, add(2, 3)); }
static void test_add_negative(void) { CHECK_EQUAL_INT(-2, add(-1, 1)); }

int OPXMod_Load(int a, int b) {
  (void)a;
  (void)b;
  test_add_small();
  test_add_negative();
  printf("2 Tests %d Failures 0 Ignored\n", failures);
  exit(failures);
}
