/* Prints through the project's library, then ends with exit(r0). */
#include <stdlib.h>

void shout(const char *text, int times);

int OPXMod_Load(int status, int times) {
  shout("hey", times);
  exit(status);
}
