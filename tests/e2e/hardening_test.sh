#!/usr/bin/env bash
# Hostile clients against quillon behind HAProxy: each case is one reproduction of a denial of
# service or a leak, and checks that everyone else is still served.
#   hardening_test.sh <quillon> <scripts folder> <work folder> <case>
# Cases:
#   silent-client   TLS clients that connect to quillon and send nothing; 50 concurrent requests
#   held-queue      requests without a session for asynchronous actions; results after a logout
#   refused-body    bodies over the limit, then requests on the same kept connections
#   slow-body       25 clients that send part of a body and pause; a normal request meanwhile
#   placeholders    a flood of requests without credentials in Negotiate mode
set -uo pipefail
quillon=$1
scripts=$2
work=$3
case_name=$4
# shellcheck source=../support/e2e.sh
source "$(dirname "$0")/../support/e2e.sh"

export ORVOAUT_SAMPLE_PASSWORD="e2e-$RANDOM-pw"
state="$work/stack"
helpers=()
# Helpers that must stay until the test ends wait on this pipe: this shell holds its writing end
# until it exits.
hold="$work/hold"
mkfifo "$hold"
exec 4<>"$hold"
cleanup() {
  for pid in "${helpers[@]}"; do kill "$pid" 2>/dev/null; done
  "$scripts/stop-stack.sh" "$state" >/dev/null 2>&1
}
trap cleanup EXIT

# request <cookie jar> <form data> [more curl arguments]: the body.
request() {
  local jar=$1 data=$2
  shift 2
  curl -sS --max-time 10 -b "$jar" -c "$jar" --data "$data" "$@" "$url"
}
# wait_for <tries of 0.1 s> <command...>: true once the command succeeds.
wait_for() {
  local tries=$1
  shift
  for _ in $(seq 1 "$tries"); do
    "$@" && return 0
    sleep 0.1
  done
  return 1
}
# concurrent <count> <expected body> <curl arguments...>: runs the requests at once; the number
# of right answers goes to $right.
concurrent() {
  local count=$1 expected=$2
  shift 2
  for i in $(seq 1 "$count"); do
    curl -sS --max-time 15 "$@" >"$work/answer.$i" 2>&1 &
  done
  wait_all_curls
  right=0
  for answer in "$work"/answer.*; do
    [ "$(cat "$answer")" = "$expected" ] && right=$((right + 1))
  done
  rm -f "$work"/answer.*
}
wait_all_curls() { while [ -n "$(jobs -pr | grep -vxF -f <(printf '%s\n' "${helpers[@]}" 0))" ]; do wait -n; done; }

user_name_error=$(error_of getUserName 2 SessionIdNotFoundError)

case "$case_name" in
silent-client)
  start_stack 4
  # Each stays connected and silent until the test ends.
  for i in 1 2; do
    openssl s_client -connect "127.0.0.1:$fcgi_port" -brief <"$hold" >"$work/silent.$i" 2>&1 &
    helpers+=($!)
  done
  for i in 1 2; do
    wait_for 50 grep -q 'CONNECTION ESTABLISHED' "$work/silent.$i" || fail "silent client $i got no TLS session"
  done
  concurrent 50 "$user_name_error" "$url?action=getUserName"
  [ "$right" -eq 50 ] || fail "$right of 50 concurrent requests answered beside silent clients"
  ;;

held-queue)
  start_stack 4 --MaxCommandsInQueue=10
  # More requests without a session than the held list has places.
  wrong=0
  for _ in $(seq 1 15); do
    body=$(curl -sS --max-time 10 --data 'action=getHosts' "$url")
    [ "$body" = "$(error_of getHosts 2 SessionIdNotFoundError)" ] || wrong=$((wrong + 1))
  done
  [ $wrong -eq 0 ] || fail "$wrong of 15 requests without a session were not answered at once: $body"
  for sid in 0123456789ABCDEF0123456789ABCDEF not-a-sid; do
    body=$(curl -sS --max-time 10 -b "SID=$sid" --data 'action=getGroups' "$url")
    [ -z "$(action_id_of "$body")" ] || fail "SID $sid took a place: $body"
  done
  body=$(curl -sS --max-time 10 --data 'action=noSuchAction' "$url")
  [ -z "$(action_id_of "$body")" ] && grep -q '"error"' <<<"$body" || fail "an unknown action without a session: $body"

  jar="$work/admin.jar"
  request "$jar" "action=userLogin&username=admin&password=$ORVOAUT_SAMPLE_PASSWORD" >/dev/null
  sid=$(sid_of "$jar")
  [ -n "$sid" ] || fail "no session after the login"
  body=$(request "$jar" "action=getGroups")
  id=$(action_id_of "$body")
  [ -n "$id" ] || fail "the logged-in user's action found no place: $body"
  # The logout answers with an action id while the command runs; once it has finished, the logout
  # goes through and the result must go with the session.
  logout() { [ "$(request "$jar" "action=userLogout")" = '{"action":"userLogout"}' ]; }
  wait_for 100 logout || fail "the logout never went through"
  body=$(curl -sS --max-time 10 -b "SID=$sid" --data "action=getGroups&action_id=$id" "$url")
  grep -q '"name"' <<<"$body" && fail "a result was collected after its session ended: $(head -c 200 <<<"$body")"
  [ "$body" = "$(error_of getGroups 2 SessionIdNotFoundError)" ] || fail "poll after logout: $body"
  ;;

refused-body)
  # Two handler threads: HAProxy keeps two connections and sends every request down one of them.
  start_stack 2 --StdinMaxReadSize=1000
  printf 'action=getUserName&x=%s' "$(head -c 30000 /dev/zero | tr '\0' a)" >"$work/big"
  # Four clients at once, each an over-limit body followed by two normal requests, ten times.
  for c in 1 2 3 4; do
    (for _ in $(seq 1 10); do
       curl -sS --max-time 10 -o /dev/null -w '%{http_code}\n' --data @"$work/big" "$url"
       for _ in 1 2; do curl -sS --max-time 10 "$url?action=getUserName"; echo; done
     done >"$work/client.$c") &
  done
  wait_all_curls
  right=$(cat "$work"/client.* | grep -cxF "$user_name_error")
  refused=$(cat "$work"/client.* | grep -cx 200)
  [ "$right" -eq 80 ] || fail "$right of 80 requests after refused bodies answered right"
  [ "$refused" -eq 40 ] || fail "$refused of 40 over-limit requests answered"
  ;;

slow-body)
  start_stack 20
  # The front's connection to quillon is made before the clients come, so that only what they cost is timed.
  body=$(curl -sS --max-time 10 "$url?action=getUserName")
  [ "$body" = "$user_name_error" ] || fail "before the slow clients: '$body'"
  # Each declares a body larger than the front's buffer, sends a part and pauses.
  printf 'action=getUserName&x=%s' "$(head -c 20000 /dev/zero | tr '\0' a)" >"$work/part"
  slow_client() {
    exec 3<>"/dev/tcp/127.0.0.1/$http_port" || exit 1
    printf 'POST /cgi-bin/tbvwc HTTP/1.1\r\nHost: localhost\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: 60000\r\n\r\n' >&3
    cat "$work/part" >&3
    read -r -t 60 _ <"$hold"
  }
  for i in $(seq 1 25); do
    slow_client &
    helpers+=($!)
  done
  established() { [ "$(ss -Htn state established "( sport = :$http_port )" | wc -l)" -ge 25 ]; }
  wait_for 50 established || fail "the slow clients did not all connect"
  start_ns=$(date +%s%N)
  body=$(curl -sS --max-time 10 "$url?action=getUserName")
  took_ms=$((($(date +%s%N) - start_ns) / 1000000))
  [ "$body" = "$user_name_error" ] || fail "a request beside 25 slow clients: '$body' after $took_ms ms"
  # About 50 ms on an idle machine, up to 2 s seen on a loaded one; the fault makes the request wait at
  # least until the front drops the slow clients (its request time-out, 5 s).
  [ "$took_ms" -lt 4000 ] || fail "a request beside 25 slow clients took $took_ms ms"
  ;;

placeholders)
  start_stack 4 --UseNegotiateAuth=1 --MaxPlaceholders=20
  jar="$work/admin.jar"
  body=$(request "$jar" "action=userLogin&username=admin&password=$ORVOAUT_SAMPLE_PASSWORD")
  [ -n "$(sid_of "$jar")" ] || fail "no password login in Negotiate mode: $body"
  placeholder_of() { sed -n 's/^[Ss]et-[Cc]ookie: SID=\([0-9A-F]\{32\}\);.*/\1/p' "$1" | tail -1; }
  curl -sS --max-time 10 -D "$work/first.head" -o /dev/null "$url?action=getProductVersion"
  first=$(placeholder_of "$work/first.head")
  [ -n "$first" ] || fail "no placeholder cookie: $(cat "$work/first.head")"
  # The flood: four clients, 80 requests without credentials; the logged-in user meanwhile.
  for c in 1 2 3 4; do
    (for _ in $(seq 1 20); do curl -sS --max-time 10 -o /dev/null "$url?action=getProductVersion"; done) &
  done
  slowest=0
  for _ in $(seq 1 10); do
    ms=$(curl -sS --max-time 10 -b "$jar" -o "$work/user.body" -w '%{time_total}' "$url?action=getUserName" |
      awk '{ printf "%d", $1 * 1000 }')
    [ "$(cat "$work/user.body")" = '{"action":"getUserName", "username":"admin"}' ] ||
      fail "the logged-in user during the flood: $(cat "$work/user.body")"
    [ "$ms" -gt "$slowest" ] && slowest=$ms
  done
  wait_all_curls
  [ "$slowest" -lt 1000 ] || fail "the logged-in user's slowest request during the flood took $slowest ms"
  curl -sS --max-time 10 -D "$work/last.head" -o /dev/null "$url?action=getProductVersion"
  last=$(placeholder_of "$work/last.head")
  # A stored placeholder lets a client without Negotiate go on (no second challenge); an evicted
  # one is unknown and challenged anew.
  status_with() { curl -sS --max-time 10 -o /dev/null -w '%{http_code}' -b "SID=$1" "$url?action=getProductVersion"; }
  [ "$(status_with "$last")" = "200" ] || fail "the newest placeholder was not kept"
  [ "$(status_with "$first")" = "401" ] || fail "the oldest placeholder outlived the cap of 20"
  ;;

*)
  echo "hardening_test.sh: unknown case '$case_name'" >&2
  exit 2
  ;;
esac

[ $failures -eq 0 ] && echo "PASS" || exit 1
