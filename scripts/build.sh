#!/usr/bin/env bash
# Configures (once) and builds every target into build/. Extra arguments go to ninja.
# CMAKE_BUILD_PARALLEL_LEVEL sets how many compilers run at once (every core when unset).
# With KORVANI_SANITIZE=1 the tree is built into build-sanitize/ under AddressSanitizer and
# UndefinedBehaviorSanitizer, with clang when it is installed (the fuzz targets then become
# libFuzzer programs), else with GCC. With KORVANI_COMPILER=clang it is built by clang into
# build-clang/, as CI does for the libraries, so code only one compiler takes is seen.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
configure=(-DCMAKE_BUILD_TYPE="${KORVANI_BUILD_TYPE:-Release}")
if [[ "${KORVANI_SANITIZE:-0}" == 1 ]]; then
  build="${KORVANI_BUILD_DIR:-$root/build-sanitize}"
  configure+=(-DKORVANI_SANITIZE=address,undefined)
  clang=$(command -v clang++ || command -v clang++-14 || true)
  if [[ -n "$clang" ]]; then
    cc=$(command -v clang || command -v clang-14)
    configure+=(-DCMAKE_CXX_COMPILER="$clang" -DCMAKE_C_COMPILER="$cc" -DKORVANI_FUZZ=ON)
  fi
elif [[ "${KORVANI_COMPILER:-}" == clang ]]; then
  build="${KORVANI_BUILD_DIR:-$root/build-clang}"
  clang=$(command -v clang++ || command -v clang++-14 || true)
  if [[ -z "$clang" ]]; then
    echo "build: KORVANI_COMPILER=clang needs clang; ./scripts/setup.sh --tests installs it." >&2
    exit 1
  fi
  cc=$(command -v clang || command -v clang-14)
  configure+=(-DCMAKE_CXX_COMPILER="$clang" -DCMAKE_C_COMPILER="$cc")
else
  build="${KORVANI_BUILD_DIR:-$root/build}"
fi
if [[ ! -f "$build/build.ninja" ]]; then
  cmake -S "$root" -B "$build" -G Ninja "${configure[@]}"
fi
parallel=()
if [[ -n "${CMAKE_BUILD_PARALLEL_LEVEL:-}" ]]; then parallel=(--parallel "$CMAKE_BUILD_PARALLEL_LEVEL"); fi
cmake --build "$build" "${parallel[@]}" -- "$@"
