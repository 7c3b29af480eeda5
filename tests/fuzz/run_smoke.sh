#!/usr/bin/env bash
# Runs every fuzz target a fixed number of times from its seed corpus, with a fixed seed, so that
# a regression shows in the test command: any crash, hang, leak, oversized allocation or sanitizer
# report fails the run and leaves the target's log and the input on standard output.
#
# Usage: run_smoke.sh BUILD-DIR   (a build configured with clang and -DZELK_FUZZ=ON)
set -euo pipefail
build=$(cd "$1" && pwd)
corpus=$(cd "$(dirname "$0")/corpus" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The test build's options let a failed allocation return null; here it must be a finding.
export ASAN_OPTIONS="allocator_may_return_null=0:detect_leaks=1"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
# The reporter's targets write their inputs and listings into a scratch directory under here.
export TMPDIR="$work"

# smoke TARGET RUNS [CORPUS]: the target from its seeds (those of CORPUS, another target's).
smoke() {
  local target=$1 runs=$2 seeds=${3:-$1}
  mkdir "$work/$target"
  echo "$target: $runs runs"
  if ! "$build/tests/fuzz/${target}_fuzz" -runs="$runs" -seed=1 -max_len=8192 -timeout=10 \
      -rss_limit_mb=2048 -malloc_limit_mb=512 -artifact_prefix="$work/$target-" \
      "$work/$target" "$corpus/$seeds" > "$work/$target.log" 2>&1; then
    tail -n 60 "$work/$target.log"
    for input in "$work/$target"-*; do
      [ -e "$input" ] && { echo "input $input:"; od -A x -t x1z "$input" | head -n 40; }
    done
    echo "fuzz target $target found a problem"
    exit 1
  fi
}

# About ten seconds each on one core.
smoke zelkpack_listing 150000
smoke zelkpack_module 15000
smoke tarn_graph 150000
smoke tarn_output 10000
smoke zelkmod 20000
smoke zelkmod_gdb 500
# Each input runs twice on the emulator, as zelkmod_gdb's: fewer runs.
smoke zelkmod_memcheck 400 zelkmod
echo "fuzz smoke run: no findings"
