#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the whole suite in a normal build (with a moment's
# smoke run of every benchmark, label bench-smoke) and under AddressSanitizer + UndefinedBehaviorSanitizer,
# the threaded tests also under ThreadSanitizer, then every fuzz target for a bounded time (QUILLON_FUZZ_SECONDS
# each, 15 by default); any finding fails the run.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"
"$root/scripts/check-format.sh"

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1

run() {  # flavour, ctest arguments...
  local flavour=$1; shift
  echo "== $flavour build"
  "$root/scripts/build.sh" "$flavour"
  echo "== $flavour tests"
  (cd "$root/build/$flavour" && ctest --output-on-failure -j "$(nproc)" "$@")
}

run normal
run asan -LE e2e
run tsan -L threaded

echo "== fuzz build"
"$root/scripts/build.sh" fuzz
# Each target runs on one core for its whole time, as many at once as there are cores; each one's output is shown
# once it has ended.
echo "== fuzz runs"
logs="$root/build/fuzz/logs"
rm -rf "$logs"
mkdir -p "$logs"
status=0
"$root/scripts/fuzz.sh" --list | QUILLON_FUZZ_NO_BUILD=1 xargs -P "$(nproc)" -I '{}' \
  bash -c '"$0" "$1" "$2" -verbosity=0 >"$3/$1.log" 2>&1' "$root/scripts/fuzz.sh" '{}' "${QUILLON_FUZZ_SECONDS:-15}" \
  "$logs" || status=$?
cat "$logs"/*.log
exit "$status"
