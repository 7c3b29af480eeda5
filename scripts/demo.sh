#!/usr/bin/env bash
# Shows the tools at work: installs what is missing, builds everything, then compiles a sample
# ARM program with direct calls and converts it into a module through the listing filter; looks
# inside the module, checks it against the program and runs it on an emulated ARM CPU at two load
# addresses, next to the program run at its link address, with zelkmod; then reports the coverage
# of a sample C file with tarn, and writes it as an lcov tracefile with tarn-lcov that genhtml
# turns into an HTML report under build/coverage-html/.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

bash scripts/install-deps.sh

echo "== building into build/ =="
cmake -S . -B build >/dev/null
# The build's own output is long; it is shown only when something fails.
if ! cmake --build build -j"$(nproc)" >build/demo-build.log 2>&1; then
  cat build/demo-build.log
  exit 1
fi
zelkpack="$root/build/converter/zelkpack"
reloc_filter="$root/build/relocfilter/zelkpack-reloc-filter"
zelkmod="$root/build/zelkmod/zelkmod"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

echo
echo "== module converter =="
# A plain C program whose functions call each other directly, built as today's compilers build
# it: its calls and jumps carry relative records (R_ARM_CALL, R_ARM_JUMP24) besides the
# absolute words (R_ARM_ABS32) that the module fixes up when it is loaded.
sample=call_chain
a=5
b=9
echo "compiling samples/$sample.c for ARM (text at 0, relocations kept, entry OPXMod_Load)"
arm-none-eabi-gcc -marm -march=armv5te -O2 -fno-unwind-tables -fno-asynchronous-unwind-tables \
  -ffreestanding -nostdlib -Wl,-Ttext,0 -Wl,--emit-relocs -Wl,-e,OPXMod_Load \
  -o "$sample.elf" "$root/samples/$sample.c"
echo "  relocation records: $(arm-none-eabi-objdump -r "$sample.elf" | awk '/^[0-9a-f]+ R_ARM_/ {print $2}' |
  sort | uniq -c | awk '{printf "%s%s %s", sep, $1, $2; sep = ", "}')"

echo "converting with the dumper alone: zelkpack $sample.elf $sample.mod arm-none-eabi-objdump"
if "$zelkpack" "$sample.elf" "$sample.mod" arm-none-eabi-objdump 2>refused.txt; then
  echo "UNEXPECTED: the relative records were accepted" >&2
  exit 1
fi
sed 's/^/  refused: /' refused.txt

echo "converting through the filter: zelkpack $sample.elf $sample.mod \"zelkpack-reloc-filter arm-none-eabi-objdump\""
"$zelkpack" "$sample.elf" "$sample.mod" "$reloc_filter arm-none-eabi-objdump"
records=$(arm-none-eabi-objdump -r "$sample.elf" | grep -c R_ARM_ABS32)
echo "  $sample.mod: $(stat -c %s "$sample.mod") bytes, $records absolute words to fix up when loaded"

echo
echo "== module inspector =="
echo "zelkmod info $sample.mod"
"$zelkmod" info "$sample.mod" | sed 's/^/  /'
echo "zelkmod check $sample.mod $sample.elf"
"$zelkmod" check "$sample.mod" "$sample.elf" | sed 's/^/  /'
echo "zelkmod run $sample.mod --args $a $b --load 0x00100000 --load 0x02345670 --compare $sample.elf"
"$zelkmod" run "$sample.mod" --args "$a" "$b" --load 0x00100000 --load 0x02345670 \
  --compare "$sample.elf" | sed 's/^/  /'

echo
echo "== coverage reporter =="
# The coverage inputs of samples/coverage/sum.c are made from a description of its flow graphs
# and counts after one run of the program.
cp "$root/samples/coverage/sum.c" "$root/samples/coverage/twice.h" .
"$root/build/tests/coverage/make_coverage_fixture" "$root/samples/coverage/sum.txt" sum
echo "tarn -b -f sum.c"
"$root/build/coverage/tarn" -b -f sum.c | sed 's/^/  /'
echo "the annotated listing sum.c.tarn:"
sed 's/^/  /' sum.c.tarn

echo
echo "== coverage as an lcov tracefile, and its HTML report =="
echo "tarn-lcov sum.c > sum.info"
"$root/build/tarnlcov/tarn-lcov" sum.c >sum.info
sed 's/^/  /' sum.info
echo "genhtml --branch-coverage -o build/coverage-html sum.info"
rm -rf "$root/build/coverage-html"
# The sources lie in a scratch directory; the report names them without it.
genhtml --branch-coverage --quiet --prefix "$work" -o "$root/build/coverage-html" sum.info
echo "HTML report: $root/build/coverage-html/index.html"
