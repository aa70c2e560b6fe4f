#!/usr/bin/env bash
# Sets up, builds and runs every test.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/setup.sh"
"$top/scripts/build.sh"
build=${TORVANE_BUILD_DIR:-$top/build}
cd "$build"
ctest --output-on-failure -j2 --timeout 900

# The parsers of outside input under libFuzzer: a folder of its own, built with clang, where each
# fuzz target is a test that makes a short run over a copy of its seed corpus.
fuzz=${TORVANE_FUZZ_BUILD_DIR:-$top/build-fuzz}
launcher=()
if command -v ccache >/dev/null; then
  export CCACHE_BASEDIR="$top" CCACHE_NOHASHDIR=1
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi
CC=clang CXX=clang++ cmake -S "$top" -B "$fuzz" -DTORVANE_FUZZ_ONLY=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo "${launcher[@]}" >/dev/null
cmake --build "$fuzz" -j2
cd "$fuzz"
ctest --output-on-failure -j2
