/* A module that uses the C library: it formats its two arguments with snprintf, reads them back
   with strtod and strtol, sorts a copy on the heap with qsort and returns a sum of what it found. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static int compare_ints(const void *a, const void *b) {
  int x = *(const int *)a, y = *(const int *)b;
  return (x > y) - (x < y);
}

int OPXMod_Load(int a, int b) {
  /* For 5 and 9: "1.25 9" (%g takes the double through soft floating point). */
  char text[32];
  snprintf(text, sizeof text, "%g %d", a / 4.0, b);
  char *end;
  double quarter = strtod(text, &end);
  long second = strtol(end, NULL, 10);

  static const int values[] = {40, 7, 300, 12, 1};
  int *sorted = malloc(sizeof values);
  if (!sorted) return -1;
  memcpy(sorted, values, sizeof values);
  qsort(sorted, sizeof values / sizeof values[0], sizeof values[0], compare_ints);
  /* The smallest, the middle and the largest: 1, 12 and 300. */
  int picked = sorted[0] + 10 * sorted[2] + sorted[4];
  free(sorted);

  /* 125 + 900 + 421 + 6 * 60 (the length of the text) + 3 (strtod stopped at the blank) = 1809. */
  return (int)(quarter * 100) + (int)second * 100 + picked + (int)strlen(text) * 60 + (*end == ' ' ? 3 : 0);
}
