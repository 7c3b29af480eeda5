#!/usr/bin/env bash
# Times zelkpack and tarn on large generated inputs, each beside a floor measured in the same run,
# and prints the medians, their ratios and the peak memory. Not part of the test suite.
#
#   bash bench/run_benchmarks.sh [RUNS] [zelkpack|lcov|instructions]
#       (default 30 timed runs per command: this machine's times move by several ms; with
#       "zelkpack", only the converter's case; with "lcov", only tarn-lcov's cases beside tarn -n;
#       with "instructions", the instruction counts and page faults of tarn, tarn-lcov and
#       zelkpack (its own process, with a stand-in dumper that prints the saved listing), which
#       other work on the machine does not move)
#
# Builds into build-bench/ (Release) and writes the inputs under build-bench/bench-data/.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
runs=${1:-30}
only=${2:-}

missing=()
command -v hyperfine >/dev/null || missing+=(hyperfine)
command -v perf >/dev/null || missing+=(linux-perf)
command -v arm-none-eabi-gcc >/dev/null || missing+=(gcc-arm-none-eabi)
command -v arm-none-eabi-objdump >/dev/null || missing+=(binutils-arm-none-eabi)
command -v cmake >/dev/null || missing+=(cmake g++)
[ -x /usr/bin/time ] || missing+=(time)
command -v valgrind >/dev/null || missing+=(valgrind)
if [ ${#missing[@]} -gt 0 ]; then
  apt-get update >/dev/null
  DEBIAN_FRONTEND=noninteractive apt-get install -y "${missing[@]}" >/dev/null
fi

build=$root/build-bench
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DZELK_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j2 --target zelkpack tarn tarn-lcov make_coverage_inputs make_relocation_source \
  read_write_floor tarn_straightforward_walk_bench >/dev/null
tarn=$build/tarn/tarn
tarn_lcov=$build/tarnlcov/tarn-lcov
zelkpack=$build/converter/zelkpack
plain_walk=$build/bench/tarn_straightforward_walk_bench
gen=$build/bench/make_coverage_inputs
floor=$build/bench/read_write_floor
data=$build/bench-data
rm -rf "$data"
mkdir -p "$data"

# The median of each command of a hyperfine run, in milliseconds, one a line.
medians() {
  grep -o '"median": *[0-9.e+-]*' "$1" | sed 's/.*: *//' | awk '{ printf "%.1f\n", $1 * 1000 }'
}

# The mean processor time (user and system) of each command of a hyperfine run, in milliseconds.
cpu_times() {
  grep -o '"\(user\|system\)": *[0-9.e+-]*' "$1" | sed 's/.*: *//' | paste - - |
    awk '{ printf "%.1f\n", ($1 + $2) * 1000 }'
}

# The mean task clock (processor time of the command and every process it starts) of RUNS runs
# of a command, in milliseconds, by perf stat.
task_clock() {
  local runs=$1
  shift
  perf stat -x, -r "$runs" -e task-clock -- "$@" 2>&1 >/dev/null | awk -F, '/task-clock/ { printf "%.1f\n", $1 }'
}

mean() { printf '%s\n' "$@" | awk '{ sum += $1 } END { printf "%.1f", sum / NR }'; }

# The median peak resident memory of three runs of a command, in KB.
peak_kb() {
  for _ in 1 2 3; do
    /usr/bin/time -f '%M' "$@" 2>&1 >/dev/null | tail -1
  done | sort -n | sed -n 2p
}

bytes() { cat "$@" | wc -c; }

report=$data/report.txt
: >"$report"
line() { printf '%s\n' "$*" | tee -a "$report"; }

# tarn-lcov BASE beside tarn -n BASE on the same input, in the current directory. The load of a
# shared machine moves within a run, so the two take turns: three rounds of a third of the runs
# each (wall time, the mean of the rounds' medians), and three rounds of task clock.
lcov_case() {
  local title=$1 base=$2
  local round_runs=$(((runs + 2) / 3))
  local tarn_wall=() lcov_wall=() tarn_clock=() lcov_clock=()
  for _ in 1 2 3; do
    hyperfine -N --warmup 1 --runs "$round_runs" --export-json lcov.json "$tarn -n $base" "$tarn_lcov $base" >/dev/null
    mapfile -t m < <(medians lcov.json)
    tarn_wall+=("${m[0]}")
    lcov_wall+=("${m[1]}")
    tarn_clock+=("$(task_clock "$round_runs" "$tarn" -n "$base")")
    lcov_clock+=("$(task_clock "$round_runs" "$tarn_lcov" "$base")")
  done
  local tw lw tc lc
  tw=$(mean "${tarn_wall[@]}")
  lw=$(mean "${lcov_wall[@]}")
  tc=$(mean "${tarn_clock[@]}")
  lc=$(mean "${lcov_clock[@]}")
  "$tarn_lcov" "$base" >project.info
  line "$title:"
  line "  wall: tarn -n $tw ms, tarn-lcov $lw ms, ratio $(awk "BEGIN{printf \"%.2f\", $lw/$tw}") (target 1.5)"
  line "  task clock: tarn -n $tc ms, tarn-lcov $lc ms, ratio $(awk "BEGIN{printf \"%.2f\", $lc/$tc}")"
  line "  tracefile $(( $(bytes project.info) / 1024 )) KB; peak memory tarn -n $(peak_kb "$tarn" -n "$base") KB, tarn-lcov $(peak_kb "$tarn_lcov" "$base") KB"
}

# big.elf in the current directory: 200,000 R_ARM_ABS32 records compiled from generated C.
make_relocation_elf() {
  "$build/bench/make_relocation_source" 200000 >big.c
  arm-none-eabi-gcc -marm -march=armv5te -O2 -mlong-calls -fno-unwind-tables \
    -fno-asynchronous-unwind-tables -ffreestanding -nostdlib -Wl,-Ttext,0 -Wl,-z,max-page-size=4096 \
    -Wl,--emit-relocs -Wl,-e,OPXMod_Load -o big.elf big.c
}

# Instructions (callgrind) and page faults of one run of each command on the 20,000-function
# object: the figures beside the reporter's speed tricks.
if [ "$only" = instructions ]; then
  mkdir -p "$data/functions"
  cd "$data/functions"
  "$gen" functions big.c
  for command in "$tarn -n big.c" "$tarn -b -f big.c" "$tarn_lcov big.c"; do
    instructions=$(valgrind --tool=callgrind --callgrind-out-file=/dev/null $command 2>&1 >/dev/null |
      grep -o 'Collected : [0-9]*' | grep -o '[0-9]*$')
    faults=$(/usr/bin/time -f %R $command 2>&1 >/dev/null | tail -1)
    line "$(basename "${command%% *}") ${command#* }: $instructions instructions, $faults page faults"
  done
  mkdir -p "$data/elf"
  cd "$data/elf"
  make_relocation_elf
  arm-none-eabi-objdump -r big.elf >saved-listing.txt
  printf '#!/bin/sh\ncat "%s"\n' "$PWD/saved-listing.txt" >stand-in-dumper
  chmod +x stand-in-dumper
  command="$zelkpack big.elf big.mod ./stand-in-dumper"
  instructions=$(valgrind --tool=callgrind --callgrind-out-file=/dev/null $command 2>&1 >/dev/null |
    grep -o 'Collected : [0-9]*' | grep -o '[0-9]*$')
  faults=$(perf stat --no-inherit -x, -e page-faults -- $command 2>&1 >/dev/null | awk -F, '/page-faults/ { print $1 }')
  clock=$(perf stat --no-inherit -x, -r "$runs" -e task-clock -- $command 2>&1 >/dev/null |
    awk -F, '/task-clock/ { printf "%.2f\n", $1 }')
  line "zelkpack big.elf (stand-in dumper): $instructions instructions, $faults page faults, task clock of its own process $clock ms (mean of $runs)"
  cd "$root"
  echo "report written to $report"
  exit 0
fi

if [ "$only" = lcov ]; then
  mkdir -p "$data/functions" "$data/headers"
  cd "$data/functions"
  "$gen" functions big.c
  lcov_case "tarn-lcov, 20,000 functions, 300,000 arcs, 20 source files" big.c
  cd "$data/headers"
  "$gen" headers wide.c
  lcov_case "tarn-lcov, $(( $(bytes wide.bb) / 1000000 )) MB basic block file naming 300 source files" wide.c
  cd "$root"
  echo "report written to $report"
  exit 0
fi

# ---- zelkpack: an ELF with 200,000 R_ARM_ABS32 records, beside the dumper alone ----
mkdir -p "$data/elf"
cd "$data/elf"
make_relocation_elf
records=$(arm-none-eabi-objdump -r big.elf | grep -c R_ARM_ABS32)
# Both commands start a shell: zelkpack runs the dumper through one.
hyperfine -N --warmup 2 --runs "$runs" --export-json zelkpack.json \
  "sh -c 'arm-none-eabi-objdump -r big.elf > listing.txt'" \
  "$zelkpack big.elf big.mod arm-none-eabi-objdump" >/dev/null
mapfile -t m < <(medians zelkpack.json)
line "zelkpack, $records R_ARM_ABS32 records:"
line "  wall: dumper alone ${m[0]} ms, zelkpack ${m[1]} ms, ratio $(awk "BEGIN{printf \"%.2f\", ${m[1]}/${m[0]}}") (target 1.10)"
# The task clock does not count the time spent waiting for the processor, which moves the wall
# time of both commands on a shared machine; the two take turns in rounds so that both see the
# same load.
floor_clock=()
tool_clock=()
for _ in 1 2 3; do
  floor_clock+=("$(task_clock $(((runs + 2) / 3)) sh -c 'arm-none-eabi-objdump -r big.elf > listing.txt')")
  tool_clock+=("$(task_clock $(((runs + 2) / 3)) "$zelkpack" big.elf big.mod arm-none-eabi-objdump)")
done
f=$(mean "${floor_clock[@]}")
t=$(mean "${tool_clock[@]}")
line "  task clock (perf stat): dumper alone $f ms, zelkpack $t ms, ratio $(awk "BEGIN{printf \"%.2f\", $t/$f}") (target 1.10)"
line "  peak memory: dumper $(peak_kb sh -c 'arm-none-eabi-objdump -r big.elf > listing.txt') KB, zelkpack $(peak_kb "$zelkpack" big.elf big.mod arm-none-eabi-objdump) KB"
if [ "$only" = zelkpack ]; then
  echo "report written to $report"
  exit 0
fi

# Times tarn OPTIONS BASE in the current directory beside the floor that reads its inputs and
# writes as many bytes as it wrote; prints the medians and the peak memory.
tarn_case() {
  local title=$1 options=$2 base=$3
  local stem=${base%.*}
  local sources
  sources=$(ls ./*.c ./*.h 2>/dev/null | tr '\n' ' ')
  # One run to learn what the run writes.
  rm -f ./*.tarn
  "$tarn" $options "$base" >stdout.txt
  local outputs="-=$(bytes stdout.txt)"
  for listing in ./*.tarn; do
    [ -e "$listing" ] && outputs="$outputs $(basename "$listing").floor=$(bytes "$listing")"
  done
  hyperfine -N --warmup 1 --runs "$runs" --export-json tarn.json \
    "$floor $stem.bb $stem.bbg $stem.da $sources -- $outputs" \
    "$tarn $options $base" >/dev/null
  mapfile -t m < <(medians tarn.json)
  local coverage_bytes all_bytes peak
  coverage_bytes=$(bytes "$stem.bb" "$stem.bbg" "$stem.da")
  all_bytes=$(bytes "$stem.bb" "$stem.bbg" "$stem.da" $sources)
  peak=$(peak_kb "$tarn" $options "$base")
  line "$title:"
  line "  floor ${m[0]} ms, tarn $options ${m[1]} ms, ratio $(awk "BEGIN{printf \"%.2f\", ${m[1]}/${m[0]}}")"
  line "  peak memory $peak KB; .bb+.bbg+.da $((coverage_bytes / 1024)) KB (ratio $(awk "BEGIN{printf \"%.2f\", $peak*1024/$coverage_bytes}")), with the sources $((all_bytes / 1024)) KB (ratio $(awk "BEGIN{printf \"%.2f\", $peak*1024/$all_bytes}"))"
}

# ---- tarn -b -f: 20,000 functions, 300,000 arcs, 20 source files ----
mkdir -p "$data/functions"
cd "$data/functions"
"$gen" functions big.c
tarn_case "tarn, 20,000 functions, 300,000 arcs, 20 source files" "-b -f" big.c
lcov_case "tarn-lcov, 20,000 functions, 300,000 arcs, 20 source files" big.c

# ---- the solver: a chain settled one block per pass, at 200,000 and 400,000 blocks ----
for blocks in 200000 400000; do
  mkdir -p "$data/chain$blocks"
  cd "$data/chain$blocks"
  "$gen" chain chain.c "$blocks"
done
cd "$data"
hyperfine -N --warmup 1 --runs "$runs" --export-json chain.json \
  "$tarn -n chain200000/chain.c" "$tarn -n chain400000/chain.c" >/dev/null
mapfile -t m < <(medians chain.json)
line "solver, one function whose chain is settled one block per pass:"
line "  200,000 blocks ${m[0]} ms, 400,000 blocks ${m[1]} ms, ratio $(awk "BEGIN{printf \"%.2f\", ${m[1]}/${m[0]}}") (target 2, plus noise)"
mapfile -t c < <(cpu_times chain.json)
line "  processor time $(printf '%s / %s' "${c[0]}" "${c[1]}") ms, ratio $(awk "BEGIN{printf \"%.2f\", ${c[1]}/${c[0]}}")"

# ---- output_data: a 50 MB basic block file naming 300 source files ----
mkdir -p "$data/headers"
cd "$data/headers"
"$gen" headers wide.c
tarn_case "tarn, $(( $(bytes wide.bb) / 1000000 )) MB basic block file naming 300 source files" "-b -f" wide.c
lcov_case "tarn-lcov, $(( $(bytes wide.bb) / 1000000 )) MB basic block file naming 300 source files" wide.c
# The straightforward walk, once: it walks the whole file once per source file.
mkdir -p straightforward
cd straightforward
ln -sf ../wide.bb ../wide.bbg ../wide.da ../*.h ../wide.c .
start=$(date +%s.%N)
"$plain_walk" -b -f wide.c >stdout.txt
took=$(awk "BEGIN{printf \"%.1f\", ($(date +%s.%N) - $start) * 1000}")
same=identical
cmp -s stdout.txt ../stdout.txt || same=DIFFERENT
for listing in ../*.tarn; do cmp -s "$listing" "$(basename "$listing")" || same=DIFFERENT; done
line "  the straightforward walk over every word once per source file: $took ms (one run), output $same"

cd "$root"
echo "report written to $report"
