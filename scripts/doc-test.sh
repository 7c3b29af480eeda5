#!/usr/bin/env bash
# The docs as tests: runs every command block of README.md and docs/*.md (or of the pages named)
# against installed tools, in a scratch folder of its own for each page, and compares the output
# that a page shows. Usage: scripts/doc-test.sh PREFIX BUILD-DIR [PAGE...]
#
# What runs, in page order, each page in its scratch folder (kept from block to block):
#   ```sh blocks          a script: every command must succeed; output is not compared
#   blocks of "$ " lines   a transcript: each "$ " line (with its "\" continuation lines) is run,
#                          and the lines after it, up to the next "$ ", are its output (standard
#                          output and error as a terminal shows them); a line "..." stands for
#                          any number of lines; "$ COMMAND &" runs in the background and its
#                          output is taken when its lines have come; after "$ gdb-multiarch ...",
#                          the "(gdb) " lines are gdb's commands and the others its output, which
#                          gdb gives in batch mode (the lines it prints only at a terminal,
#                          "Continuing.", "Run till exit from ..." and "Remote debugging using
#                          ...", are left out of the comparison)
#   other blocks           code, file contents, usage lines: not run
# and, in an HTML comment right before a block (the reader does not see it):
#   <!-- doctest: skip WHY -->          the block cannot run here (counted, with WHY, in the summary)
#   <!-- doctest: file NAME -->         the block's text is written to the file NAME first
#   <!-- doctest: vary WORD... -->      in the block's output each WORD stands for any value without
#                                       blanks (a port, a time, a temporary path, an instruction
#                                       count that the compiler's version decides); a later command
#                                       of the block gets the value seen in place of WORD
#   <!-- doctest: setup                 hidden commands, run before the next block (the files it
#   COMMAND...                          needs); they must succeed
#   -->
#   <!-- doctest: in DIR -->            from here to the end of the page, or to the next "in", the
#                                       blocks and setups run in DIR of the scratch folder (made
#                                       when missing; "in ." is the scratch folder itself)
#   <!-- doctest: replace WORD VALUE --> from here to the end of the page, WORD in a command is
#                                       VALUE (expanded by the shell once: "$DOCTEST_PREFIX")
# The commands see DOCTEST_SOURCE (the checkout), DOCTEST_BUILD and DOCTEST_PREFIX, the tools of
# PREFIX first on PATH and HOME set to the page's scratch folder.
set -uo pipefail
cd "$(dirname "$0")/.."
if [ $# -lt 2 ]; then
  echo "usage: scripts/doc-test.sh PREFIX BUILD-DIR [PAGE...]" >&2
  exit 2
fi
export DOCTEST_SOURCE=$PWD DOCTEST_PREFIX DOCTEST_BUILD
DOCTEST_PREFIX=$(realpath "$1")
DOCTEST_BUILD=$(realpath "$2")
shift 2
pages=("$@")
[ ${#pages[@]} -gt 0 ] || pages=(README.md docs/*.md)
export PATH="$DOCTEST_PREFIX/bin:$PATH"
export LC_ALL=C.UTF-8

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
background=()

failures=0 ran=0 compared=0 skipped=0 written=0 set_up=0
skip_reasons=()

page= first_line=0 scratch= block=()
declare -A replacements=() seen=()
replace_order=()

# The command with the page's replacements and the values seen so far.
substituted() {
  local text=$1 word
  for word in "${replace_order[@]}"; do text=${text//"$word"/"${replacements[$word]}"}; done
  for word in "${!seen[@]}"; do text=${text//"$word"/"${seen[$word]}"}; done
  printf '%s' "$text"
}

fail() {
  failures=$((failures + 1))
  echo "FAIL: $page:$first_line: $1"
  printf '    %s\n' "${block[@]}"
  [ -z "${2:-}" ] || { echo "--- what happened"; cat "$2"; }
}

# Runs a command in the scratch folder, standard output and error line-buffered into one stream.
run_in_scratch() {
  (cd "$scratch/$folder" && HOME=$scratch stdbuf -oL -eL bash -o pipefail -c "$1" 2>&1)
}

regex_escaped() { printf '%s' "$1" | sed 's/[][\.*^$+?(){}|]/\\&/g'; }

# Whether an actual line matches an expected one, the block's varying words standing for any
# value without blanks; the value of each is kept for the block's later commands.
line_matches() {
  local expected=$1 actual=$2 word pattern other found=1
  [ "$expected" = "$actual" ] && return 0
  [ ${#vary[@]} -gt 0 ] || return 1
  # A varying number may be wider or narrower than the page's in a column: a run of blanks there
  # counts as one.
  expected=$(tr -s ' ' <<<"$expected")
  actual=$(tr -s ' ' <<<"$actual")
  for word in "${vary[@]}"; do
    [[ $expected == *"$word"* ]] || continue
    found=0
    # The words are found in the escaped line as they were escaped (a word may hold a dot).
    pattern=$(regex_escaped "$expected")
    for other in "${vary[@]}"; do
      [ "$other" = "$word" ] || pattern=${pattern//"$(regex_escaped "$other")"/'[^[:space:]]+'}
    done
    pattern=${pattern//"$(regex_escaped "$word")"/'([^[:space:]]+)'}
    [[ $actual =~ ^${pattern}$ ]] || return 1
    seen[$word]=${BASH_REMATCH[1]}
  done
  return $found
}

# Whether the actual lines (file $2) are the expected ones (file $1), "..." standing for any lines.
output_matches() {
  local -a want have
  mapfile -t want <"$1"
  mapfile -t have <"$2"
  local w=0 h=0
  while [ $w -lt ${#want[@]} ]; do
    if [ "${want[$w]}" = "..." ]; then
      w=$((w + 1))
      [ $w -lt ${#want[@]} ] || return 0
      while [ $h -lt ${#have[@]} ] && ! line_matches "${want[$w]}" "${have[$h]}"; do h=$((h + 1)); done
      [ $h -lt ${#have[@]} ] || return 1
    else
      [ $h -lt ${#have[@]} ] && line_matches "${want[$w]}" "${have[$h]}" || return 1
    fi
    w=$((w + 1)) h=$((h + 1))
  done
  [ $h -eq ${#have[@]} ]
}

# Compares a command's output with what the page shows; prints the diff when they differ.
compare() {
  local command=$1 expected=$2 actual=$3
  compared=$((compared + 1))
  output_matches "$expected" "$actual" && return 0
  fail "the output of \$ $command differs from the page's (- page, + run)"
  diff -u --label page --label run "$expected" "$actual" | tail -n +3
  return 1
}

# Waits until the background command's output has as many lines as the page shows (60 s at most:
# a machine busy with two builds has been seen to take more than 10 s to start zelkmod).
wait_for_lines() {
  local file=$1 lines=$2 tries=0
  # The background shell may not have made the file yet: no file is no lines.
  while [ "$(cat "$file" 2>/dev/null | wc -l)" -lt "$lines" ] && [ $tries -lt 600 ]; do
    sleep 0.1
    tries=$((tries + 1))
  done
}

run_gdb() {
  local arguments=$1 expected=$2 actual=$3
  shift 3
  local -a command=(gdb-multiarch -q -nx -batch)
  local line
  for line in "$@"; do command+=(-ex "$(substituted "$line")"); done
  (cd "$scratch/$folder" && HOME=$scratch timeout 60 "${command[@]}" $(substituted "$arguments") >"$actual" 2>&1)
  # What gdb prints only at a terminal, which a page shows as typed there.
  grep -v -E '^(Continuing\.|Run till exit from .*|Remote debugging using .*)$' "$expected" >"$expected.batch"
  mv "$expected.batch" "$expected"
  compare "gdb-multiarch $arguments" "$expected" "$actual"
}

run_transcript() {
  local i=0 n=${#block[@]} command expected="$work/expected" actual="$work/actual"
  while [ $i -lt $n ]; do
    command=${block[$i]#\$ }
    i=$((i + 1))
    while [[ $command == *\\ ]] && [ $i -lt $n ]; do
      command+=$'\n'${block[$i]}
      i=$((i + 1))
    done
    : >"$expected"
    if [[ $command == gdb-multiarch\ * ]]; then
      local -a gdb_commands=()
      while [ $i -lt $n ] && [[ ${block[$i]} != '$ '* ]]; do
        if [[ ${block[$i]} == '(gdb) '* ]]; then
          gdb_commands+=("${block[$i]#'(gdb) '}")
        else
          printf '%s\n' "${block[$i]}" >>"$expected"
        fi
        i=$((i + 1))
      done
      ran=$((ran + 1))
      run_gdb "${command#gdb-multiarch }" "$expected" "$actual" "${gdb_commands[@]}" || return
      continue
    fi
    while [ $i -lt $n ] && [[ ${block[$i]} != '$ '* ]]; do
      printf '%s\n' "${block[$i]}" >>"$expected"
      i=$((i + 1))
    done
    ran=$((ran + 1))
    if [[ $command == *' &' ]]; then
      local output="$work/background.$ran"
      (cd "$scratch/$folder" && HOME=$scratch stdbuf -oL -eL bash -c "$(substituted "${command% &}")" >"$output" 2>&1) &
      background+=($!)
      wait_for_lines "$output" "$(wc -l <"$expected")"
      head -n "$(wc -l <"$expected")" "$output" >"$actual"
    else
      run_in_scratch "$(substituted "$command")" >"$actual"
    fi
    compare "$command" "$expected" "$actual" || return
  done
}

run_script() {
  ran=$((ran + 1))
  printf '%s\n' "${block[@]}" >"$work/script"
  if ! run_in_scratch "set -e; $(substituted "$(cat "$work/script")")" >"$work/log"; then
    fail "the commands failed" "$work/log"
  fi
}

for page in "${pages[@]}"; do
  scratch="$work/$(basename "$page" .md)"
  mkdir -p "$scratch"
  replacements=() replace_order=() folder=.
  skip= file= vary=()
  mapfile -t lines <"$page"
  n=${#lines[@]}
  i=0
  while [ $i -lt $n ]; do
    line=${lines[$i]}
    i=$((i + 1))
    if [[ $line =~ ^\ *'<!-- doctest: '(.*)$ ]]; then
      directive=${BASH_REMATCH[1]}
      first_line=$i
      if [[ $directive == *' -->' ]]; then
        directive=${directive% -->}
        block=()
      else
        block=()
        while [ $i -lt $n ] && [[ ! ${lines[$i]} =~ ^\ *--\>$ ]]; do block+=("${lines[$i]}"); i=$((i + 1)); done
        i=$((i + 1))
      fi
      read -r kind rest <<<"$directive"
      case $kind in
        skip) skip=${rest:-no reason given} ;;
        file) file=$rest ;;
        in) folder=$rest; mkdir -p "$scratch/$folder" ;;
        vary) read -r -a vary <<<"$rest" ;;
        replace)
          read -r word value <<<"$rest"
          replacements[$word]=$(cd "$scratch" && eval "printf '%s' $value")
          replace_order+=("$word") ;;
        setup)
          set_up=$((set_up + 1))
          if ! run_in_scratch "set -e; $(printf '%s\n' "${block[@]}")" >"$work/log"; then
            fail "the hidden setup failed" "$work/log"
          fi ;;
        *) block=("$line"); fail "unknown directive \"$kind\"" ;;
      esac
      continue
    fi
    # A fence may be indented, in a list item; its lines lose the indentation.
    [[ $line =~ ^(\ *)\`\`\`(.*)$ ]] || continue
    indent=${BASH_REMATCH[1]}
    info=${BASH_REMATCH[2]}
    first_line=$i
    block=()
    while [ $i -lt $n ] && [[ ${lines[$i]} != "$indent"'```' ]]; do
      block+=("${lines[$i]#"$indent"}")
      i=$((i + 1))
    done
    i=$((i + 1))
    seen=()
    if [ -n "$file" ]; then
      mkdir -p "$(dirname "$scratch/$folder/$file")"
      printf '%s\n' "${block[@]}" >"$scratch/$folder/$file"
      written=$((written + 1))
    elif [ -n "$skip" ]; then
      skipped=$((skipped + 1))
      skip_reasons+=("$page:$first_line: $skip")
    elif [ "$info" = sh ]; then
      run_script
    elif [ ${#block[@]} -gt 0 ] && [[ ${block[0]} == '$ '* ]]; then
      run_transcript
    fi
    skip= file= vary=()
  done
done

for pid in "${background[@]}"; do kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null; done

echo "doc test: ${#pages[@]} pages: $ran commands and scripts run, $compared outputs compared," \
  "$written files written, $set_up hidden setups, $skipped blocks marked as not runnable here:"
[ ${#skip_reasons[@]} -eq 0 ] || printf '  %s\n' "${skip_reasons[@]}"
if [ $failures -gt 0 ]; then
  echo "doc test: $failures failures"
  exit 1
fi
echo "doc test: every block holds"
