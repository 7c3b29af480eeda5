#!/usr/bin/env bash
# Times zelkmod run on a module that executes about 100 million instructions (bench/zelkmod_loop.c
# with 5,405,400 rounds), beside the same run stopped after its prologue, which pays for starting
# the emulator; then the run against its ELF with and without --coverage, and with --profile; and,
# as the peer a user would pick instead, QEMU's system emulator running the same function, built
# with newlib's rdimon.specs, on the same ARM926 core. Not part of the test suite.
#
#   bash bench/zelkmod_run.sh [RUNS]      (default 10 timed runs)
#
# Builds into build-bench/ (Release) and writes the module under build-bench/bench-data/zelkmod/.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
runs=${1:-10}

missing=()
command -v hyperfine >/dev/null || missing+=(hyperfine)
command -v arm-none-eabi-gcc >/dev/null || missing+=(gcc-arm-none-eabi)
command -v arm-none-eabi-objdump >/dev/null || missing+=(binutils-arm-none-eabi)
command -v cmake >/dev/null || missing+=(cmake g++)
command -v qemu-system-arm >/dev/null || missing+=(qemu-system-arm)
[ -e /usr/lib/arm-none-eabi/newlib/rdimon.specs ] || missing+=(libnewlib-arm-none-eabi)
if [ ${#missing[@]} -gt 0 ]; then
  apt-get update >/dev/null
  DEBIAN_FRONTEND=noninteractive apt-get install -y "${missing[@]}" >/dev/null
fi

build=$root/build-bench
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DZELK_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j2 --target zelkmod zelkpack zelkpack-reloc-filter >/dev/null
zelkmod=$build/zelkmod/zelkmod
data=$build/bench-data/zelkmod
rm -rf "$data"
mkdir -p "$data"
cd "$data"

arm-none-eabi-gcc -marm -march=armv5te -O2 -g -fno-unwind-tables -fno-asynchronous-unwind-tables \
  -ffreestanding -nostdlib -Wl,-Ttext,0 -Wl,-z,max-page-size=4096 \
  -Wl,--emit-relocs -Wl,-e,OPXMod_Load \
  -o loop.elf "$root/bench/zelkmod_loop.c"
"$build/converter/zelkpack" loop.elf loop.mod "$build/relocfilter/zelkpack-reloc-filter arm-none-eabi-objdump"

rounds=5405400
run=("$zelkmod" run loop.mod --args "$rounds" 1 --max-instructions 1000000000)
"${run[@]}" | tee run.txt
instructions=$(grep -o '[0-9]* instructions' run.txt | cut -d' ' -f1)

# The floor: the same module stopped after its first 100 instructions.
# The floor stops at the limit, with exit status 1.
hyperfine -N --ignore-failure --warmup 1 --runs "$runs" --export-json zelkmod.json \
  "$zelkmod run loop.mod --args $rounds 1 --max-instructions 100" "${run[*]}" >/dev/null
mapfile -t m < <(grep -o '"median": *[0-9.e+-]*' zelkmod.json | sed 's/.*: *//' |
  awk '{ printf "%.1f\n", $1 * 1000 }')
unicorn=$(dpkg-query -W -f='${Version}' 'libunicorn2*' 2>/dev/null || echo unknown)
echo "zelkmod run (Unicorn $unicorn), $instructions instructions:"
echo "  start-up (100 instructions) ${m[0]} ms, whole run ${m[1]} ms," \
  "$(awk "BEGIN{printf \"%.0f\", $instructions / (${m[1]} - ${m[0]}) / 1000}") million instructions a second"

# The same run under gdb: zelkmod run --gdb, and gdb-multiarch in batch mode that connects and
# continues to the end. Each instruction then goes through the hook that stops at breakpoints.
if command -v gdb-multiarch >/dev/null; then
  gdb_times=()
  for _ in $(seq "$runs"); do
    rm -f gdb.txt
    start=$(date +%s.%N)
    "${run[@]}" --gdb 0 > gdb.txt &
    served=$!
    for _ in $(seq 100); do grep -q waiting gdb.txt 2>/dev/null && break; sleep 0.05; done
    port=$(sed -n 's/.*127\.0\.0\.1:\([0-9]*\)$/\1/p' gdb.txt)
    timeout 600 gdb-multiarch -batch -nx -ex "target remote :$port" -ex continue loop.elf >/dev/null 2>&1
    wait "$served"
    gdb_times+=("$(awk "BEGIN{printf \"%.1f\", ($(date +%s.%N) - $start) * 1000}")")
  done
  median=$(printf '%s\n' "${gdb_times[@]}" | sort -n | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }')
  echo "  under gdb (connect, continue to the end): $median ms," \
    "$(awk "BEGIN{printf \"%.1f\", $median / ${m[1]}}") times the run without gdb"
fi
# Coverage: the run with --compare (the module, then the ELF), with and without --coverage, which
# watches the module's run; the module's run alone tells what share of the whole that run is.
rm -f coverage.info
hyperfine -N --warmup 1 --runs "$runs" --export-json coverage.json \
  "${run[*]}" "${run[*]} --compare loop.elf" "${run[*]} --compare loop.elf --coverage coverage.info" >/dev/null
mapfile -t c < <(grep -o '"median": *[0-9.e+-]*' coverage.json | sed 's/.*: *//' |
  awk '{ printf "%.1f\n", $1 * 1000 }')
echo "zelkmod run --compare loop.elf: ${c[1]} ms, with --coverage ${c[2]} ms," \
  "ratio $(awk "BEGIN{printf \"%.2f\", ${c[2]} / ${c[1]}}");" \
  "the module's run alone ${c[0]} ms, with coverage $(awk "BEGIN{printf \"%.1f\", ${c[0]} + ${c[2]} - ${c[1]}}") ms," \
  "ratio $(awk "BEGIN{printf \"%.2f\", (${c[0]} + ${c[2]} - ${c[1]}) / ${c[0]}}")"

# The profile: the same, with --profile, which watches the module's run as coverage does.
hyperfine -N --warmup 1 --runs "$runs" --export-json profile.json \
  "${run[*]} --compare loop.elf" "${run[*]} --compare loop.elf --profile loop.callgrind" >/dev/null
mapfile -t p < <(grep -o '"median": *[0-9.e+-]*' profile.json | sed 's/.*: *//' |
  awk '{ printf "%.1f\n", $1 * 1000 }')
echo "zelkmod run --compare loop.elf: ${p[0]} ms, with --profile ${p[1]} ms," \
  "ratio $(awk "BEGIN{printf \"%.2f\", ${p[1]} / ${p[0]}}");" \
  "the module's run alone ${c[0]} ms, with the profile $(awk "BEGIN{printf \"%.1f\", ${c[0]} + ${p[1]} - ${p[0]}}") ms," \
  "ratio $(awk "BEGIN{printf \"%.2f\", (${c[0]} + ${p[1]} - ${p[0]}) / ${c[0]}}")"

# The peer: qemu-system-arm on the versatilepb board with an ARM926, the same OPXMod_Load called
# by a main() built with rdimon.specs, which ends the run through semihosting; the floor is the
# same program with 0 rounds.
cat >qemu_main.c <<'END'
int OPXMod_Load(int n, int seed);
int main(void) { return OPXMod_Load(ROUNDS, 1) == 0; }
END
for n in 0 "$rounds"; do
  arm-none-eabi-gcc -marm -march=armv5te -O2 -DROUNDS="$n" --specs=rdimon.specs -o "qemu_$n.elf" \
    qemu_main.c "$root/bench/zelkmod_loop.c"
done
# The board's sound chip is given no sound output: QEMU 10 (Debian 13) takes "-audio none", QEMU 7.2
# (Debian 12) an audio backend of that name, which its sound chip takes for the default.
qemu=(qemu-system-arm -M versatilepb -cpu arm926 -semihosting -display none -monitor none -serial none)
if "${qemu[@]}" -audio none -kernel qemu_0.elf >/dev/null 2>&1; then
  qemu+=(-audio none -kernel)
else
  qemu+=(-audiodev none,id=snd0 -kernel)
fi
hyperfine -N --ignore-failure --warmup 1 --runs "$runs" --export-json qemu.json \
  "${qemu[*]} qemu_0.elf" "${qemu[*]} qemu_$rounds.elf" >/dev/null
mapfile -t q < <(grep -o '"median": *[0-9.e+-]*' qemu.json | sed 's/.*: *//' | awk '{ printf "%.1f\n", $1 * 1000 }')
echo "qemu-system-arm ($(qemu-system-arm --version | head -1 | grep -o 'version [^ ]*')), the same rounds:"
echo "  start-up ${q[0]} ms, whole run ${q[1]} ms," \
  "$(awk "BEGIN{printf \"%.0f\", $instructions / (${q[1]} - ${q[0]}) / 1000}") million instructions a second;" \
  "zelkmod's whole run is $(awk "BEGIN{printf \"%.1f\", ${m[1]} / ${q[1]}}") times QEMU's"
