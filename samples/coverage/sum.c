/*
 * Returns 0: i runs only 0 to 2, so twice never runs.
 */
#include "twice.h"

static int pick(int v)
{
  if (v > 2)
    return twice(v);
  return 0;
}

int main(void)
{
  int sum = 0;
  for (int i = 0; i < 3; i++)
    sum += pick(i);
  return sum;
}
