#!/usr/bin/env bash
# scripts/check-install-steps.sh on planted caches: a file owned by no package and a library of a
# package the install steps do not bring each fail the check, named with their package; the
# build's own cache passes. Usage: check_install_steps_test.sh CHECKOUT BUILD-DIR
set -euo pipefail
checkout=$1
build=$2
check="$checkout/scripts/check-install-steps.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

# expect STATUS TEXT ARGS...: the check exits with STATUS and prints TEXT.
expect() {
  local status=$1 line=$2 got=0
  shift 2
  bash "$check" "$@" >"$work/out" 2>&1 || got=$?
  if [ "$got" != "$status" ] || ! grep -qF -- "$line" "$work/out"; then
    echo "FAIL: check-install-steps.sh $* exited $got (expected $status) without: $line"
    cat "$work/out"
    failures=$((failures + 1))
  fi
}

unicorn=$(sed -n 's/^ZELK_UNICORN_LIBRARY:FILEPATH=//p' "$build/CMakeCache.txt")
mkdir "$work/planted" "$work/cache"
touch "$work/planted/libhandmade.so"
cache=$work/cache/CMakeCache.txt
printf '%s\n' "ZELK_HANDMADE_LIBRARY:FILEPATH=$work/planted/libhandmade.so" \
  "ZELK_UNICORN_LIBRARY:FILEPATH=$unicorn" "CMAKE_INSTALL_PREFIX:PATH=/usr/local" >"$cache"

expect 1 "FAIL: $work/planted/libhandmade.so (ZELK_HANDMADE_LIBRARY in $cache) is owned by no package" \
  --packages cmake "$cache"
expect 1 "FAIL: $unicorn (ZELK_UNICORN_LIBRARY in $cache) belongs to libunicorn-dev" \
  --packages cmake "$cache"
expect 1 "2 of 2 found files and folders come from no package the install steps bring" \
  --packages cmake "$cache"
# With the real install steps only the hand-made file fails; a folder of the run's own is skipped.
expect 1 "1 of 2 found files and folders come from no package the install steps bring" "$cache"
expect 0 "-- every one of 1 found files and folders comes from a package the install steps bring" \
  --ours "$work/planted" "$cache"
if ! bash "$check" "$build/CMakeCache.txt" >"$work/out" 2>&1; then
  echo "FAIL: the check fails on the build's own cache"; cat "$work/out"; failures=$((failures + 1))
fi

[ "$failures" -eq 0 ] || exit 1
echo "-- the install-steps check fails on the planted files and passes on the build"
