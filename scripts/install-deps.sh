#!/usr/bin/env bash
# Installs, with apt-get, whatever the build, the tests and the demo need and the machine lacks.
# With --list, prints the packages it installs instead (scripts/check-install-steps.sh reads them).
set -euo pipefail

# llvm and lld: CMake's clang build takes their ar, nm, strip and linker whenever they are
# there, so every machine gets them and builds the fuzz targets alike.
packages=(cmake g++ make libgtest-dev binutils-arm-none-eabi gcc-arm-none-eabi libunicorn-dev
          clang libclang-rt-dev llvm lld lcov libnewlib-arm-none-eabi libstdc++-arm-none-eabi-newlib libdw-dev
          gdb-multiarch valgrind dpkg-dev file lintian)

if [ "${1:-}" = --list ]; then
  printf '%s\n' "${packages[@]}"
  exit 0
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  sudo_cmd=""
  [ "$(id -u)" -eq 0 ] || sudo_cmd="sudo"
  $sudo_cmd apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -qq "${missing[@]}" >/dev/null
fi
