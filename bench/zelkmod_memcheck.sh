#!/usr/bin/env bash
# Times zelkmod run --compare on a module that loads, stores, calls and allocates through the C
# library (bench/memcheck_module, about 10^8 instructions), with the memory checks (the default)
# and with --no-memcheck, and prints the ratio. Not part of the test suite.
#
#   bash bench/zelkmod_memcheck.sh [RUNS]      (default 5 timed runs)
#
# Builds into build-bench/ (Release), installs it into build-bench/prefix and builds the module
# with the installed CMake package under build-bench/bench-data/memcheck/.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
runs=${1:-5}

command -v hyperfine >/dev/null || { apt-get update >/dev/null; DEBIAN_FRONTEND=noninteractive apt-get install -y hyperfine >/dev/null; }
build=$root/build-bench
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DZELK_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j2 >/dev/null
cmake --install "$build" --prefix "$build/prefix" >/dev/null
data=$build/bench-data/memcheck
rm -rf "$data"
cmake -S bench/memcheck_module -B "$data" --toolchain "$build/prefix/share/ZelkTools/zelk-toolchain.cmake" \
  -DCMAKE_PREFIX_PATH="$build/prefix" >/dev/null
cmake --build "$data" >/dev/null
cd "$data"

zelkmod=$build/prefix/bin/zelkmod
rounds=${ROUNDS:-34000}
run="$zelkmod run workload.mod --args $rounds 3 --compare workload.elf --max-instructions 1000000000"
$run | tee run.txt
hyperfine -N --warmup 1 --runs "$runs" --export-json memcheck.json "$run --no-memcheck" "$run" >/dev/null
mapfile -t m < <(grep -o '"median": *[0-9.e+-]*' memcheck.json | sed 's/.*: *//' | awk '{ printf "%.1f\n", $1 * 1000 }')
unicorn=$(dpkg-query -W -f='${Version}' 'libunicorn2*' 2>/dev/null || echo unknown)
echo "zelkmod run --compare (Unicorn $unicorn), $(grep -o '^load [^,]*, [0-9]* instructions' run.txt | grep -o '[0-9]* instructions'):"
echo "  --no-memcheck ${m[0]} ms, with the memory checks ${m[1]} ms, ratio $(awk "BEGIN{printf \"%.2f\", ${m[1]} / ${m[0]}}")"
