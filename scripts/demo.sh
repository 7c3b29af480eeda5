#!/usr/bin/env bash
# Shows the tools at work and leaves what they made in build/demo/: installs what is missing,
# builds the five tools and the coverage fixture maker, compiles a sample ARM program and converts
# it into a module through the listing filter, looks inside the module, checks it against the
# program and runs it on an emulated ARM CPU with zelkmod; builds and tests a C++ module project
# with the installed CMake package and reports the coverage of its test; then reports the coverage of a sample C
# file with tarn, writes it as an lcov tracefile with tarn-lcov and turns that into an HTML report
# with genhtml. Every command shown after "$ " is the command that runs, in build/demo/.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

bash scripts/install-deps.sh

# An argument is shown in double quotes when the shell would otherwise split or expand it.
quote() {
  if [[ $1 =~ ^[A-Za-z0-9_./,:=+@%-]+$ ]]; then printf '%s' "$1"; else printf '"%s"' "$1"; fi
}
shown() {
  local line='$' argument
  for argument in "$@"; do line+=" $(quote "$argument")"; done
  printf '%s' "$line"
}
# Shows a command and runs it; show_into FILE also sends its standard output into FILE.
show() {
  echo "$(shown "$@")"
  "$@"
}
show_into() {
  local file=$1
  shift
  echo "$(shown "$@") > $file"
  "$@" >"$file"
}

targets=(zelkpack zelkpack-reloc-filter zelkmod tarn tarn-lcov make_coverage_fixture)
echo "== building ${targets[*]} into build/ =="
echo "(about a minute on two cores the first time)"
mkdir -p build
started=$SECONDS
echo "$(shown cmake -S . -B build) > build/demo-build.log 2>&1"
if ! cmake -S . -B build >build/demo-build.log 2>&1; then
  cat build/demo-build.log
  exit 1
fi
for target in "${targets[@]}"; do
  echo "$(shown cmake --build build -j"$(nproc)" --target "$target") >> build/demo-build.log 2>&1   ($((SECONDS - started)) s so far)"
  if ! cmake --build build -j"$(nproc)" --target "$target" >>build/demo-build.log 2>&1; then
    cat build/demo-build.log
    exit 1
  fi
done
echo "built in $((SECONDS - started)) s"
# The tools are run by name from the build tree, as an installed copy would be.
export PATH="$root/build/converter:$root/build/relocfilter:$root/build/zelkmod:$root/build/tarn:$root/build/tarnlcov:$root/build/tests/tarn:$PATH"

rm -rf build/demo
mkdir -p build/demo
cd build/demo
echo
echo "Working in build/demo/, which stays when the demo ends."

echo
echo "== module converter =="
# A plain C program whose functions call each other directly, built as today's compilers build
# it: its calls and jumps carry relative records (R_ARM_CALL, R_ARM_JUMP24) besides the
# absolute words (R_ARM_ABS32) that the module fixes up when it is loaded.
echo "# a sample program with direct calls, compiled for ARM: text at 0, relocation records kept, entry OPXMod_Load"
show cp ../../samples/call_chain.c .
show arm-none-eabi-gcc -marm -march=armv5te -O2 -fno-unwind-tables -fno-asynchronous-unwind-tables \
  -ffreestanding -nostdlib -Wl,-Ttext,0 -Wl,-z,max-page-size=4096 -Wl,--emit-relocs -Wl,-e,OPXMod_Load \
  -o call_chain.elf call_chain.c
echo "# the dumper alone lists the direct calls as R_ARM_CALL, which the converter refuses:"
if show zelkpack call_chain.elf call_chain.mod arm-none-eabi-objdump; then
  echo "UNEXPECTED: the relative records were accepted" >&2
  exit 1
fi
echo "# the listing filter gives those records a type the converter skips; this is what it reads:"
show_into call_chain.listing zelkpack-reloc-filter arm-none-eabi-objdump -r call_chain.elf
show grep -c R_ARM_ABS32 call_chain.listing
show zelkpack call_chain.elf call_chain.mod "zelkpack-reloc-filter arm-none-eabi-objdump"

echo
echo "== module inspector =="
show zelkmod info call_chain.mod
show zelkmod check call_chain.mod call_chain.elf
show zelkmod run call_chain.mod --args 5 9 --load 0x00100000 --load 0x02345670 --compare call_chain.elf

echo
echo "== a module project with CMake =="
# The tools installed with their CMake package, and the C++ example module (a virtual class, a
# template, a static object built by its constructor, newlib) built for ARMv5TE Thumb as a
# module author builds it, then run by its test at three load addresses against its ELF. With
# ZELK_COVERAGE the test also writes which lines, functions and branches of shapes.cpp its run
# reached, and zelk_coverage turns that into an HTML report.
show cmake --install .. --prefix "$PWD/prefix"
show cmake -S ../../examples/modules -B modules --toolchain "$PWD/prefix/share/ZelkTools/zelk-toolchain.cmake" \
  -DCMAKE_PREFIX_PATH="$PWD/prefix" -DZELK_COVERAGE=ON
show cmake --build modules --target shapes_armv5te_thumb_mod
show ctest --test-dir modules -R shapes_armv5te_thumb
show zelkmod run modules/shapes_armv5te_thumb.mod --args 5 9 --load 0x00100000 --load 0x02345670 \
  --compare modules/shapes_armv5te_thumb.elf
echo "# the coverage of the module's test, from the emulator's run, as an HTML report:"
show cmake --build modules --target zelk_coverage
show grep -E '^(SF|FNF|FNH|BRF|BRH|LF|LH):' modules/coverage/coverage.info

echo
echo "== coverage reporter =="
# The coverage inputs of samples/coverage/sum.c are made from a description of its flow graphs
# and counts after one run of the program, as an instrumented build and one run would leave them.
show cp ../../samples/coverage/sum.c ../../samples/coverage/twice.h ../../samples/coverage/sum.txt .
show make_coverage_fixture sum.txt sum
show ls sum.bb sum.bbg sum.da
show tarn -b -f sum.c
show cat sum.c.tarn

echo
echo "== coverage as an lcov tracefile, and its HTML report =="
show_into sum.info tarn-lcov sum.c
show cat sum.info
# lcov 2 would derive each function's last line from the lines after it, with a warning, as a
# tracefile lcov 1 reads names none; it is told not to.
genhtml_options=(--branch-coverage)
if [[ $(lcov --version) =~ version\ ([0-9]+) ]] && [ "${BASH_REMATCH[1]}" -ge 2 ]; then
  genhtml_options+=(--rc derive_function_end_line=0)
fi
show genhtml "${genhtml_options[@]}" --quiet -o coverage-html sum.info

echo
echo "== left in build/demo/ =="
echo "call_chain.c, call_chain.elf   the sample ARM program and its executable"
echo "call_chain.listing             the relocation listing the converter reads"
echo "call_chain.mod                 the module"
echo "prefix/                        the tools installed, with their CMake package"
echo "modules/shapes_armv5te_thumb.* the C++ example module, its ELF and its build"
echo "modules/coverage/index.html    the HTML report of the module test's coverage"
echo "sum.bb, sum.bbg, sum.da        the coverage inputs of sum.c"
echo "sum.c.tarn, twice.h.tarn       the annotated listings"
echo "sum.info                       the lcov tracefile"
echo "coverage-html/index.html       the HTML report"
