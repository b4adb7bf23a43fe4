#!/usr/bin/env bash
# Runs one fuzz target for a bounded time:  fuzz.sh TARGET SECONDS [libFuzzer options...]
# TARGET is a harness of fuzz/ (fuzz.sh --list names them). Builds build/fuzz first (clang, libFuzzer,
# ASan + UBSan). The seeds of fuzz/corpus/TARGET are read, never written; inputs the run finds are kept in
# build/fuzz/corpus/TARGET for the next run. A finding (crash, sanitizer report, broken property, leak,
# time-out, memory blow-up) is saved in build/fuzz/findings/TARGET and fails the run.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bin="$root/build/fuzz/fuzz"

if [ "${1:-}" = --list ]; then
  sed -n 's/^quillon_add_fuzzer(\([a-z_]*\) .*/\1/p' "$root/fuzz/CMakeLists.txt"
  exit 0
fi
target=${1:?usage: fuzz.sh TARGET SECONDS [libFuzzer options...] | fuzz.sh --list}
seconds=${2:?usage: fuzz.sh TARGET SECONDS [libFuzzer options...]}
shift 2
if ! "$0" --list | grep -qx "$target"; then
  echo "fuzz.sh: unknown target '$target' (fuzz.sh --list)" >&2
  exit 2
fi

[ "${QUILLON_FUZZ_NO_BUILD:-0}" = 1 ] || "$root/scripts/build.sh" fuzz >/dev/null
work="$root/build/fuzz/corpus/$target"
findings="$root/build/fuzz/findings/$target"
mkdir -p "$work" "$findings"
# Inputs as long as the default request body limit (StdinMaxReadSize, 65535 bytes): long enough to nest as
# deeply as an upload can.
options=(-max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=65535 -print_final_stats=1
         -artifact_prefix="$findings/")
[ -f "$root/fuzz/dict/$target.dict" ] && options+=(-dict="$root/fuzz/dict/$target.dict")

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
echo "== fuzz $target for ${seconds}s"
"$bin/${target}_fuzzer" "${options[@]}" "$@" "$work" "$root/fuzz/corpus/$target"
