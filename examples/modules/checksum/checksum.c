/* Built as a static library with the options of a module's target (Zelk::<target>), and linked
   into modules with target_link_libraries: it needs the C library and libgcc after it. */
#include "checksum.h"

#include <stdio.h>
#include <string.h>

int checksum_digits(int value, int divisor) {
  char text[16];
  snprintf(text, sizeof text, "%d", value);
  int sum = 0;
  for (size_t i = 0; i < strlen(text); ++i)
    if (text[i] >= '0' && text[i] <= '9') sum += text[i] - '0';
  return sum / divisor;
}
