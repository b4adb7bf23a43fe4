#!/usr/bin/env bash
# The web server's requests while quillon's connections are at their cap, quillon on the embedded administration
# server behind HAProxy; wrk drives the front and counts its answers by status.
#   floods_test.sh <quillon> <scripts folder> <work folder> <case>
# Cases:
#   local-flood      50 kept connections of load through the front for 30 s, and from its fourth second 300 local
#                    connections to quillon's FastCGI port that never send (each opened again as soon as quillon
#                    closes it): every answer is 200 (none 502 or 503, which HAProxy gives when quillon closes a
#                    connection it reuses)
#   largest-maxconn  the front with the largest --maxconn start-stack.sh allows, its connections opened a few at a
#                    time, then 400 clients for 20 s: every answer is 200
#   keepers, non-readers
#                    load through the front, bursts of 40 fresh requests every 2 s and a user's rounds, for 15 s
#                    beside 300 local TLS connections, once under way (each has read an answer), that each send a
#                    whole request every 8 s and read its answer (keepers, as a front keeps its connections), or
#                    that each send 50 pipelined requests and read none (non-readers): the cap they fill makes room
#                    for the front's new connections, so no answer is 502 or 503, each burst's within 6 s (less
#                    than one that waited out the front's timeout connect takes) and every user's request within
#                    the bound on a held user (held_bound in tests/support/e2e.sh, 4 s)
#   idle-at-cap      the same beside 230 keepers that send every second: with the front's own connections they fill
#                    the cap, and the front's kept connections, idle longest, make room for its new ones; a request
#                    the front writes on one as quillon closes it is sent again, not answered 502
#   dribblers        the same beside 300 local TLS connections that each send request after request, each in 4
#                    pieces over 0.7 s with the next one's first byte along with the last piece, and read every
#                    answer: none of them is ever more than moments into its request, yet they hold no place that a
#                    new connection needs, so each burst's requests are answered 200 within 6 s
set -uo pipefail
quillon=$1
scripts=$2
work=$3
case_name=$4
# shellcheck source=../support/e2e.sh
source "$(dirname "$0")/../support/e2e.sh"
command -v wrk >/dev/null || { echo "SKIP: wrk is not installed (scripts/install-deps.sh installs it)"; exit 77; }

own_stack

# load <connections> <seconds>: wrk's kept connections asking the front for the product version, in the background,
# for <seconds> or until end_load.
load() {
  wrk -t2 -c"$1" -d"${2}s" --timeout 10s -s "$(dirname "$0")/statuses.lua" "$url?action=getProductVersion" \
    >"$work/wrk.out" 2>&1 &
  wrk_pid=$!
}
# end_load: ends the load now; wrk reports what it did until then.
end_load() { kill -INT "$wrk_pid" 2>/dev/null; }
# open_front <connections>: has the front open its connections to quillon up to <connections>, 32 more each second,
# as a serving front's grow: a second of wrk's kept connections for each step, its answers not judged.
open_front() {
  local clients
  for clients in $(seq 32 32 "$1") "$1"; do
    wrk -t1 -c"$clients" -d1s --timeout 10s "$url?action=getProductVersion" >/dev/null 2>&1
  done
}
# judge_load <connections> <circumstances>: once the load has ended, checks that every answer was 200 and that no
# connection was cut or timed out without one (a stall shows as wrk's timeouts; how many requests a loaded machine
# makes in the time is no measure of it).
judge_load() {
  local requests took other
  wait "$wrk_pid"
  read -r requests took < <(sed -n 's/^ *\([0-9]*\) requests in \([0-9.]*[a-z]*\),.*/\1 \2/p' "$work/wrk.out")
  other=$(awk '$1 == "status" && $2 != 200 { printf "%s%s answered %s", sep, $3, $2; sep = ", " }' "$work/wrk.out")
  echo "$1 connections for ${took:-?}: ${requests:-no} requests; $(grep 'Socket errors' "$work/wrk.out" ||
    echo 'no socket errors')"
  [ "${requests:-0}" -ge "$1" ] || fail "only ${requests:-0} requests in ${took:-?}: $(cat "$work/wrk.out")"
  [ -z "$other" ] || fail "$other of $requests requests, $2"
  ! grep -q 'Socket errors' "$work/wrk.out" || fail "$(grep 'Socket errors' "$work/wrk.out" | tr -s ' '), $2"
}

case "$case_name" in
local-flood)
  start_stack 20
  connections=300
  # The front's connections are open and in use when the flood comes, as they are on a server that is serving.
  load 50 30
  sleep 3
  python3 "$(dirname "$0")/connection_flood.py" silent "$fcgi_port" "$connections" 27 "$work/flood" &
  for _ in $(seq 1 300); do [ -e "$work/flood.started" ] && break; sleep 0.1; done
  [ -e "$work/flood.started" ] || fail "the $connections silent connections were never all open"
  judge_load 50 "beside $connections silent local connections"
  wait
  read -r opened closed <"$work/flood"
  echo "silent connections: $opened opened, $closed closed by quillon"
  ;;

largest-maxconn)
  # The largest value start-stack.sh's check of --maxconn lets through: the bound in the check, or else the one its
  # refusal of a far larger value names.
  largest=$(sed -n 's/.*"\$maxconn" -gt \([0-9][0-9]*\).*/\1/p' "$scripts/start-stack.sh" | head -1)
  [ -n "$largest" ] || largest=$("$scripts/start-stack.sh" --state "$work/refused" --maxconn 1000000 2>&1 |
    sed -n 's/.* 1 to \([0-9][0-9]*\).*/\1/p' | head -1)
  [ -n "$largest" ] || { fail "no bound of --maxconn found in start-stack.sh"; exit 1; }
  # The 400 clients share one address: the front's per-address limit must let them all in.
  QUILLON_FRONT_MAXCONN=$largest QUILLON_FRONT_PER_ADDRESS=400 start_stack 20
  grep -q "maxconn $largest " "$state/haproxy.cfg" || fail "the front was not given maxconn $largest"
  # The front opens a connection to quillon, with its TLS handshake, when a request finds none idle. Clients that
  # all come at once have it begin its largest number of handshakes together, in its one thread: on two cores shared
  # with eight busy loops it took longer than its timeout connect (5 s) to finish them, and each one it gave up
  # cost its request those 5 s and a fresh handshake, up to 16 s in all. That is the front's cold start, not the cap
  # this case is about, so the 400 clients come once the front has opened its connections as a serving one does.
  open_front "$largest"
  load 400 20
  judge_load 400 "with the front's maxconn at $largest"
  ;;

keepers | non-readers | idle-at-cap | dribblers)
  # <case> <flood mode> <connections> <keepers' period in seconds>
  read -r _ mode connections period < <(grep "^$case_name " <<EOF
keepers keepers 300 8
non-readers non-readers 300 -
idle-at-cap keepers 230 1
dribblers dribblers 300 -
EOF
  )
  # The load, the bursts and the user share one address: the front's per-address limit must let them all in.
  QUILLON_FRONT_PER_ADDRESS=400 start_stack 20
  # Until the flood ends, however long its peers take to get under way.
  load 20 100
  # bursts <until file>: 40 requests through the front at once every 2 s, on connections of their own (so the front
  # needs fresh connections to quillon for them), "<status> <seconds>" of each in $work/bursts.
  bursts() {
    local each=()
    for _ in $(seq 1 40); do each+=(-o /dev/null "$url"); done
    while [ ! -e "$1" ]; do
      curl -sS --parallel --parallel-immediate --parallel-max 40 --max-time 10 --data "action=getProductVersion" \
        -w '%{http_code} %{time_total}\n' "${each[@]}" >>"$work/bursts" 2>/dev/null &
      sleep 2
    done
    wait
  }
  sleep 2
  python3 "$(dirname "$0")/connection_flood.py" "$mode" "$fcgi_port" "$connections" 15 "$work/peers" "$period" &
  # The peers wait up to 45 s to get under way.
  wait_for "$work/peers.started" 600 || fail "the $mode never opened"
  bursts "$work/peers" &
  user_rounds "$work/peers"
  wait "$!"
  end_load
  read -r opened cut answers answered <"$work/peers"
  echo "$connections $mode: $opened connections opened, $cut ended without an answer, $answers answers read by" \
    "${answered:-0} of them"
  # Peers too slow on a loaded machine to hold their places would prove nothing. Each must have read an answer: a
  # few quick ones read as many answers as there are peers while the others never held a place at the cap.
  [ "$mode" = non-readers ] || [ "${answered:-0}" -ge "$connections" ] ||
    fail "only ${answered:-0} of the $connections $mode read an answer: they were never all under way"
  # A fresh request that waited for room at the cap waits out the front's timeout connect (5 s) and the second the
  # front lets pass before it tries again: 6 s at least. One the front wrote on a kept connection as quillon closed
  # it is sent again a second later, at most three times: on two cores shared with eight busy loops a burst with
  # such resends came at up to 4.5 s, and up to 5.3 s under heavier load.
  fresh_bound=6
  late=$(awk -v bound="$fresh_bound" '$1 != 200 || $2 >= bound' "$work/bursts" | sort | head -20 | tr '\n' ' ')
  echo "bursts: $(wc -l <"$work/bursts") fresh requests, $(awk '$1 != 200' "$work/bursts" | wc -l) not 200," \
    "the slowest $(sort -k2 -n "$work/bursts" | tail -1 | cut -d' ' -f2) s"
  [ -z "$late" ] || fail "fresh requests beside $connections $mode not answered 200 within $fresh_bound s: $late"
  judge_rounds "beside $connections $mode"
  judge_load 20 "beside $connections $mode"
  ;;

*)
  echo "floods_test.sh: unknown case '$case_name'" >&2
  exit 2
  ;;
esac

[ "$failures" = 0 ] && echo "PASS"
exit "$failures"
