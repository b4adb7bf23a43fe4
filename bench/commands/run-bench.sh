#!/usr/bin/env bash
# The session commands through HAProxy on loopback: starts quillon (on the embedded
# administration server) with HAProxy in front, runs commands_road_bench (20 logged-in sessions
# on kept connections: "getHosts" polled to its result, then "getUserName"), stops the stack.
#
#   bench/commands/run-bench.sh [build folder, default build/normal]
# Environment: BENCH_SESSIONS (default 20), BENCH_SECONDS (per action, default 5),
# BENCH_CHILDS (quillon's handler threads, default 24).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build/normal}
quillon="$build/src/app/quillon"
bench="$build/bench/commands/commands_road_bench"
for program in "$quillon" "$bench"; do
  [ -x "$program" ] || { echo "run-bench.sh: $program is missing; build first" >&2; exit 1; }
done

# shellcheck source=../../scripts/lib/ports.sh
source "$root/scripts/lib/ports.sh"

state=$(mktemp -d)
trap '"$root/scripts/stop-stack.sh" "$state" >/dev/null 2>&1; rm -rf "$state"' EXIT
export ORVOAUT_SAMPLE_PASSWORD="bench-$RANDOM$RANDOM"
pick_port http_port
pick_port fcgi_port
"$root/scripts/start-stack.sh" --state "$state" --http-port "$http_port" --fcgi-port "$fcgi_port" \
  --quillon "$quillon" --childs "${BENCH_CHILDS:-24}" >/dev/null
QUILLON_BENCH_PORT=$http_port QUILLON_BENCH_PASSWORD=$ORVOAUT_SAMPLE_PASSWORD "$bench"
