#!/usr/bin/env bash
# Configures and builds one flavour into build/<flavour>: normal | asan | tsan | fuzz.
# Every flavour builds with clang; tsan builds only the threaded tests and what they link, fuzz only the fuzz harnesses
# and the libraries under them (libFuzzer, ASan, UBSan).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
flavour=${1:-normal}
case "$flavour" in
  normal) sanitize="" ;;
  asan)   sanitize="address" ;;
  tsan)   sanitize="thread" ;;
  fuzz)   sanitize="fuzzer" ;;
  *) echo "build.sh: unknown flavour '$flavour' (normal, asan, tsan, fuzz)" >&2; exit 2 ;;
esac
build="$root/build/$flavour"
targets=()
# clang compiles the instrumented code in about 60% of GCC's time, and the normal build, with the test programs'
# precompiled header, in about 70% (the test files, GoogleTest and Boost dominate: GCC gains nothing from such a
# header on a loaded machine).
compilers=(-DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14)
# A folder configured with another compiler starts afresh: CMake would drop the options given with the change.
if [ -f "$build/CMakeCache.txt" ] && ! grep -q '^CMAKE_CXX_COMPILER:.*clang++-14$' "$build/CMakeCache.txt"; then
  rm -rf "$build"
fi
[ "$flavour" = tsan ] && targets=(--target quillon_threaded_tests)
[ "$flavour" = fuzz ] && targets=(--target quillon_fuzzers)
launcher=()
# The compiler cache keys on paths relative to the checkout, so a fresh clone elsewhere (CI) reuses it. The test
# programs' precompiled header (clang) is cached only with these sloppinesses; no source uses the time macros.
export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=1
export CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
cmake -S "$root" -B "$build" -DQUILLON_SANITIZE="$sanitize" "${compilers[@]}" "${launcher[@]}" >/dev/null
cmake --build "$build" -j "${QUILLON_JOBS:-$(nproc)}" "${targets[@]}"
