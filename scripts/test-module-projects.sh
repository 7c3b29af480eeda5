#!/usr/bin/env bash
# Uses the built tools as a module author would: installs them into a temporary prefix, then
# configures the example module projects with the installed toolchain file and package, builds
# them and runs their tests on the emulator; and checks that a project with a mistake stops, or
# its test fails, with the tools' own message; then runs the docs' commands (scripts/doc-test.sh)
# against the installed tools. Usage: scripts/test-module-projects.sh [BUILD-DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
jobs=$(nproc)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix="$work/prefix"
cmake --install "$build" --prefix "$prefix" >/dev/null
configure() {
  cmake -S "$1" -B "$2" --toolchain "$prefix/share/ZelkTools/zelk-toolchain.cmake" \
    -DCMAKE_PREFIX_PATH="$prefix" "${@:3}"
}

echo "-- the example modules, with their tests' coverage and profiles"
configure examples/modules "$work/examples" -DZELK_COVERAGE=ON -DZELK_PROFILE=ON >/dev/null
cmake --build "$work/examples" -j "$jobs" >"$work/examples.log" 2>&1 || { cat "$work/examples.log"; exit 1; }
ctest --test-dir "$work/examples" --output-on-failure -j "$jobs"
# The merged tracefile holds both sources, and genhtml renders it without a warning.
cmake --build "$work/examples" --target zelk_coverage >"$work/coverage.log" 2>&1 || { cat "$work/coverage.log"; exit 1; }
if grep -qi warning "$work/coverage.log"; then
  echo "FAIL: the coverage report has warnings"; cat "$work/coverage.log"; exit 1
fi
for source in stats.c shapes.cpp; do
  grep -q "^SF:.*/examples/modules/$source\$" "$work/examples/coverage/coverage.info" ||
    { echo "FAIL: no coverage of $source"; exit 1; }
done
[ -f "$work/examples/coverage/index.html" ] || { echo "FAIL: no coverage report"; exit 1; }
echo "-- the example modules' coverage: $work/examples/coverage/index.html"
# Each test's profile, which callgrind_annotate reads, with the C++ module's throws in it.
for test in stats_armv5te_arm_runs errors_armv7a_thumb2_runs; do
  profile="$work/examples/profile/$test.callgrind"
  callgrind_annotate "$profile" >"$work/annotated.txt" 2>&1 || { echo "FAIL: $profile"; cat "$work/annotated.txt"; exit 1; }
  grep -q 'PROGRAM TOTALS' "$work/annotated.txt" || { echo "FAIL: no total in $profile"; exit 1; }
done
grep -q ' __cxa_throw$' "$work/examples/profile/errors_armv7a_thumb2_runs.callgrind" ||
  { echo "FAIL: the throws are not in the profile"; exit 1; }
echo "-- the example modules' profiles: $work/examples/profile/"

echo "-- the README's one-module project, with exactly the README's commands"
cmake -S examples/calc -B "$work/calc" --toolchain "$prefix/share/ZelkTools/zelk-toolchain.cmake" \
  -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$work/calc" >"$work/calc.log" 2>&1 || { cat "$work/calc.log"; exit 1; }
ctest --test-dir "$work/calc" --output-on-failure

echo "-- modules that make memory mistakes, named by zelkmod's memory checks"
configure tests/memcheck_project "$work/memcheck" >/dev/null
cmake --build "$work/memcheck" -j "$jobs" >"$work/memcheck.log" 2>&1 || { cat "$work/memcheck.log"; exit 1; }
ctest --test-dir "$work/memcheck" --output-on-failure -j "$jobs" -LE expected_failure
# A module test that writes past a heap block fails, and its output names the block.
if ctest --test-dir "$work/memcheck" --output-on-failure -L expected_failure >"$work/memcheck-tests.log" 2>&1; then
  echo "FAIL: a module test that writes past a heap block passed"; cat "$work/memcheck-tests.log"; exit 1
fi
if [ "$(grep -c 'is 0 bytes past the end of a block of 10 bytes allocated at mistakes.c' "$work/memcheck-tests.log")" -lt 2 ]; then
  echo "FAIL: the failing module test does not name the block"; cat "$work/memcheck-tests.log"; exit 1
fi
bash tests/memcheck_project/check_runs.sh "$work/memcheck" "$prefix/bin/zelkmod"

echo "-- modules that reach the host through semihosting, and the same without it"
configure tests/semihosting_project "$work/semihosting" >/dev/null
cmake --build "$work/semihosting" -j "$jobs" >"$work/semihosting.log" 2>&1 ||
  { cat "$work/semihosting.log"; exit 1; }
ctest --test-dir "$work/semihosting" --output-on-failure -j "$jobs" -LE expected_failure
bash tests/semihosting_project/check_runs.sh "$work/semihosting" "$prefix/bin/zelkmod"
# The Unity-style suite fails, and ctest's output names the failing check.
if ctest --test-dir "$work/semihosting" --output-on-failure -L expected_failure >"$work/checks.log" 2>&1; then
  echo "FAIL: the failing suite passed"; cat "$work/checks.log"; exit 1
fi
for target in armv5te_arm armv5te_thumb armv7a_thumb2; do
  grep -q "checks_${target}_fail" "$work/checks.log" || { cat "$work/checks.log"; exit 1; }
done
if [ "$(grep -c '^checks.c:20:test_add_negative:FAIL: Expected -2 Was 0$' "$work/checks.log")" -lt 3 ]; then
  echo "FAIL: ctest's output does not name the failing check"; cat "$work/checks.log"; exit 1
fi
echo "-- the failing suite's check is named in ctest's output"

# Whether the log holds the message; CMake wraps its own messages, so line ends count as blanks.
says() {
  tr '\n' ' ' <"$1" | tr -s ' ' | grep -qF -- "$2"
}

# Each mistake must stop the build (or the configuration) with the given line, and leave no module.
expect_failure() {
  local case=$1 message=$2 log="$work/$1.log"
  if configure tests/module_project "$work/$case" -DCASE="$case" >"$log" 2>&1 &&
     cmake --build "$work/$case" >>"$log" 2>&1; then
    echo "FAIL: the $case mistake built"; cat "$log"; exit 1
  fi
  if ! says "$log" "$message"; then
    echo "FAIL: the $case mistake did not say: $message"; cat "$log"; exit 1
  fi
  if [ -e "$work/$case/bad.mod" ]; then
    echo "FAIL: the $case mistake left bad.mod behind"; exit 1
  fi
  echo "-- the $case mistake stopped with: $message"
}
expect_failure options 'Unknown type "R_ARM_MOVW_ABS_NC"'
expect_failure target 'zelk_add_module: unknown TARGET "armv6-arm"'
expect_failure bare-library 'zelk_add_module(bad): the library "plain" carries no Zelk:: target, so it is not built for the module; link it with target_link_libraries(plain PUBLIC Zelk::armv5te-thumb)'
expect_failure other-architecture 'zelk_add_module(bad): the library "other" is built with Zelk::armv7a-thumb2, for another architecture than the module'"'"'s Zelk::armv5te-thumb'
expect_failure c-only 'zelk_add_module(bad): the source "bad.cpp" is C++, a language this project does not enable: name it in the project'"'"'s languages, as in project(zelk_bad_module C CXX)'
if grep -qF '"mixed"' "$work/other-architecture.log"; then
  echo "FAIL: a library of ARM code was refused for a Thumb module of its architecture"; exit 1
fi

# A test that fails says what zelkmod found: another value, or no module to run.
expect_test_failure() {
  local case=$1 build=$2 message=$3 log="$work/$1.log"
  configure tests/module_project "$work/$case" -DCASE="$case" >"$log" 2>&1 || { cat "$log"; exit 1; }
  if [ "$build" = build ]; then
    cmake --build "$work/$case" >>"$log" 2>&1 || { cat "$log"; exit 1; }
  fi
  if ctest --test-dir "$work/$case" --output-on-failure >>"$log" 2>&1; then
    echo "FAIL: the $case test passed"; cat "$log"; exit 1
  fi
  if ! says "$log" "$message"; then
    echo "FAIL: the $case test did not say: $message"; cat "$log"; exit 1
  fi
  echo "-- the $case test failed with: $message"
}
expect_test_failure expect build 'expected r0 = 0x0000000f (15), not r0 = 0x0000000e (14)'
# What the module projects' configure found (the cross compiler, lcov) comes from the install steps.
bash scripts/check-install-steps.sh --ours "$work" "$work/examples/CMakeCache.txt" "$work/calc/CMakeCache.txt" \
  "$work/semihosting/CMakeCache.txt"

expect_test_failure unbuilt no-build "zelkmod: cannot open \"$work/unbuilt/bad.mod\": No such file or directory no module was made there: zelkpack makes one from the ELF, and a module project's build makes none when it has not run or stopped (a converter warning stops it); build it and read its first error"

echo "-- every command of the README and docs/, run against the installed tools"
bash scripts/doc-test.sh "$prefix" "$build"
