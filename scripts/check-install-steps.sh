#!/usr/bin/env bash
# Checks that nothing the build found outside the checkout got there by luck: every library,
# header folder and program a CMake cache names belongs to a Debian package that
# scripts/install-deps.sh installs, or that those pull in through Depends, Pre-Depends and
# Recommends (apt-get installs those too), or to a package of Priority required. A found file owned by no such package fails the check, naming the
# file and its package: on a fresh machine that build would not have found it.
# Usage: scripts/check-install-steps.sh [--ours DIR]... [--packages "NAME..."] CMAKECACHE...
#   --ours: a folder of the run's own (an installed copy of the tools), like the checkout.
#   --packages: check against these packages instead of install-deps.sh's (for the check's test).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

usage="usage: $0 [--ours DIR]... [--packages \"NAME...\"] CMAKECACHE..."
packages=""
ours=("$root")
while [ $# -gt 0 ]; do
  case $1 in
    --packages) [ $# -ge 2 ] || { echo "$usage" >&2; exit 2; }; packages=$2; shift 2 ;;
    --ours) [ $# -ge 2 ] || { echo "$usage" >&2; exit 2; }; ours+=("$(cd "$2" && pwd)"); shift 2 ;;
    *) break ;;
  esac
done
[ -n "$packages" ] || packages=$(bash "$root/scripts/install-deps.sh" --list)
[ $# -gt 0 ] || { echo "$usage" >&2; exit 2; }
is_ours() {
  local dir
  for dir in "${ours[@]}" "$1"; do
    case $2 in "$dir"|"$dir"/*) return 0 ;; esac
  done
  return 1
}

# The packages a fresh machine gets: the named ones and all they depend on or recommend, installed
# here, and those every Debian has.
# shellcheck disable=SC2086
allowed=$({
  apt-cache depends --recurse --installed --no-suggests --no-conflicts --no-breaks \
    --no-replaces --no-enhances $packages 2>/dev/null | grep -v '^[[:space:]<]' || true
  dpkg-query -W -f='${Package} ${Priority}\n' | awk '$2 == "required" { print $1 }'
} | sed 's/:.*//' | sort -u)
is_allowed() { grep -qxF -- "$1" <<<"$allowed"; }

# What the caches name: paths and file paths outside the checkout, the build folders and the
# run's own folders, that exist; the install destinations are no finding.
declare -A found_by=()
for cache in "$@"; do
  build_dir=$(cd "$(dirname "$cache")" && pwd)
  while IFS= read -r line; do
    name=${line%%:*}
    value=${line#*=}
    case $name in CMAKE_INSTALL_*|_*) continue ;; esac
    is_ours "$build_dir" "$value" && continue
    [ -e "$value" ] || continue
    found_by[$value]+="${found_by[$value]:+, }$name in $cache"
  done < <(grep -E '^[A-Za-z0-9_.+-]+:(FILEPATH|PATH)=/' "$cache")
done

# Each path with its links and alternatives resolved, and its name before the merge of /usr
# (where dpkg may have recorded it), asked of dpkg in one call.
declare -A candidates=()
for path in "${!found_by[@]}"; do
  resolved=$(readlink -f -- "$path")
  list=("$path" "$resolved")
  for p in "$path" "$resolved"; do
    [[ $p == /usr/* ]] && list+=("${p#/usr}")
  done
  candidates[$path]="${list[*]}"
done
owners=$(dpkg-query -S ${candidates[@]+${candidates[@]}} 2>/dev/null || true)

failures=0
while IFS= read -r path; do
  owned=""
  for candidate in ${candidates[$path]}; do
    while IFS= read -r line; do
      [[ $line == "diversion "* ]] && continue
      owned+="${line%: *}, "
    done < <(grep -F -- ": $candidate" <<<"$owners" | awk -v p="$candidate" 'substr($0, length($0) - length(p) + 1) == p')
  done
  owned=$(tr ',' '\n' <<<"$owned" | sed 's/^ *//; s/:.*//; /^$/d' | sort -u)
  ok=no
  for package in $owned; do
    if is_allowed "$package"; then ok=yes; break; fi
  done
  if [ $ok = no ]; then
    if [ -z "$owned" ]; then
      echo "FAIL: $path (${found_by[$path]}) is owned by no package"
    else
      echo "FAIL: $path (${found_by[$path]}) belongs to $(tr '\n' ' ' <<<"$owned" | sed 's/ $//'), which scripts/install-deps.sh neither installs nor pulls in"
    fi
    failures=$((failures + 1))
  fi
done < <(printf '%s\n' "${!found_by[@]}" | sort)
if [ $failures -ne 0 ]; then
  echo "$failures of ${#found_by[@]} found files and folders come from no package the install steps bring"
  exit 1
fi
echo "-- every one of ${#found_by[@]} found files and folders comes from a package the install steps bring"
