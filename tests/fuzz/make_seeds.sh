#!/usr/bin/env bash
# Rewrites the seed corpora in tests/fuzz/corpus/ from the tests' small ELF files, listings and
# coverage descriptions, and from one sample program built and dumped with the ARM toolchain.
#
# Usage: make_seeds.sh BUILD-DIR   (the fuzz build, where make_fuzz_seeds is built)
set -euo pipefail
build=$(cd "$1" && pwd)
root=$(cd "$(dirname "$0")/../.." && pwd)
corpus="$root/tests/fuzz/corpus"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cmake --build "$build" -j2 --target make_fuzz_seeds zelkpack zelkpack-reloc-filter >/dev/null
ASAN_OPTIONS=detect_leaks=0 "$build/tests/fuzz/make_fuzz_seeds" "$corpus" \
  "$root/samples/coverage/sum.txt"

arm-none-eabi-gcc -marm -march=armv5te -O2 -mlong-calls -fno-unwind-tables \
  -fno-asynchronous-unwind-tables -ffreestanding -nostdlib -Wl,-Ttext,0 -Wl,-z,max-page-size=4096 \
  -Wl,--emit-relocs -Wl,-e,OPXMod_Load -o "$work/lookup.elf" "$root/samples/lookup.c"
(cd "$work" && arm-none-eabi-objdump -r lookup.elf > lookup.lst)
cp "$work/lookup.lst" "$corpus/zelkpack_listing/lookup_sample"
{ cat "$work/lookup.elf"; printf 'ZELKLIST'; cat "$work/lookup.lst"; } \
  > "$corpus/zelkpack_module/lookup_sample"

# A Thumb program linked with libgcc, whose interworking stubs hold absolute addresses; without
# debug sections and page alignment it stays below the smoke run's 8 KB inputs.
for unit in divide divide_zero; do
  arm-none-eabi-gcc -mthumb -march=armv5te -O2 -fno-unwind-tables -fno-asynchronous-unwind-tables \
    -ffreestanding -c -o "$work/$unit.o" "$root/samples/$unit.c"
done
arm-none-eabi-gcc -mthumb -march=armv5te -nostdlib -Wl,-Ttext,0 -Wl,--emit-relocs -Wl,-e,OPXMod_Load \
  -Wl,--use-blx -Wl,--strip-debug -Wl,-z,max-page-size=16 -o "$work/divide.elf" "$work/divide.o" "$work/divide_zero.o" -lgcc
(cd "$work" && arm-none-eabi-objdump -r divide.elf > divide.lst)
{ cat "$work/divide.elf"; printf 'ZELKLIST'; cat "$work/divide.lst"; } \
  > "$corpus/zelkpack_module/divide_stubs"

# zelkmod: a small module by itself, with its ELF file, with its table crossed, and cut short.
# The program is linked without page alignment (-N), so that module and ELF fit a fuzz input.
cat > "$work/small.c" <<'EOF'
static int slots[4];
int value = 7;
int *pointer = &value;
static int twice(int x) { return 2 * x; }
int (*const hook)(int) = twice;
int OPXMod_Load(int a, int b) { slots[a & 3] = b; return hook(*pointer) + slots[1]; }
EOF
arm-none-eabi-gcc -marm -march=armv5te -O2 -fno-unwind-tables -fno-asynchronous-unwind-tables \
  -ffreestanding -nostdlib -Wl,-N -Wl,-Ttext,0 -Wl,--emit-relocs -Wl,-e,OPXMod_Load \
  -o "$work/small.elf" "$work/small.c"
(cd "$work" && "$build/converter/zelkpack" small.elf small.mod \
  "$build/relocfilter/zelkpack-reloc-filter arm-none-eabi-objdump")
mkdir -p "$corpus/zelkmod"
cp "$work/small.mod" "$corpus/zelkmod/module"
{ cat "$work/small.mod"; printf 'ZELKELF'; cat "$work/small.elf"; } > "$corpus/zelkmod/module_and_elf"
{ dd if="$work/small.mod" bs=4 count=1 status=none; dd if="$work/small.mod" bs=4 skip=2 count=1 status=none
  dd if="$work/small.mod" bs=4 skip=1 count=1 status=none; dd if="$work/small.mod" bs=4 skip=3 status=none
} > "$corpus/zelkmod/crossed"
head -c 100 "$work/small.mod" > "$corpus/zelkmod/short"
# Semihosting calls: 32 bytes of memory (":tt", a block naming it at 0x1010), then open it for
# writing, write0 from 0x1000 and exit.
{ cat "$work/small.mod"; printf 'ZELKSH\x20\x00'
  printf ':tt\0\0\0\0\0\0\0\0\0\0\0\0\0\x00\x10\0\0\x04\0\0\0\x03\0\0\0\0\0\0\0'
  printf '\x01\0\0\0\x10\x10\0\0\x04\0\0\0\x00\x10\0\0\x18\0\0\0\x26\0\x02\0'
} > "$corpus/zelkmod/semihosting"
