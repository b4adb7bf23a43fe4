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
bench="$build/bench/commands/commands_road_bench"
# shellcheck source=../support/quillon-stack.sh
source "$root/bench/support/quillon-stack.sh"
require "$build/src/app/quillon" "$bench"
open_stack
start_stack
QUILLON_BENCH_PORT=$http_port QUILLON_BENCH_PASSWORD=$ORVOAUT_SAMPLE_PASSWORD "$bench"
