#!/usr/bin/env bash
# Answers held whole for their poll, through HAProxy on loopback: starts quillon (on the embedded administration
# server, executable package 202 made BENCH_PACKAGE_BYTES long) with HAProxy in front, runs held_answers_bench
# (sessions that each ask twice for the package and collect nothing until quillon's memory settles; then collect,
# or log out), stops the stack.
#
#   bench/commands/run-held-bench.sh [build folder, default build/normal]
# Environment: BENCH_PACKAGE_BYTES (default 50331648, 48 MiB), BENCH_SESSIONS (default 6), BENCH_ASKS (default 2),
# BENCH_CHILDS (quillon's handler threads, default 24).
# Figures: held_MiB, rss_held_MiB and over_held_MiB (resident memory over its start less the held bytes; at most
# 64 MiB), after_collected_MiB and after_dropped_MiB (back within 64 MiB of start_MiB); a run outside these ends
# in an error.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build/normal}
bench="$build/bench/commands/held_answers_bench"
bytes=${BENCH_PACKAGE_BYTES:-50331648}
# shellcheck source=../support/quillon-stack.sh
source "$root/bench/support/quillon-stack.sh"
require "$build/src/app/quillon" "$bench"
open_stack
export ORVOAUT_DATA_DIR="$state/seed"
mkdir -p "$ORVOAUT_DATA_DIR"
cp "$root"/orvoaut/data/*.json "$ORVOAUT_DATA_DIR/"
sed -i "s/\"\\\$size\": 1048577/\"\$size\": $bytes/" "$ORVOAUT_DATA_DIR/packages.json"
grep -q "\"\\\$size\": $bytes" "$ORVOAUT_DATA_DIR/packages.json" || { echo "run-held-bench.sh: no package to resize" >&2; exit 1; }
start_stack
QUILLON_BENCH_PORT=$http_port QUILLON_BENCH_PASSWORD=$ORVOAUT_SAMPLE_PASSWORD \
  QUILLON_BENCH_PID=$(cat "$state/quillon.pid") QUILLON_BENCH_PACKAGE_BYTES=$bytes "$bench"
