#!/usr/bin/env bash
# A 50 MiB enrollment-package file fetched through HAProxy, side by side in one run, all on loopback:
#   (a) quillon's "getPackageDataMDM" in a logged-in session: the embedded administration server's file
#       read in 1 MiB chunks through a pooled client of the session's user, each chunk going to the browser
#       as it comes (no bound of the held answers applies);
#   (b) bare_responder (the kit on the same TLS transport, a plain accept loop) serving the same bytes from
#       a file in 1 MiB chunks under a download head of its own, through the same HAProxy;
# and quillon's peak resident memory afterwards (the file streams: a chunk at a time, never the whole file).
# One download at a time, kept FastCGI connections; runs alternate (a, b, a, b, ...), medians reported.
#
#   bench/fastcgi_transport/run-enrollment-bench.sh [build folder, default build/normal]
# Environment: BENCH_ROUNDS (default 5), BENCH_FILE_BYTES (default 52428800).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build/normal}
rounds=${BENCH_ROUNDS:-5}
file_bytes=${BENCH_FILE_BYTES:-52428800}
quillon="$build/src/app/quillon"
bare="$build/bench/fastcgi_transport/bare_responder"

# shellcheck source=../support/bench-stack.sh
source "$root/bench/support/bench-stack.sh"
need_built "$quillon" "$bare"

# The stand-in's sample data with an iOS enrollment profile of the size measured.
mkdir -p "$work/seed"
cp "$root"/orvoaut/data/*.json "$work/seed/"
sed -i "0,/\"size\": 6000,/s//\"size\": $file_bytes,/" "$work/seed/mdm.json"
grep -q "\"size\": $file_bytes," "$work/seed/mdm.json" || { echo "run-enrollment-bench.sh: no iOS file to resize" >&2; exit 1; }

for name in fcgi_q fcgi_b port_q port_b port_n port_f; do pick_port "$name"; done
password="bench-$RANDOM"
export ORVOAUT_DATA_DIR="$work/seed" ORVOAUT_SAMPLE_PASSWORD="$password"
start_quillon_and_fronts 4

# quillon's file once, for the bare responder to serve the same bytes.
agent="Mozilla/5.0 (iPhone; CPU iPhone OS 17_5 like Mac OS X)"
file_path="/cgi-bin/tbvwc?action=getPackageDataMDM&packageID=501&fileType=ios&fileExt=mobileconfig&fileSize=1"
haproxy_pid=
start_haproxy() {
  [ -z "$haproxy_pid" ] || { kill -TERM "$haproxy_pid"; wait "$haproxy_pid" 2>/dev/null || true; }
  haproxy -db -f "$work/haproxy.cfg" >"$work/haproxy.out" 2>&1 &
  haproxy_pid=$!
  pids+=("$haproxy_pid")
  wait_for "$work/haproxy.cfg" "$port_q"
}
# The bare responder's certificate must exist before HAProxy checks its backends: start it on the
# version answer first, then again with the file.
"$bare" "localhost:$fcgi_b" 4 "$work/bare-cert.pem" >"$work/bare.out" 2>&1 &
bare_pid=$!
wait_for "$work/bare-cert.pem" "$fcgi_b"
start_haproxy
jar="$work/jar"
curl -sS -c "$jar" --data "action=userLogin&username=admin&password=$password" "http://127.0.0.1:$port_q/cgi-bin/tbvwc" >/dev/null
curl -sS -b "$jar" -A "$agent" -D "$work/head" -o "$work/body" "http://127.0.0.1:$port_q$file_path"
[ "$(stat -c %s "$work/body")" = "$file_bytes" ] || { echo "run-enrollment-bench.sh: quillon sent $(stat -c %s "$work/body") bytes" >&2; exit 1; }
kill -TERM "$bare_pid"; wait "$bare_pid" 2>/dev/null || true
rm -f "$work/bare-cert.pem"
"$bare" "localhost:$fcgi_b" 4 "$work/bare-cert.pem" "$work/body" >"$work/bare.out" 2>&1 &
pids+=($!)
wait_for "$work/bare-cert.pem" "$fcgi_b"
# The responder made a new certificate, which HAProxy reads at start.
start_haproxy

speed() {  # port -> bytes per second of one download (a short or failed download fails the run)
  local out
  out=$(curl -sS -b "$jar" -A "$agent" -o "$work/got" -w '%{speed_download} %{size_download} %{http_code}' "http://127.0.0.1:$1$file_path")
  read -r bps size code <<<"$out"
  [ "$code" = 200 ] && [ "$size" = "$file_bytes" ] || { echo "run-enrollment-bench.sh: port $1 answered $code with $size bytes" >&2; exit 1; }
  echo "$bps"
}
median() { sort -n | awk '{v[NR]=$1} END {print v[int((NR+1)/2)]}'; }

speed "$port_q" >/dev/null  # warm-up
speed "$port_b" >/dev/null
a_runs=(); b_runs=()
for _ in $(seq 1 "$rounds"); do
  a_runs+=("$(speed "$port_q")")
  b_runs+=("$(speed "$port_b")")
done
a=$(printf '%s\n' "${a_runs[@]}" | median)
b=$(printf '%s\n' "${b_runs[@]}" | median)
mib() { awk -v v="$1" 'BEGIN { printf "%.1f", v / 1048576 }'; }
echo "enrollment file of $file_bytes bytes through HAProxy, one download at a time, $rounds runs each"
echo "(a) quillon getPackageDataMDM:    $(mib "$a") MiB/s   (runs, bytes/s: ${a_runs[*]})"
echo "(b) bare responder, same bytes:  $(mib "$b") MiB/s   (runs, bytes/s: ${b_runs[*]})"
awk -v a="$a" -v b="$b" 'BEGIN { printf "(a)/(b) = %.2f\n", a / b }'
# The file streams: quillon's peak memory stays far below the file's size.
echo "quillon's peak resident memory: $(awk '/VmHWM/ {printf "%.1f MiB", $2 / 1024}' "/proc/$quillon_pid/status")"
