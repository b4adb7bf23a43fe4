#!/usr/bin/env bash
# quillon's memory through floods of local connections, on loopback: starts quillon (on the embedded administration
# server) with HAProxy in front, reads quillon's resident memory (VmRSS), runs BENCH_SILENT_ROUNDS rounds of
# BENCH_SILENT_SECONDS each of 300 plain connections to quillon's FastCGI port that never send, each reopened as
# soon as quillon closes it (tests/e2e/connection_flood.py silent),
# then BENCH_ROUNDS flood rounds of BENCH_CONNECTIONS connections each (connection_flood.py mixed: a third TLS
# handshakes with the FastCGI port closed at once, 16 at a time, a third plain connections to it that stay silent, a
# third POSTs through the front that pause in a 60,000-byte body, each renewed, 300 at once), waits
# BENCH_QUIET_SECONDS and reads it again.
#
#   bench/fastcgi_transport/run-memory-bench.sh [build folder, default build/normal]
# Environment: BENCH_SILENT_ROUNDS (default 3), BENCH_SILENT_SECONDS (default 14), BENCH_ROUNDS (default 4),
# BENCH_CONNECTIONS (default 5000), BENCH_QUIET_SECONDS (default 15), BENCH_CHILDS (quillon's handler threads,
# default 24).
# Figures: resident memory at start, after each round and at the end, in MiB, and "end within 64 MiB of start:
# yes|no"; a run that ends further over its start, or whose rounds made no connection of a kind, ends in an error.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build/normal}
silent_rounds=${BENCH_SILENT_ROUNDS:-3}
silent_seconds=${BENCH_SILENT_SECONDS:-14}
silent_connections=300
rounds=${BENCH_ROUNDS:-4}
connections=${BENCH_CONNECTIONS:-5000}
quiet=${BENCH_QUIET_SECONDS:-15}
margin=64
# shellcheck source=../support/quillon-stack.sh
source "$root/bench/support/quillon-stack.sh"
require "$build/src/app/quillon"
open_stack
start_stack
pid=$(cat "$state/quillon.pid")
url="http://127.0.0.1:$http_port/cgi-bin/tbvwc"
# resident: quillon's VmRSS in MiB (one decimal).
resident() {
  [ -r "/proc/$pid/status" ] || { echo "run-memory-bench.sh: quillon has ended" >&2; exit 1; }
  awk '/^VmRSS:/ { printf "%.1f", $2 / 1024 }' "/proc/$pid/status"
}

# Memory once quillon has served its first request, as a user's first visit would have it.
curl -sS -o /dev/null "$url?action=getProductVersion"
sleep 1
start=$(resident)
echo "quillon's resident memory, $silent_rounds rounds of $silent_connections silent connections for" \
  "$silent_seconds s, $rounds rounds of $connections local connections, $quiet s of quiet after"
echo "start:     $start MiB"
for round in $(seq 1 "$silent_rounds"); do
  python3 "$root/tests/e2e/connection_flood.py" silent "$fcgi_port" "$silent_connections" "$silent_seconds" \
    "$state/round"
  read -r opened closed <"$state/round"
  echo "silent $round:  $(resident) MiB ($opened connections, $closed closed by quillon)"
  if [ "$opened" -lt "$silent_connections" ]; then
    echo "run-memory-bench.sh: silent round $round opened $opened of $silent_connections connections" >&2
    exit 1
  fi
done
for round in $(seq 1 "$rounds"); do
  python3 "$root/tests/e2e/connection_flood.py" mixed "$fcgi_port" "$http_port" "$connections" "$state/round"
  read -r handshakes silent paused <"$state/round"
  echo "round $round:   $(resident) MiB ($handshakes TLS handshakes, $silent silent connections, $paused paused bodies)"
  if [ "$handshakes" = 0 ] || [ "$silent" = 0 ] || [ "$paused" = 0 ]; then
    echo "run-memory-bench.sh: round $round made no connection of a kind" >&2
    exit 1
  fi
done
sleep "$quiet"
end=$(resident)
echo "end:       $end MiB"
if [ "$(echo "$end - $start <= $margin" | bc)" = 1 ]; then
  echo "end within $margin MiB of start: yes"
else
  echo "end within $margin MiB of start: no"
  echo "run-memory-bench.sh: memory stayed $(echo "$end - $start" | bc) MiB over its start after the floods" \
    "($margin MiB allowed)" >&2
  exit 1
fi
