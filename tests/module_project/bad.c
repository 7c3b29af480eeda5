/* An address taken in code: on ARMv7-A without -mword-relocations, a MOVW/MOVT pair. For 5 and 9
   a module returns 14. */
static int counter;

int OPXMod_Load(int a, int b) {
  counter += a;
  return counter + b;
}
