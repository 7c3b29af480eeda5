#!/usr/bin/env bash
# Runs the modules of this project, built with the installed package, as a module author would:
# each at three load addresses and as its ELF, comparing the module's output, zelkmod's exit
# status and the files left in the --files folder byte for byte.
# Usage: check_runs.sh BUILD-DIR ZELKMOD
set -euo pipefail
build=$(cd "$1" && pwd)
zelkmod=$2
source_dir=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

# check NAME INPUT STATUS STDOUT STDERR MODULE ARGS...: a quiet run at three load addresses
# against the module's ELF, with INPUT as standard input.
check() {
  local name=$1 input=$2 status=$3 out=$4 err=$5 module=$6
  shift 6
  local got=0
  printf '%s' "$input" | "$zelkmod" run "$build/$module.mod" --quiet --load 0x00010000 --load 0x00100000 \
    --load 0x02345670 --compare "$build/$module.elf" "$@" >"$work/out" 2>"$work/err" || got=$?
  if [ "$got" != "$status" ] || [ "$(cat "$work/out"; echo .)" != "$(printf '%b' "$out"; echo .)" ] ||
     [ "$(cat "$work/err"; echo .)" != "$(printf '%b' "$err"; echo .)" ]; then
    echo "FAIL: $module $name: status $got (expected $status)"
    echo "--- standard output:"; cat "$work/out"; echo "--- expected:"; printf '%b' "$out"
    echo "--- standard error:"; cat "$work/err"; echo "--- expected:"; printf '%b' "$err"
    failures=$((failures + 1))
  fi
}

# report_has NAME LINE MODULE ARGS...: zelkmod's report (not quiet) holds LINE.
report_has() {
  local name=$1 line=$2 module=$3
  shift 3
  "$zelkmod" run "$build/$module.mod" --load 0x00010000 --load 0x00100000 --load 0x02345670 \
    --compare "$build/$module.elf" "$@" </dev/null >"$work/report" 2>&1 || true
  if ! grep -qxF -- "$line" "$work/report"; then
    echo "FAIL: $module $name: the report lacks: $line"; cat "$work/report"
    failures=$((failures + 1))
  fi
}

# The folder as its author left it, with links to a file and a folder of theirs outside it,
# which no run may change or follow.
fresh_files() {
  rm -rf "$work/files" "$work/outside"
  cp -a "$source_dir/files" "$work/files"
  mkdir -p "$work/outside/folder"
  echo precious >"$work/outside/precious.txt"
  echo kept >"$work/outside/folder/kept.txt"
  ln -s "$work/outside/precious.txt" "$work/files/precious"
  ln -s "$work/outside/folder" "$work/files/sub/folder"
}
outside_kept() {
  if [ "$(cat "$work/outside/precious.txt")" != precious ] || [ "$(ls "$work/outside/folder")" != kept.txt ] ||
     [ "$(cat "$work/outside/folder/kept.txt")" != kept ]; then
    echo "FAIL: $1 changed the files outside the folder"; ls -lR "$work/outside"
    failures=$((failures + 1))
  fi
}

# files_are LISTING: every entry of the folder with its contents (or link target), one a line.
files_are() {
  local listing
  listing=$(cd "$work/files" && find . -mindepth 1 | sort | while read -r f; do
    if [ -L "$f" ]; then echo "$f -> $(readlink "$f")"
    elif [ -d "$f" ]; then echo "$f/"
    else echo "$f: $(cat "$f")"; fi
  done)
  if [ "$listing" != "$(printf '%b' "$1")" ]; then
    echo "FAIL: the folder holds:"; echo "$listing"; echo "--- expected:"; printf '%b\n' "$1"
    failures=$((failures + 1))
  fi
}

assertion='assertion "value == 1" failed: file "console.c", line 64, function: OPXMod_Load\n'
escapes='/etc/hostname: refused, errno EACCES
../outside.txt: refused, errno EACCES
sub/../../outside.txt: refused, errno EACCES
escape/secret.txt: refused, errno EACCES
sub/../in.txt: opened
remove: -1, rename: -1\n'

for target in armv5te_arm armv5te_thumb armv7a_thumb2; do
  console=console_$target plain=plain_$target
  check prints '' 0 'hello from the module: 2 + 5 = 7\nand a line from puts\n' '' $console --args 0 5
  check reads-input $'one\ntwo\n' 0 '1: one\n2: two\n' '' $console --args 1 0 --expect-exit 2
  check exits '' 0 'exiting with 3\n' 'to standard error\n' $console --args 2 3 --expect-exit 3
  check exit-unexpected '' 3 'exiting with 3\n' 'to standard error\n' $console --args 2 3 --expect-exit 0
  check aborts '' 1 'about to abort\n' '' $console --args 3 0
  check asserts '' 1 'checking\n' "$assertion" $console --args 4 0
  report_has exits 'every run ended with exit(3)' $console --args 2 3
  report_has exits 'the module ended as the ELF did, with exit(3)' $console --args 2 3
  report_has aborts 'every run ended with abort()' $console --args 3 0

  fresh_files
  check files '' 0 'copied 13 bytes\n' '' $console --args 5 0 --files "$work/files"
  files_are "./escape -> ..\n./in.txt: hello, files\n./new.txt: old\n./precious -> $work/outside/precious.txt\n./sub/\n./sub/folder -> $work/outside/folder\n./sub/keep.txt: keep\n./sub/out.txt: HELLO, FILES"
  outside_kept "$console files"
  fresh_files
  check escapes '' 0 "$escapes" '' $console --args 6 0 --files "$work/files"
  outside_kept "$console escapes"
  check no-files '' 0 "${escapes/sub\/..\/in.txt: opened/sub/../in.txt: refused, errno EACCES}" '' $console --args 6 0

  # Output and files that depend on the load address are caught, and the first run's files kept.
  fresh_files
  report_has differs 'load 0x00100000: in its copy of the --files folder, "where.txt" differs from the first run'"'"'s' \
    $console --args 7 0 --files "$work/files"
  grep -q '^load 0x02345670: its standard output differs from the first run'"'"'s at byte ' "$work/report" ||
    { echo "FAIL: $console: differing output not caught"; cat "$work/report"; failures=$((failures + 1)); }
  grep -qx '0x10[0-9a-f]*' "$work/files/where.txt" ||
    { echo "FAIL: $console: where.txt is not the first run's"; failures=$((failures + 1)); }

  # check names the semihosting build from the ELF's symbols; the plain one gets no note.
  "$zelkmod" check "$build/$console.mod" "$build/$console.elf" >"$work/check" || true
  grep -q '^note: the module calls the host through semihosting' "$work/check" ||
    { echo "FAIL: $console: check says nothing of semihosting"; cat "$work/check"; failures=$((failures + 1)); }
  "$zelkmod" check "$build/$plain.mod" "$build/$plain.elf" >"$work/check" || true
  [ "$(cat "$work/check")" = "$build/$plain.mod: no problems found" ] ||
    { echo "FAIL: $plain: check says more"; cat "$work/check"; failures=$((failures + 1)); }

  # clock() counts instructions from the entry point, time() is --time: the same in every run.
  "$zelkmod" run "$build/$console.mod" --quiet --load 0x00010000 --load 0x02345670 \
    --compare "$build/$console.elf" --args 9 300000 --time 1234567890 </dev/null >"$work/out" ||
    { echo "FAIL: $console: the runs disagree on the time"; failures=$((failures + 1)); }
  grep -qx 'clock [1-9][0-9]*, time 1234567890' "$work/out" ||
    { echo "FAIL: $console: clock and time"; cat "$work/out"; failures=$((failures + 1)); }

  # The compiler's trap is the program's own, at its function, never a hint about the core.
  report_has trap "3 of 3 runs did not return" $console --args 8 0
  grep -q "^  pc is in give_up\(+0x[0-9a-f]*\)\? of $build/$console.elf\$" "$work/report" ||
    { echo "FAIL: $console: the trap is not named at its function"; cat "$work/report"; failures=$((failures + 1)); }
  grep -q "^load 0x00010000: the program's own trap (udf: __builtin_trap() or undefined behaviour the compiler found) at pc " "$work/report" ||
    { echo "FAIL: $console: the trap is not the program's own"; cat "$work/report"; failures=$((failures + 1)); }
  ! grep -q "the core is ARMv5TE" "$work/report" ||
    { echo "FAIL: $console: the trap gets the core's hint"; failures=$((failures + 1)); }

  # Without semihosting: no output, and exit and abort stop at the runtime's traps.
  check plain-prints '' 0 '' '' $plain --args 0 5
  check plain-exits '' 0 '' '' $plain --args 2 3 --expect-exit 3
  check plain-aborts '' 1 '' '' $plain --args 3 0
  report_has plain-exits 'every run ended with exit(3)' $plain --args 2 3
  report_has plain-aborts 'every run ended with abort()' $plain --args 3 0
  report_has plain-asserts 'the module ended as the ELF did, with abort()' $plain --args 4 0
done

if [ "$failures" -ne 0 ]; then
  echo "$failures checks failed"
  exit 1
fi
echo "-- every semihosting run behaved as expected"
