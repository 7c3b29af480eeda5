/* A module that links a library of the project: checksum_digits comes from the static library
   checksum, whose header the module's target includes. */
#include <checksum.h>

#ifndef DIGITS_SCALE
#error "DIGITS_SCALE comes from target_compile_definitions on the module"
#endif

int OPXMod_Load(int a, int b) {
  /* For 5 and 9: 45 * 1000 + 9 = 45009, whose digits sum to 18; 18 / 3 = 6; 6 * 7 = 42. */
  return checksum_digits(a * b * 1000 + b, 3) * DIGITS_SCALE;
}
