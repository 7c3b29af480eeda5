// Writes a C program for the converter's benchmark: two tables of N / 2 addresses each, one in
// .data and one in .rodata, so that the linked ELF holds N R_ARM_ABS32 records.
//
//   make_relocation_source N > big.c
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  long count = argc == 2 ? std::atol(argv[1]) : 0;
  if (count < 2) {
    std::fputs("usage: make_relocation_source N\n", stderr);
    return 2;
  }
  std::puts("int cells[64];");
  std::puts("int spare[16];  /* .bss, where the module's table goes */");
  std::printf("int *writable[%ld] = {\n", count / 2);
  for (long i = 0; i < count / 2; ++i) std::printf("  &cells[%ld],\n", i % 64);
  std::puts("};");
  std::printf("int *const fixed[%ld] = {\n", count - count / 2);
  for (long i = 0; i < count - count / 2; ++i) std::printf("  &cells[%ld],\n", i % 64);
  std::puts("};");
  std::puts("int OPXMod_Load(int i) { return *writable[i & 63] + *fixed[i & 63] + spare[i & 15]; }");
  return 0;
}
