#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the whole suite in a normal build (with a moment's
# smoke run of every benchmark, label bench-smoke) and under AddressSanitizer + UndefinedBehaviorSanitizer,
# the threaded tests also under ThreadSanitizer, then every fuzz target for a bounded time (QUILLON_FUZZ_SECONDS
# each, 15 by default); any finding fails the run.
#
# The end-to-end tests often wait, while a cold build keeps every core busy: the next flavours therefore build in
# the background, at the lowest priority (nice 19), while a flavour's tests run, and take the processor time the
# tests leave (a test's process preempts them at once; their caches and memory traffic make the tests about a tenth
# slower on two cores). Their session's scheduling group is at nice 19 too (group_nice). Once tests need a flavour
# still building, it goes on at normal priority (or, where raising a priority is not permitted, its build is stopped
# and finished in the foreground). Each background build's output is shown once it is needed.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"
"$root/scripts/check-format.sh"

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1

logs="$root/build/logs"
mkdir -p "$logs"
rm -f "$logs"/*.build "$logs"/*.status "$logs"/*.status.new

# group_nice <pid> <nice>: the scheduling group of <pid>'s session at that nice value. A session of its own gets a
# group of its own where the kernel makes such groups (autogroups, as Debian's kernel does outside a cgroup with a
# cpu controller), and the scheduler shares the processor between the groups before nice counts within each: builds
# at nice 19 in a group at nice 0 took half of two cores from the tests, whose flood peers then never got under way.
# Nothing to do where there are no such groups; a refusal is only noted.
group_nice() {
  [ -e "/proc/$1/autogroup" ] || return 0
  echo "$2" 2>/dev/null >"/proc/$1/autogroup" ||
    echo "test.sh: the scheduling group of process $1 stays at $(cat "/proc/$1/autogroup" 2>/dev/null)" >&2
}
# background_builds <flavour>...: builds each flavour in turn at nice 19, its output in $logs/<flavour>.build and
# its status in $logs/<flavour>.status. It runs in a session of its own, whose process group is its pid. The
# status is written aside and renamed into place, so whoever sees the file reads it whole.
background_builds() {
  local flavour rc
  for flavour in "$@"; do
    # Back to the lowest priority after a flavour that tests waited for.
    renice -n 19 -g $$ >/dev/null
    group_nice $$ 19
    rc=0
    "$root/scripts/build.sh" "$flavour" >"$logs/$flavour.build" 2>&1 || rc=$?
    echo "$rc" >"$logs/$flavour.status.new"
    mv -f "$logs/$flavour.status.new" "$logs/$flavour.status"
  done
}
in_background=0
# A failed or interrupted run leaves no build behind (make removes what it was writing). SIGTERM, as a job started
# with & in a script ignores SIGINT: the builds would go on and write into a checkout that may be gone.
stop_background() {
  [ "$in_background" = 1 ] || return 0
  kill -TERM -- "-$group" 2>/dev/null || true
  wait "$group" || true
  in_background=0
}
trap stop_background EXIT

# build_status <flavour>: the flavour's status once its background build has ended; "none" when the background
# builds are gone without one (killed, say), since nothing would ever write it then.
build_status() {
  local status="$logs/$1.status"
  until [ -f "$status" ]; do
    # Looked at again once the group is gone: the last build may have written it since the look above.
    kill -0 -- "-$group" 2>/dev/null || { [ -f "$status" ] && break; echo none; return; }
    sleep 1
  done
  cat "$status"
}
# built <flavour>: once the flavour's background build has ended (raised to normal priority meanwhile), shows its
# output and fails on its failure; builds it in the foreground instead once the background builds were stopped.
built() {
  local flavour=$1 status
  echo "== $flavour build"
  if [ "$in_background" = 1 ] && [ ! -f "$logs/$flavour.status" ] &&
     ! { renice -n 0 -g "$group" >/dev/null 2>&1 && group_nice "$group" 0; }; then
    stop_background
    # What the stop interrupted says nothing about the build.
    rm -f "$logs/$flavour.status"
  fi
  if [ "$in_background" = 0 ] && [ ! -f "$logs/$flavour.status" ]; then
    "$root/scripts/build.sh" "$flavour"
    return
  fi
  status=$(build_status "$flavour")
  cat "$logs/$flavour.build"
  [ "$status" != none ] || { echo "test.sh: the $flavour build ended without a status" >&2; exit 1; }
  [ "$status" = 0 ] || { echo "test.sh: the $flavour build failed ($status)" >&2; exit 1; }
}

tests() {  # flavour, ctest arguments...
  local flavour=$1
  shift
  echo "== $flavour tests"
  (cd "$root/build/$flavour" && ctest --output-on-failure -j "$(nproc)" "$@")
}

echo "== normal build"
"$root/scripts/build.sh" normal
export root logs
export -f background_builds group_nice
setsid nice -n 19 bash -c 'background_builds "$@"' background asan tsan fuzz &
group=$!
in_background=1
tests normal
built asan
tests asan -LE e2e
built tsan
tests tsan -L threaded
built fuzz
wait "$group" || true
in_background=0

# Each target runs on one core for its whole time, as many at once as there are cores; each one's output is shown
# once it has ended.
echo "== fuzz runs"
fuzz_logs="$root/build/fuzz/logs"
rm -rf "$fuzz_logs"
mkdir -p "$fuzz_logs"
status=0
"$root/scripts/fuzz.sh" --list | QUILLON_FUZZ_NO_BUILD=1 xargs -P "$(nproc)" -I '{}' \
  bash -c '"$0" "$1" "$2" -verbosity=0 >"$3/$1.log" 2>&1' "$root/scripts/fuzz.sh" '{}' "${QUILLON_FUZZ_SECONDS:-15}" \
  "$fuzz_logs" || status=$?
cat "$fuzz_logs"/*.log
exit "$status"
