#!/usr/bin/env bash
# Configures and builds one flavour into build/<flavour>: normal | asan | tsan | fuzz.
# fuzz builds only the fuzz harnesses and the libraries under them, with clang (libFuzzer, ASan, UBSan).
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
compilers=()
targets=()
if [ "$flavour" = fuzz ]; then
  compilers=(-DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14)
  targets=(--target quillon_fuzzers)
fi
launcher=()
# The compiler cache keys on paths relative to the checkout, so a fresh clone elsewhere (CI) reuses it.
export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=1
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
cmake -S "$root" -B "$root/build/$flavour" -DQUILLON_SANITIZE="$sanitize" "${compilers[@]}" "${launcher[@]}" >/dev/null
cmake --build "$root/build/$flavour" -j "${QUILLON_JOBS:-$(nproc)}" "${targets[@]}"
