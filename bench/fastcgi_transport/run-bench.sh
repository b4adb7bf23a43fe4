#!/usr/bin/env bash
# The front end's throughput, side by side in one run, all on loopback:
#   (a) quillon answering its cheapest request (the product version, no session) through HAProxy on
#       kept FastCGI-over-TLS connections;
#   (b) bare_responder (the kit on the same TLS transport, a plain accept loop, the same
#       answer bytes) through the same HAProxy the same way;
#   new TLS connections per second: quillon with a new connection for every request,
#   with HAProxy's TLS session resumption and with full handshakes.
# Target: (a) >= 0.8 x (b). Runs alternate (a, b, a, b, ...) and the median is reported.
#
#   bench/fastcgi_transport/run-bench.sh [build folder, default build/normal]
# Environment: BENCH_SECONDS (per run, default 5), BENCH_ROUNDS (default 3),
# BENCH_CONNECTIONS (client connections, default 16), BENCH_CHILDS (handler threads, default 20).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build/normal}
seconds=${BENCH_SECONDS:-5}
rounds=${BENCH_ROUNDS:-3}
connections=${BENCH_CONNECTIONS:-16}
# wrk needs at least one connection per thread.
clients=$((connections < 2 ? 1 : 2))
childs=${BENCH_CHILDS:-20}
quillon="$build/src/app/quillon"
bare="$build/bench/fastcgi_transport/bare_responder"
if ! command -v wrk >/dev/null; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends wrk >/dev/null
fi

# shellcheck source=../support/bench-stack.sh
source "$root/bench/support/bench-stack.sh"
need_built "$quillon" "$bare"

for name in fcgi_q fcgi_b port_q port_b port_n port_f; do pick_port "$name"; done
start_quillon "$childs"
"$bare" "localhost:$fcgi_b" "$childs" "$work/bare-cert.pem" >"$work/bare.out" 2>&1 &
pids+=($!)
wait_for "$work/bare-cert.pem" "$fcgi_b"
fill_haproxy_config "$childs"
haproxy -db -f "$work/haproxy.cfg" >"$work/haproxy.out" 2>&1 &
pids+=($!)
wait_for "$work/haproxy.cfg" "$port_f"

path="/cgi-bin/tbvwc?action=getProductVersion"
expected='{"action":"getProductVersion","data":{"version":"10.0.144"}}'
for port in "$port_q" "$port_b" "$port_n" "$port_f"; do
  answer=$(curl -sS "http://127.0.0.1:$port$path")
  [ "$answer" = "$expected" ] || { echo "run-bench.sh: port $port answered: $answer" >&2; exit 1; }
done

rate() {  # port -> requests per second (non-2xx answers or socket errors fail the run)
  local out
  out=$(wrk -t"$clients" -c"$connections" -d"${seconds}s" "http://127.0.0.1:$1$path")
  if grep -qE "Non-2xx|Socket errors" <<<"$out"; then
    echo "run-bench.sh: errors during the run on port $1:" >&2
    echo "$out" >&2
    exit 1
  fi
  awk '/Requests\/sec/ {print $2}' <<<"$out"
}
median() { sort -n | awk '{v[NR]=$1} END {print v[int((NR+1)/2)]}'; }

wrk -t"$clients" -c"$connections" -d2s "http://127.0.0.1:$port_q$path" >/dev/null  # warm-up
wrk -t"$clients" -c"$connections" -d2s "http://127.0.0.1:$port_b$path" >/dev/null
a_runs=(); b_runs=()
for _ in $(seq 1 "$rounds"); do
  a_runs+=("$(rate "$port_q")")
  b_runs+=("$(rate "$port_b")")
done
a=$(printf '%s\n' "${a_runs[@]}" | median)
b=$(printf '%s\n' "${b_runs[@]}" | median)
resumed=$(rate "$port_n")
full=$(rate "$port_f")

echo "front end through HAProxy, $connections client connections, $childs handler threads, ${seconds} s x $rounds runs"
echo "(a) quillon, kept connections:        $a req/s   (runs: ${a_runs[*]})"
echo "(b) bare responder, kept connections: $b req/s   (runs: ${b_runs[*]})"
awk -v a="$a" -v b="$b" 'BEGIN { r = a / b; printf "(a)/(b) = %.2f  (target >= 0.80): %s\n", r, (r >= 0.8 ? "met" : "NOT met") }'
echo "new TLS connections, session resumed: $resumed per s"
echo "new TLS connections, full handshake:  $full per s"
