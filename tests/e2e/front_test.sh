#!/usr/bin/env bash
# The front end under clients that hold connections without holding handler threads, quillon on the embedded
# administration server behind HAProxy.
#   front_test.sh <quillon> <scripts folder> <work folder> <case> [handler threads]
# Cases:
#   paused-bodies   three times the handler threads' number of clients without a login pause in long bodies,
#                   renewed when cut, for 24 s: every fresh login meanwhile is answered at once, none with 503
#   steady-reader   with a stall time of 5 s, a download read at a steady 8 KiB/s for 45 s comes whole, one whose
#                   reader stops is cut after the stall time, and the front serves on (a longer stall time, as the
#                   default 60 s, only moves the cut later)
set -uo pipefail
quillon=$1
scripts=$2
work=$3
case_name=$4
childs=${5:-20}
# shellcheck source=../support/e2e.sh
source "$(dirname "$0")/../support/e2e.sh"

export ORVOAUT_SAMPLE_PASSWORD="e2e-$RANDOM-pw"
state="$work/stack"
cleanup() {
  jobs -p | xargs -r kill 2>/dev/null
  "$scripts/stop-stack.sh" "$state" >/dev/null 2>&1
}
trap cleanup EXIT
# wait_for <file> [tenths of a second]: true once the file exists.
wait_for() {
  for _ in $(seq 1 "${2:-300}"); do [ -e "$1" ] && return 0; sleep 0.1; done
  return 1
}

case "$case_name" in
paused-bodies)
  start_stack "$childs"
  clients=$((3 * childs))
  python3 "$(dirname "$0")/paused_bodies.py" "$http_port" "$clients" 24 "$work/paused" &
  wait_for "$work/paused.started" || fail "the paused clients did not all send their bodies"
  # Fresh logins while the paused bodies hold connections of the front; each is timed (its logout is not).
  logins=0 slow=0 unavailable=0 failed=0
  while [ ! -e "$work/paused" ]; do
    rm -f "$work/login.jar"
    out=$(curl -sS --max-time 10 -c "$work/login.jar" -o "$work/login.body" -w '%{http_code} %{time_total}' \
      --data "action=userLogin&username=admin&password=$ORVOAUT_SAMPLE_PASSWORD" "$url")
    read -r code took <<<"$out"
    logins=$((logins + 1))
    if [ "$code" = 503 ]; then
      unavailable=$((unavailable + 1))
    elif [ "$code" != 200 ] || [ -z "$(sid_of "$work/login.jar")" ]; then
      failed=$((failed + 1))
      echo "login $logins: $code $(head -c 200 "$work/login.body")" >&2
    fi
    [ "$(echo "${took:-99} < 1.5" | bc)" = 1 ] || { slow=$((slow + 1)); echo "login $logins took $took s" >&2; }
    curl -sS --max-time 10 -b "$work/login.jar" --data "action=userLogout" "$url" >/dev/null
    sleep 0.3
  done
  wait
  read -r _ exchanges status <"$work/paused"
  echo "$clients paused clients, $exchanges paused bodies (first answer: $status); $logins logins: $slow slow," \
    "$unavailable 503, $failed failed"
  [ "$logins" -ge 10 ] || fail "only $logins logins in 24 s"
  [ "$exchanges" -gt "$clients" ] || fail "the paused bodies were never cut and renewed ($exchanges)"
  [ "$unavailable" = 0 ] || fail "$unavailable of $logins logins got 503 beside $clients paused bodies"
  [ "$failed" = 0 ] || fail "$failed of $logins logins failed beside $clients paused bodies"
  [ "$slow" = 0 ] || fail "$slow of $logins logins took 1.5 s or more beside $clients paused bodies"
  ;;

steady-reader)
  # A package far larger than every buffer between quillon and the reader.
  size=16777216
  seed_package_size "$size"
  # The front passes a slow reader's bytes on in small steps (its buffers towards quillon and the browser are
  # small), about 4 s apart at 8 KiB/s; 45 s at that rate is longer than a kernel left to itself takes to grow
  # the browser's side to hundreds of KiB.
  start_stack 4 --TransferStallTimeout=5
  jar="$work/admin.jar"
  request "$jar" "action=userLogin&username=admin&password=$ORVOAUT_SAMPLE_PASSWORD" >/dev/null
  sid=$(sid_of "$jar")
  [ -n "$sid" ] || { fail "no session"; exit 1; }
  answer "$jar" "action=publishPackage&TQPKG_EXECID=202" >/dev/null
  link=""
  for _ in $(seq 1 150); do
    list=$(answer "$jar" "action=getPublishedPackageList")
    link=$(tr -d '\n' <<<"$list" | sed 's/}/}\n/g' | grep '"TQPKG_EXECID" : "202"' | grep '"TQPKG_STATUS_FS" : "1"' |
      sed -n 's/.*"TQPKG_LINK_ID" : "\([0-9A-F]*\)".*/\1/p' | head -1)
    [ -n "$link" ] && break
    sleep 0.2
  done
  [ -n "$link" ] || { fail "package 202 was not published: $list"; exit 1; }
  target="/cgi-bin/tbvwc?action=getPublishedPackage&TQPKG_LINK_ID=$link"
  # 8 KiB/s for 45 s (the send queue never empties, and the socket would show itself writable more rarely than
  # the stall time), then the rest at once.
  python3 "$(dirname "$0")/steady_reader.py" "$http_port" "$target" "$sid" 8192 45 "$work/steady" &
  # A reader that stops for longer than the stall time.
  python3 "$(dirname "$0")/slow_reader.py" "$http_port" "$target" "$sid" 65536 20 "$work/stopped" &
  wait
  [ "$(cat "$work/steady")" = "200 $size whole" ] || fail "the steady 8 KiB/s reader: $(cat "$work/steady")"
  grep -q '^200 [0-9]* short$' "$work/stopped" || fail "the reader that stopped: $(cat "$work/stopped")"
  # The front outlives the cut transfer and serves the next request.
  code=$(curl -sS -o /dev/null -w '%{http_code}' --max-time 10 -b "$jar" --data "action=getUserName" "$url")
  [ "$code" = 200 ] || fail "the front after the cut transfer: $code"
  ;;

*)
  echo "front_test.sh: unknown case '$case_name'" >&2
  exit 2
  ;;
esac

[ "$failures" = 0 ] && echo "PASS"
exit "$failures"
