#!/usr/bin/env bash
# Published packages through HAProxy, all on loopback:
#   - a 200 MB published package (BENCH_FILE_MB) fetched by 1 and by 16 clients at once from quillon ("getPublishedPackage"),
#     against the same bytes from bench/fastcgi_transport's bare responder behind the same HAProxy (runs alternate,
#     the median is reported);
#   - while 16 slow downloads of it run, the time a publish registration ("publishPackage" until answered), a
#     listing ("getPublishedPackageList") and a drop ("dropPublishedPackage" of another package) take, against
#     the same requests without downloads.
#   bench/packages/run-bench.sh [build folder, default build/normal]
# Environment: BENCH_ROUNDS (default 3), BENCH_SLOW_RATE (curl rate of a slow download, default 2M),
# BENCH_FILE_MB (the package's size in MiB, default 200).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build/normal}
rounds=${BENCH_ROUNDS:-3}
slow_rate=${BENCH_SLOW_RATE:-2M}
file_mb=${BENCH_FILE_MB:-200}
file_bytes=$((file_mb * 1048576))
childs=40
quillon="$build/src/app/quillon"
bare="$build/bench/fastcgi_transport/bare_responder"

# shellcheck source=../support/bench-stack.sh
source "$root/bench/support/bench-stack.sh"
need_built "$quillon" "$bare"

# The sample data with executable 401 made $file_mb MB.
export ORVOAUT_DATA_DIR="$work/seed" ORVOAUT_SAMPLE_PASSWORD="bench-$RANDOM"
mkdir -p "$ORVOAUT_DATA_DIR"
cp "$root/orvoaut/data/"*.json "$ORVOAUT_DATA_DIR/"
sed -i "s/\"\\\$size\": 268435456/\"\$size\": $file_bytes/" "$ORVOAUT_DATA_DIR/packages.json"

for name in fcgi_q fcgi_b port_q port_b port_n port_f; do pick_port "$name"; done
start_quillon_and_fronts "$childs"

url="http://127.0.0.1:$port_q/cgi-bin/tbvwc"
jar="$work/jar"
request() { curl -sS -b "$jar" -c "$jar" --data "$1" "$url"; }
action_id_of() { sed -n 's/.*"action_id" : "\([0-9]*\)".*/\1/p' <<<"$1"; }
now_ms() { echo $(($(date +%s%N) / 1000000)); }
# timed <form data>: milliseconds until the command's answer (polled without pause); the answer in $work/answer.
timed() {
  local start body id action
  action=$(sed -n 's/.*action=\([A-Za-z]*\).*/\1/p' <<<"$1")
  start=$(now_ms)
  body=$(request "$1")
  id=$(action_id_of "$body")
  while [ -n "$id" ]; do
    body=$(request "action=$action&action_id=$id")
    id=$(action_id_of "$body")
  done
  echo "$body" >"$work/answer"
  echo $(($(now_ms) - start))
}
link_of() {  # execId -> its link id in the published list
  tr -d '\n' <"$work/answer" | sed 's/}/}\n/g' | grep "\"TQPKG_EXECID\" : \"$1\"" |
    sed -n 's/.*"TQPKG_LINK_ID" : "\([0-9A-F]*\)".*/\1/p' | head -1
}
published() {  # execId: waits until its file is complete
  for _ in $(seq 1 600); do
    timed "action=getPublishedPackageList" >/dev/null
    tr -d '\n' <"$work/answer" | sed 's/}/}\n/g' | grep "\"TQPKG_EXECID\" : \"$1\"" |
      grep -q '"TQPKG_STATUS_FS" : "1"' && return 0
    sleep 0.2
  done
  echo "run-bench.sh: $1 was not published" >&2
  exit 1
}

# The bare responder serves the published file, linked here once it is there.
"$bare" "localhost:$fcgi_b" "$childs" "$work/bare-cert.pem" "$work/served.bin" >"$work/bare.out" 2>&1 &
pids+=($!)
wait_for "$work/bare-cert.pem" "$fcgi_b"
haproxy -db -f "$work/haproxy.cfg" >"$work/haproxy.out" 2>&1 &
pids+=($!)
wait_for "$work/haproxy.cfg" "$port_q"
request "action=userLogin&username=admin&password=$ORVOAUT_SAMPLE_PASSWORD" >/dev/null
timed "action=publishPackage&TQPKG_EXECID=401" >/dev/null
published 401
link=$(link_of 401)
file=$(find "$app/PublishedPackage" -name "$link.*")
[ "$(stat -c %s "$file")" = "$file_bytes" ] || { echo "run-bench.sh: published $(stat -c %s "$file") bytes" >&2; exit 1; }

ln -s "$file" "$work/served.bin"

download_q="$url?action=getPublishedPackage&TQPKG_LINK_ID=$link"
download_b="http://127.0.0.1:$port_b/cgi-bin/tbvwc"
# fetch <url> <clients>: MB/s of all clients together (each fetches the whole file once).
fetch() {
  local start elapsed pids_fetch=() i
  start=$(now_ms)
  for i in $(seq 1 "$2"); do
    curl -sS -b "$jar" -o "$work/fetched.$i" -w '%{size_download}\n' "$1" >"$work/size.$i" &
    pids_fetch+=($!)
  done
  for pid in "${pids_fetch[@]}"; do wait "$pid"; done
  elapsed=$(($(now_ms) - start))
  for i in $(seq 1 "$2"); do
    [ "$(cat "$work/size.$i")" -ge "$file_bytes" ] || { echo "run-bench.sh: a fetch got $(cat "$work/size.$i") bytes" >&2; exit 1; }
    rm -f "$work/fetched.$i"
  done
  awk -v n="$2" -v mb="$file_mb" -v ms="$elapsed" 'BEGIN { printf "%.0f", n * mb * 1000 / ms }'
}
median() { sort -n | awk '{v[NR]=$1} END {print v[int((NR+1)/2)]}'; }
cmp <(curl -sS -b "$jar" "$download_q") "$file" || { echo "run-bench.sh: quillon served other bytes" >&2; exit 1; }
cmp <(curl -sS "$download_b") "$file" || { echo "run-bench.sh: the bare responder served other bytes" >&2; exit 1; }

for clients in 1 16; do
  q_runs=(); b_runs=()
  for _ in $(seq 1 "$rounds"); do
    q_runs+=("$(fetch "$download_q" "$clients")")
    b_runs+=("$(fetch "$download_b" "$clients")")
  done
  q=$(printf '%s\n' "${q_runs[@]}" | median)
  b=$(printf '%s\n' "${b_runs[@]}" | median)
  echo "$file_mb MB package, $clients client(s): quillon $q MB/s (runs: ${q_runs[*]}), bare responder $b MB/s (runs: ${b_runs[*]})"
  awk -v q="$q" -v b="$b" 'BEGIN { printf "  quillon / bare = %.2f\n", q / b }'
done

# Store operations with and without 16 slow downloads running.
operations() {
  local publish list drop
  publish=$(timed "action=publishPackage&TQPKG_EXECID=$1")
  published "$1"
  list=$(timed "action=getPublishedPackageList")
  local link
  link=$(link_of "$1")
  drop=$(timed "action=dropPublishedPackage&TQPKG_LINK_ID=$link")
  grep -q "$link" "$work/answer" || { echo "run-bench.sh: the drop answered $(cat "$work/answer")" >&2; exit 1; }
  echo "publish registration ${publish} ms, listing ${list} ms, drop ${drop} ms"
}
echo "without downloads:           $(operations 201)"
for i in $(seq 1 16); do
  curl -sS -b "$jar" -o /dev/null --limit-rate "$slow_rate" "$download_q" &
  pids+=($!)
done
sleep 1
echo "during 16 slow downloads:    $(operations 202)"
echo "(slow downloads at $slow_rate each; times include HAProxy and the action-id polls)"
