#!/usr/bin/env bash
# The soak through HAProxy on loopback: starts quillon (on the embedded administration server, with
# the enrollment portal account as the closing suite sets it) with HAProxy in front, runs
# commands_soak_bench (20 logged-in sessions on kept connections cycling through the closing suite's
# rows for 10 minutes), prints the machine load before and after, stops the stack.
#
#   bench/commands/run-soak.sh [build folder, default build/normal]
# Environment: BENCH_SESSIONS (default 20), BENCH_SECONDS (default 600; 20 for a quick try),
# BENCH_CHILDS (quillon's handler threads, default 24).
# Figures: actions_per_s, failed (expected 0: the script exits 1 otherwise, or when the soak could not
# run), transfers_refused (answers refused while every transfer slot was taken: the transfer share at
# work, no failure), rss_start_kB / rss_mid_kB / rss_end_kB; stderr shows
# quillon's memory, threads, open files and data folder every tenth of the run. The normal build's
# quillon allocates with jemalloc (glibc's MALLOC_ARENA_MAX does nothing to it), which gives freed pages
# back over about 10 s, so the resident memory also holds what quillon freed in the last seconds;
# MALLOC_CONF=dirty_decay_ms:0 in the environment (quillon inherits it) gives them back at once, closer
# to what quillon itself holds, at some cost in speed.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build/normal}
protect="$build/platform/dpapi/quillon-protect"
bench="$build/bench/commands/commands_soak_bench"
# shellcheck source=../support/quillon-stack.sh
source "$root/bench/support/quillon-stack.sh"
require "$build/src/app/quillon" "$protect" "$bench"
open_stack
# The portal account, so that an enrollment package's QR link serves its file.
export QUILLON_SETTINGS="$state/quillon.conf"
portal_secret=$(printf '%s\n' "$ORVOAUT_SAMPLE_PASSWORD" | "$protect" --create-key --key-file "$state/quillon.key" 2>/dev/null)
chmod 600 "$state/quillon.key"
printf 'SSPUserDownloader=operator\nSSPUserData=%s\nSSPHostDownloader=http://127.0.0.1:%s\n' \
  "$portal_secret" "$http_port" >"$QUILLON_SETTINGS"
start_stack
echo "load at start: $(uptime)"
QUILLON_BENCH_PORT=$http_port QUILLON_BENCH_PASSWORD=$ORVOAUT_SAMPLE_PASSWORD \
  QUILLON_BENCH_PID=$(cat "$state/quillon.pid") QUILLON_BENCH_DATA="$state/data" \
  QUILLON_BENCH_ROWS="$root/tests/e2e/closing_suite.rows" "$bench" \
  --benchmark_out="$state/soak.json" --benchmark_out_format=json
echo "load at end: $(uptime)"
# The run's own verdict, from the figures kept in JSON (the console's are rounded).
awk '/"error_occurred": true/ { stopped = 1 } /"failed": / { gsub(/,/, "", $2); failed = $2 + 0 }
     END { if (stopped || failed != 0) { print "run-soak.sh: the soak " (stopped ? "stopped" : "had failed requests") > "/dev/stderr"; exit 1 } }' \
  "$state/soak.json"
