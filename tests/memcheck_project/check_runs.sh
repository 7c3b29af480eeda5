#!/usr/bin/env bash
# Runs each mistake of mistakes.c, built with the installed package for both cores, as a module
# author would: at two load addresses and as its ELF. Each run's report must name the mistake at
# its source line (the line that carries the mistake's comment), the same in every run.
# Usage: check_runs.sh BUILD-DIR ZELKMOD
set -euo pipefail
build=$(cd "$1" && pwd)
zelkmod=$2
source=$(cd "$(dirname "$0")" && pwd)/mistakes.c
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
runs=3  # two load addresses and the ELF

# The line of mistakes.c whose comment holds the text.
line() { grep -nF -- "$1" "$source" | cut -d: -f1; }

# run TARGET STATUS R0 R1 [OPTIONS...]: the report of one invocation, which must end with STATUS.
run() {
  local target=$1 status=$2 r0=$3 r1=$4
  shift 4
  module=mistakes_$target
  name="$target $r0 $r1 $*"
  local got=0
  "$zelkmod" run "$build/$module.mod" --args "$r0" "$r1" --load 0x00010000 --load 0x02345670 \
    --compare "$build/$module.elf" "$@" </dev/null >"$work/report" 2>&1 || got=$?
  if [ "$got" != "$status" ]; then
    echo "FAIL: $name: status $got (expected $status)"; cat "$work/report"
    failures=$((failures + 1))
  fi
}

# has COUNT REGEX: the last report has COUNT lines that match the extended regex whole.
has() {
  local count
  count=$(grep -cxE -- "$2" "$work/report" || true)
  if [ "$count" != "$1" ]; then
    echo "FAIL: $name: $count lines (expected $1) match: $2"; cat "$work/report"
    failures=$((failures + 1))
  fi
}

hex='0x[0-9a-f]{8}'
fn='[A-Za-z_][A-Za-z_0-9.]*'
label="(load $hex|ELF at its link address)"
for target in armv5te_thumb armv7a_thumb2; do
  # Nothing wrong: no error, and the stack of the 2000-byte frame, with the same figure in every run.
  run $target 0 0 0
  has 0 '.*(unaligned|invalid|memory check|never-written).*'
  has $runs "  stack: 20[0-9][0-9] bytes used, deepest in deep[A-Za-z_0-9.]*"
  [ "$(grep -E '^  stack:' "$work/report" | sort -u | wc -l)" = 1 ] || { echo "FAIL: $name: stack figures differ"; failures=$((failures + 1)); }

  # A word one byte past a word boundary: ARMv5TE's LDR rotates the aligned word; ARMv7-A loads it.
  if [ $target = armv5te_thumb ]; then
    run $target 1 1 1
    has $runs "$label: unaligned 4-byte load \(LDR\) at $hex.*"
    has $runs "  an ARMv5TE core loads the aligned word at $hex rotated right by 8 bits instead: 0x01040302"
    has $runs "  at read_word \(mistakes.c:$(line 'mistake: unaligned word')\)"
  else
    run $target 0 1 1
    has $runs "$label: r0 = 0x05040302 .*"
  fi
  # Words and doublewords at a word boundary that is no doubleword boundary are fine on both.
  run $target 0 1 4
  run $target 0 2 4

  # A doubleword two bytes past a word boundary: LDRD on ARMv7-A, two LDRs in Thumb on ARMv5TE.
  run $target 1 2 2
  has $runs "$label: unaligned 4-byte load \((LDR|LDRD)\) at $hex.*"
  has $runs "  at $fn \(mistakes.c:($(line 'mistake: unaligned doubleword')|$(line 'call: doubleword'))\)"

  # A read of stack never written: the painted stack differs between the runs, which disagree.
  run $target 1 3 0
  has $runs "$label: the first read of never-written \(uninitialised\) stack: 4 bytes at $hex, at never_written \(mistakes.c:$(line 'mistake: never-written stack')\); a likely cause of runs that differ"

  # Heap blocks.
  run $target 1 4 0
  has $runs "$label: invalid 1-byte store at $hex.*"
  has $runs "  $hex is 0 bytes past the end of a block of 10 bytes allocated at mistakes.c:$(line 'allocation: past the end') \($fn\)"
  has $runs "  at $fn \(mistakes.c:$(line 'mistake: past the end')\)"
  run $target 0 4 0 --no-memcheck
  has 0 '  stack:.*'
  run $target 1 5 0
  has $runs "  $hex is 4 bytes into a block of 16 bytes freed at mistakes.c:$(line 'free: after free') \($fn\), allocated at mistakes.c:$(line 'allocation: after free') \($fn\)"
  has $runs "  at $fn \(mistakes.c:$(line 'mistake: after free')\)"
  run $target 1 6 0
  has $runs "$label: free of a pointer that is no live block at $hex.*"
  has $runs "  $hex was freed before, at mistakes.c:$(line 'free: twice') \($fn\); allocated at mistakes.c:$(line 'allocation: twice') \($fn\)"
  has $runs "  at $fn \(mistakes.c:$(line 'mistake: twice')\)"
  has 0 '.*never relocated.*'
  run $target 0 7 0
  has $runs "  memory check: 64 bytes in 2 blocks not freed"
  has $runs "    24 bytes in 1 block allocated at mistakes.c:$(line 'allocation: leak') \($fn\)"
  has $runs "    40 bytes in 1 block allocated at mistakes.c:$(line 'allocation: second leak') \($fn\)"
  run $target 1 7 0 --fail-on-leaks
  has 1 "heap blocks were not freed, which fails the runs as --fail-on-leaks asks"
  run $target 0 7 0 --quiet
  has 0 '.+'

  # Stores into the code and the read-only data, which the prologue's fix-ups were the last to write.
  run $target 1 8 0
  has $runs "$label: 4-byte store into code at $hex.*"
  has $runs "  the store writes into read_word, which the handset's loader left as it is"
  has $runs "  at $fn \(mistakes.c:$(line 'mistake: into code')\)"
  run $target 1 9 0
  has $runs "$label: 4-byte store into read-only data at $hex.*"
  has $runs "  the store writes into table, which the handset's loader left as it is"
  has $runs "  at $fn \(mistakes.c:$(line 'mistake: into read-only data')\)"
done

# Under gdb, the error stops the session with SIGSEGV at the store.
gdb_out=$work/gdb.txt
"$zelkmod" run "$build/mistakes_armv7a_thumb2.mod" --args 4 0 --gdb 0 \
  --compare "$build/mistakes_armv7a_thumb2.elf" </dev/null >"$gdb_out" 2>&1 &
served=$!
for _ in $(seq 200); do grep -q waiting "$gdb_out" 2>/dev/null && break; sleep 0.05; done
port=$(sed -n 's/.*127\.0\.0\.1:\([0-9]*\)$/\1/p' "$gdb_out")
timeout 120 gdb-multiarch -batch -nx -ex "target remote :$port" -ex continue \
  "$build/mistakes_armv7a_thumb2.elf" >"$work/gdb-session.txt" 2>&1 || true
status=0
wait "$served" || status=$?
if [ "$status" != 1 ] || ! grep -q "^Program received signal SIGSEGV" "$work/gdb-session.txt" ||
   ! grep -q "^$(line 'mistake: past the end')	" "$work/gdb-session.txt" ||
   ! grep -q "is 0 bytes past the end of a block of 10 bytes" "$gdb_out"; then
  echo "FAIL: under gdb, the heap error does not stop the session at its line (status $status)"
  cat "$work/gdb-session.txt" "$gdb_out"
  failures=$((failures + 1))
fi

if [ "$failures" -ne 0 ]; then
  echo "$failures memory check runs failed"
  exit 1
fi
echo "every memory check run named its mistake"
