/* A library of the project that prints: linked into a module with and one without semihosting,
   it must reach the host from the first and stay silent in the second. */
#include <stdio.h>

void shout(const char *text, int times) {
  for (int i = 0; i < times; ++i) printf("%s!\n", text);
}
