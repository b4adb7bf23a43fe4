#!/usr/bin/env bash
# Negotiate mode under a flood of requests without credentials (each makes a placeholder session),
# through HAProxy on loopback: the flood's requests per second and, at the same time, the latency
# of a logged-in user's requests (p50, p99).
#
#   bench/pipeline/auth/run-flood-bench.sh [build folder, default build/normal] [scripts folder, default scripts]
# Environment: BENCH_SECONDS (flood length, default 30), BENCH_CONNECTIONS (flood connections,
# default 16), BENCH_CHILDS (handler threads, default 20).
set -euo pipefail
root=$(cd "$(dirname "$0")/../../.." && pwd)
build=${1:-$root/build/normal}
scripts=${2:-$root/scripts}
seconds=${BENCH_SECONDS:-30}
connections=${BENCH_CONNECTIONS:-16}
childs=${BENCH_CHILDS:-20}
command -v wrk >/dev/null || { echo "run-flood-bench.sh: wrk is not installed (bench/fastcgi_transport/run-bench.sh installs it)" >&2; exit 1; }

# shellcheck source=../../../scripts/lib/ports.sh
source "$root/scripts/lib/ports.sh"
work=$(mktemp -d)
state="$work/stack"
trap '"$scripts/stop-stack.sh" "$state" >/dev/null 2>&1; rm -rf "$work"' EXIT
pick_port http_port
pick_port fcgi_port
export ORVOAUT_SAMPLE_PASSWORD="bench-$RANDOM"
"$scripts/start-stack.sh" --state "$state" --http-port "$http_port" --fcgi-port "$fcgi_port" \
  --quillon "$build/src/app/quillon" --childs "$childs" -- --UseNegotiateAuth=1 >/dev/null
url="http://127.0.0.1:$http_port/cgi-bin/tbvwc"

jar="$work/jar"
curl -sS -c "$jar" --data "action=userLogin&username=admin&password=$ORVOAUT_SAMPLE_PASSWORD" "$url" >/dev/null
sid=$(sed -n 's/.*\tSID\t\([0-9A-F]\{32\}\)$/\1/p' "$jar" | tail -1)
[ -n "$sid" ] || { echo "run-flood-bench.sh: the login failed" >&2; exit 1; }

wrk -t2 -c"$connections" -d"${seconds}s" "$url?action=getProductVersion" >"$work/flood" &
flood=$!
wrk -t1 -c1 -d"${seconds}s" --latency -H "Cookie: SID=$sid" "$url?action=getUserName" >"$work/user"
wait $flood

echo "Negotiate mode, $connections flood connections without credentials, $childs handler threads, ${seconds} s"
echo "flood:            $(awk '/Requests\/sec/ { print $2 }' "$work/flood") req/s, $(awk '/Non-2xx/ { print $NF }' "$work/flood") answered 401 (challenges)"
echo "logged-in user:   $(awk '/Requests\/sec/ { print $2 }' "$work/user") req/s, p50 $(awk '$1 == "50%" { print $2 }' "$work/user"), p99 $(awk '$1 == "99%" { print $2 }' "$work/user")"
grep -q 'Socket errors' "$work/flood" "$work/user" && grep 'Socket errors' "$work/flood" "$work/user"
exit 0
