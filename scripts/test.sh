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
for target in $("$root/scripts/fuzz.sh" --list); do
  QUILLON_FUZZ_NO_BUILD=1 "$root/scripts/fuzz.sh" "$target" "${QUILLON_FUZZ_SECONDS:-15}" -verbosity=0
done
