#!/usr/bin/env bash
# Makes the Debian package from the tree, in a Release build without tests or benchmarks
# (build-deb/), and checks it: its file name, its control fields, that it holds what
# `cmake --install` installs, as Debian wants it (root's, 0755 folders, stripped tools, gzip -9n
# without timestamps), its copyright file and changelog, and that lintian finds no error in it.
# Each further build folder given, already built, must make a package of the same files.
# Usage: test-deb-package.sh [BUILD-FOLDER...]
set -euo pipefail
cd "$(dirname "$0")/.."

fail() {
  echo "Debian package: $*" >&2
  exit 1
}

build=build-deb
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DZELK_BUILD_TESTS=OFF -DZELK_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" -j "$(nproc)"

# Writes the package of build folder $1 and prints its path; it must be the folder's one package.
make_package() {
  rm -f "$1"/*.deb
  local log
  if ! log=$(cd "$1" && cpack -G DEB 2>&1); then
    printf '%s\n' "$log" >&2
    fail "cpack -G DEB failed in $1"
  fi
  local version arch debs
  version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$1/CMakeCache.txt")
  arch=$(dpkg --print-architecture)
  debs=("$1"/*.deb)
  [ "${debs[*]}" = "$1/zelk-tools_${version}_${arch}.deb" ] ||
    fail "cpack in $1 wrote ${debs[*]}, not zelk-tools_${version}_${arch}.deb alone"
  echo "${debs[0]}"
}

# The package's paths, one a line, folders with a trailing slash.
package_paths() {
  dpkg-deb -c "$1" | awk '{print $6}' | sed 's|^\./||' | sort
}

deb=$(make_package "$build")
version=$(dpkg-deb -f "$deb" Version)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

echo "== control fields =="
dpkg-deb -f "$deb"
expect_field() {
  local value
  value=$(dpkg-deb -f "$deb" "$1")
  [ "$value" = "$2" ] || fail "$1 is \"$value\", not \"$2\""
}
expect_field Package zelk-tools
expect_field Version "$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")"
expect_field Architecture "$(dpkg --print-architecture)"
expect_field Section devel
expect_field Priority optional
expect_field Recommends "gdb-multiarch, lcov, valgrind, man-db"
dpkg-deb -f "$deb" Maintainer | grep -Eqx '[^<>]*[^<> ] <[^<>@ ]+@[^<> ]+>' ||
  fail "Maintainer is not \"Name <address>\""
[ "$(dpkg-deb -f "$deb" Description | sed 1d | grep -c .)" -ge 5 ] || fail "the extended description is short"

depends=$(dpkg-deb -f "$deb" Depends | sed 's/, /\n/g')
cmake_minimum=$(sed -n 's/^cmake_minimum_required(VERSION \([0-9.]*\).*/\1/p' cmake/ZelkToolsConfig.cmake)
for needed in gcc-arm-none-eabi binutils-arm-none-eabi libnewlib-arm-none-eabi \
              libstdc++-arm-none-eabi-newlib "cmake (>= $cmake_minimum)" "make | ninja-build"; do
  grep -qxF "$needed" <<<"$depends" || fail "Depends lacks \"$needed\""
done
! grep -E '(^|[ |])[^ |]+-dev( |$)' <<<"$depends" || fail "Depends names a -dev package"

echo "== files =="
package_paths "$deb" | tee "$work/paths"
dpkg-deb -x "$deb" "$work/root"
# What `cmake --install` installs, with each manual page compressed, beside the two documents.
cmake --install "$build" --prefix "$work/install/usr" >/dev/null
{
  (cd "$work/install" && find . -mindepth 1 \( -type d -printf '%P/\n' -o -printf '%P\n' \)) |
    sed 's|^\(usr/share/man/man[1-9]/.*\.[1-9]\)$|\1.gz|'
  printf '%s\n' usr/share/doc/ usr/share/doc/zelk-tools/ usr/share/doc/zelk-tools/copyright \
    usr/share/doc/zelk-tools/changelog.gz
} | sort -u >"$work/expected"
diff -u "$work/expected" "$work/paths" || fail "the package's files differ from those installed (-) above"
ls "$work/root/usr/bin" | sort >"$work/tools"
(cd man && ls *.1 | sed 's/\.1$//' | sort) | diff -u - "$work/tools" || fail "a tool or its manual page is missing"

dpkg-deb -c "$deb" | awk '
  $2 != "root/root" { print "not root'\''s: " $6; bad = 1 }
  $6 ~ /\/$/ && $1 != "drwxr-xr-x" { print $1 " folder " $6; bad = 1 }
  $6 ~ /^\.\/usr\/bin\/./ && $1 != "-rwxr-xr-x" { print $1 " tool " $6; bad = 1 }
  $6 !~ /\/$/ && $6 !~ /^\.\/usr\/bin\// && $1 != "-rw-r--r--" { print $1 " file " $6; bad = 1 }
  END { exit bad }' || fail "owners or modes above are wrong"

for tool in "$work/root"/usr/bin/*; do
  description=$(file -b "$tool")
  case "$description" in
    *"dynamically linked"*", stripped"*) ;;
    *) fail "$(basename "$tool") is not a stripped, dynamically linked program: $description" ;;
  esac
  # Every library it links comes from a package that Depends names.
  for soname in $(objdump -p "$tool" | awk '$1 == "NEEDED" {print $2}'); do
    path=$(ldd "$tool" | awk -v lib="$soname" '$1 == lib {print $3; exit}')
    owner=$(dpkg -S "$path" 2>/dev/null || dpkg -S "/usr$path" 2>/dev/null || dpkg -S "$(realpath "$path")") ||
      fail "no package holds $soname, which $(basename "$tool") links"
    cut -d' ' -f1 <<<"$depends" | grep -qxF "${owner%%:*}" ||
      fail "Depends lacks ${owner%%:*}, whose $soname $(basename "$tool") links"
  done
done

# gzip -9n: no file name (flag 0x08) and no time in the header, maximum compression (XFL 2).
while IFS= read -r -d '' compressed; do
  header=$(od -An -tu1 -N9 "$compressed" | tr -s ' ' | sed 's/^ //')
  read -r -a byte <<<"$header"
  if [ $((byte[3] & 8)) -ne 0 ] || [ "${byte[4]}${byte[5]}${byte[6]}${byte[7]}" != 0000 ] ||
     [ "${byte[8]}" -ne 2 ]; then
    fail "${compressed#"$work/root/"} is not compressed with gzip -9n (header $header)"
  fi
  gzip -t "$compressed"
done < <(find "$work/root" -name '*.gz' -print0)

doc="$work/root/usr/share/doc/zelk-tools"
gzip -dc "$doc/changelog.gz" >"$work/changelog"
[ "$(dpkg-parsechangelog -l "$work/changelog" -S Version)" = "$version" ] ||
  fail "the changelog's last entry is not version $version (packaging/changelog)"
head -1 "$doc/copyright" | grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' ||
  fail "the copyright file is not in the machine-readable format"
grep -qx 'License: Expat' "$doc/copyright" || fail "the copyright file names no Expat (MIT) licence"
sed -n '/^ Permission/,$p' "$doc/copyright" | sed 's/^ //; s/^\.$//' >"$work/licence-text"
sed -n '/^Permission/,$p' LICENSE | diff -u - "$work/licence-text" || fail "the copyright file's licence differs from LICENSE"

echo "== lintian =="
# Every tag, informational ones included, but only an error fails.
status=0
lintian --fail-on error --tag-display-limit 0 --display-info --pedantic "$deb" >"$work/lintian" 2>&1 || status=$?
grep -v '^running with root privileges' "$work/lintian" || true
[ "$status" -eq 0 ] || fail "lintian finds an error (status $status)"

for other in "${@}"; do
  echo "== package of $other =="
  other_deb=$(make_package "$other")
  package_paths "$other_deb" | diff -u "$work/paths" - ||
    fail "the package of $other holds other files than that of $build"
done
echo "Debian package $deb: checked"
