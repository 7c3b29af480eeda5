#!/usr/bin/env bash
# Builds the tools and runs every test twice: a plain build, and one under AddressSanitizer and
# UndefinedBehaviorSanitizer in which any sanitizer report fails the run; the example module
# project built and tested with the installed tools; then a short run of every fuzz target.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh

jobs=$(nproc)

echo "== plain build =="
cmake -S . -B build -DZELK_WERROR=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
# Whatever configure found outside the checkout must come from a package the install steps bring.
bash scripts/check-install-steps.sh build/CMakeCache.txt
cmake --build build -j "$jobs"
ctest --test-dir build --output-on-failure -j "$jobs"

echo "== module projects =="
# The installed tools and CMake package, used as a module author uses them.
bash scripts/test-module-projects.sh build

echo "== Debian package =="
# Made from a Release build of its own, checked with dpkg-deb and lintian; the plain build's
# package must hold the same files.
bash scripts/test-deb-package.sh build

echo "== sanitizer build =="
cmake -S . -B build-asan -DZELK_WERROR=ON -DZELK_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug >/dev/null
bash scripts/check-install-steps.sh build-asan/CMakeCache.txt
cmake --build build-asan -j "$jobs"
# A report ends the process with a status no tool uses, and its text lands in the standard error
# that every end-to-end test compares byte for byte.
export ASAN_OPTIONS="exitcode=86:abort_on_error=0:allocator_may_return_null=1:detect_leaks=1"
export UBSAN_OPTIONS="halt_on_error=1:exitcode=86:print_stacktrace=1"
export LSAN_OPTIONS="suppressions=$PWD/scripts/lsan-suppressions.txt:print_suppressions=0"
ctest --test-dir build-asan --output-on-failure -j "$jobs"

echo "== fuzz smoke run =="
# Every fuzz target, built with clang and libFuzzer, runs a fixed number of inputs from its seed
# corpus; any finding fails the run.
CC=clang CXX=clang++ cmake -S . -B build-fuzz -DZELK_FUZZ=ON -DZELK_BUILD_TESTS=OFF \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
bash scripts/check-install-steps.sh build-fuzz/CMakeCache.txt
cmake --build build-fuzz -j "$jobs" --target zelkpack_listing_fuzz zelkpack_module_fuzz \
  tarn_graph_fuzz tarn_output_fuzz zelkmod_fuzz zelkmod_gdb_fuzz zelkmod_memcheck_fuzz
bash tests/fuzz/run_smoke.sh build-fuzz
