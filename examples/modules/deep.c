/* A module that needs more stack than the emulator's default 64 KiB: r1 rounds of a recursion r0
   calls deep, each call with a frame of 1000 bytes (300 and 40: about 300 KiB of stack and 6.6
   million instructions). */
#include <string.h>

static unsigned walk(int depth, unsigned seed) {
  volatile unsigned char frame[1000];
  memset((void *)frame, (int)(seed & 0xff), sizeof frame);
  if (depth == 0) return seed;
  return walk(depth - 1, seed * 33 + frame[depth % 1000]) + frame[0];
}

int OPXMod_Load(int depth, int rounds) {
  unsigned total = 0;
  for (int i = 0; i < rounds; ++i) total += walk(depth, (unsigned)i);
  return (int)(total & 0xffff);
}
