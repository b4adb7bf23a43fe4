#!/usr/bin/env bash
# The front end under clients that hold connections without holding handler threads, quillon on the embedded
# administration server behind HAProxy.
#   front_test.sh <quillon> <scripts folder> <work folder> <case> [handler threads]
# Cases:
#   paused-bodies   three times the handler threads' number of clients without a login pause in long bodies,
#                   renewed when cut, for 24 s: every fresh login meanwhile is answered at once (within the bound
#                   on a held user, held_bound in tests/support/e2e.sh), none with 503
#   held-bodies, over-limit-bodies, one-address-bodies, two-address-bodies
#                   150 clients without a login, all from 127.0.0.2, pause in bodies, renewed when cut, for 20 s
#                   (held-bodies: 16,000 of 40,000 bytes, which the front holds whole and answers 408 itself;
#                   over-limit-bodies: 65,000 of 200,000, over the body limit, which quillon refuses once the head
#                   is in; one-address-bodies: 65,000 of 65,530, longer than the front holds whole, which reach
#                   quillon and wait there 10 s, and then the front's 60 s; two-address-bodies: the same from 60
#                   clients at each of 127.0.0.2 and 127.0.0.3, more than the front's server connections, which no
#                   bound on one address keeps apart): a user at 127.0.0.1 meanwhile logs in and asks for its name,
#                   each answered at once, none with 503
#   over-limit-flood
#                   150 clients from 127.0.0.2 every 4 s for 20 s, each sending 65,000 bytes of a 200,000-byte body
#                   (over the body limit, refused once the head is at quillon) and leaving once its answer begins,
#                   while 4 users at 127.0.0.1 ask for their name without pause: every user's request is answered
#                   200 (none 502: a request the front sends on a connection quillon closed after a refusal, and
#                   its resends on others like it, get nothing), and once the first wave is in, quillon takes far
#                   fewer new connections from the front (the front's count) than it refuses requests: a kept
#                   connection stays kept after a refusal
#   whole-over-limit
#                   clients that send a body over the body limit whole before they read the answer: 1 MB ten times
#                   in turn, 4 MB ten times, 20 MB three times, 1 MB from four clients at once three times each, and
#                   1 MB with curl five times; every one gets quillon's refusal through the front (200, the error
#                   answer naming the limit), none a 502 or a close with no byte (quillon ends a connection whose
#                   refused body's rest passes the request limit after its answer, and drains what the front still
#                   sends, so the front's last writes meet no reset that would cost it the answer)
#   over-limit-loops
#                   4 clients from 127.0.0.2 and 127.0.0.3 loop 1 MB bodies (over the body limit) for 20 s, each
#                   leaving its connection, the rest of its body unsent, once its answer has come, while 4 users at
#                   127.0.0.1 ask for the product version without pause: every user's request is answered 200 (the
#                   front gives such bodies connections of their own, which they held until its 503s otherwise), and
#                   those connections turn over (far more refusals than the 8 of them); then a lone client's 20 MB
#                   body gets quillon's refusal, and the client, still sending, is let go within 15 s (the front's
#                   timeout server, 60 s, otherwise)
#   long-heads      a 20 KiB query string, a 20 KiB header and a 40 KiB cookie beside the SID reach quillon; a 40 KiB
#                   query string, too long to pass on whole, is refused by the front and breaks no other request
#   steady-reader   with a stall time of 20 s, a download read at a steady 8 KiB/s for 45 s comes whole, one whose
#                   reader stops is cut after the stall time, and the front serves on (the front's 64 KiB buffer
#                   lets a slow reader's bytes leave quillon in steps of 8 s at that rate; a longer stall time, as
#                   the default 60 s, keeps slower readers and only moves the cut later)
set -uo pipefail
quillon=$1
scripts=$2
work=$3
case_name=$4
childs=${5:-20}
# shellcheck source=../support/e2e.sh
source "$(dirname "$0")/../support/e2e.sh"

own_stack
# quillon's answer to a body over its default limit whose form held the action.
over_limit=$(error_of unknownAction 0 "The request body is larger than 65535 bytes (StdinMaxReadSize); nothing was done.")
case "$case_name" in
paused-bodies | held-bodies | over-limit-bodies | one-address-bodies | two-address-bodies)
  # <case> <handler threads> <clients at each address> <seconds> <announced bytes> <bytes sent> <client addresses>
  read -r _ childs clients seconds announced sent source < <(grep "^$case_name " <<EOF
paused-bodies $childs $((3 * childs)) 24 65530 65000 127.0.0.1
held-bodies 20 150 20 40000 16000 127.0.0.2
over-limit-bodies 20 150 20 200000 65000 127.0.0.2
one-address-bodies 20 150 20 65530 65000 127.0.0.2
two-address-bodies 20 60 20 65530 65000 127.0.0.2,127.0.0.3
EOF
  )
  start_stack "$childs"
  addresses=${source//,/ }
  (
    for address in $addresses; do
      python3 "$(dirname "$0")/paused_bodies.py" "$http_port" "$clients" "$seconds" "$work/paused-$address" \
        "$announced" "$sent" "$address" &
    done
    wait
    touch "$work/paused"
  ) &
  for address in $addresses; do
    wait_for "$work/paused-$address.started" ||
      fail "the paused clients at $address did not all make their first attempt"
  done
  # The paused bodies hold connections of the front meanwhile.
  user_rounds "$work/paused"
  wait
  exchanges=0 unanswered=0 status=
  for address in $addresses; do
    read -r _ there unanswered_there first <"$work/paused-$address"
    exchanges=$((exchanges + there)) unanswered=$((unanswered + unanswered_there)) status=${status:-$first}
  done
  clients=$((clients * $(wc -w <<<"$addresses")))
  echo "$clients paused clients from $source ($sent of $announced bytes): $exchanges exchanges, $unanswered" \
    "without an answer (first answer: $status)"
  [ "$exchanges" -gt "$clients" ] || fail "the paused bodies were never cut and renewed ($exchanges)"
  judge_rounds "beside $clients paused bodies"
  if [ "$case_name" = held-bodies ]; then
    [[ "$status" = *" 408 "* ]] || fail "the front did not answer the held bodies itself: $status"
  fi
  ;;

over-limit-flood)
  start_stack 20
  jar="$work/admin.jar"
  sid=$(admin_session "$jar")
  [ -n "$sid" ] || { fail "no session"; exit 1; }
  python3 "$(dirname "$0")/paused_bodies.py" "$http_port" 150 20 "$work/flood" 200000 65000 127.0.0.2 4 &
  wait_for "$work/flood.started" || fail "the flood's clients did not all make their first attempt"
  # Counted once the first wave has had the front open the connections it needs side by side.
  opened_before=$(front_server_stat connect)
  [ -n "$opened_before" ] || { fail "the front's count of its connections to quillon cannot be read"; exit 1; }
  for user in 1 2 3 4; do
    while [ ! -e "$work/flood" ]; do
      curl -sS --max-time 10 -o /dev/null -w '%{http_code}\n' -b "$jar" --data "action=getUserName" "$url"
    done >"$work/user$user.codes" 2>/dev/null &
  done
  wait
  opened=$(($(front_server_stat connect) - opened_before))
  read -r _ exchanges unanswered _ <"$work/flood"
  refused=$((exchanges - unanswered))
  asked=$(cat "$work"/user*.codes | wc -l)
  other=$(grep -v '^200$' "$work"/user*.codes | cut -d: -f2 | sort | uniq -c | tr -s ' \n' ' ')
  echo "150 over-limit clients every 4 s: $refused refused, $unanswered turned away by the front; quillon took" \
    "$opened new connections from the front after the first wave; 4 users asked $asked times${other:+, answered$other}"
  # Far fewer refusals than a flood renewed every 4 s makes would prove nothing.
  [ "$refused" -ge 150 ] || fail "only $refused of the flood's requests were refused"
  [ "$asked" -ge 4 ] || fail "the users asked only $asked times"
  [ -z "$other" ] || fail "users' requests beside the flood answered otherwise than 200:$other"
  # Kept after each refusal, the front's connections serve on; closed, each refusal costs one.
  [ $((opened * 4)) -lt "$refused" ] ||
    fail "quillon took $opened new connections from the front for $refused refusals: it closes kept ones"
  ;;

whole-over-limit)
  start_stack 20
  # The form's action is in the body, which quillon does not read: the refusal names no action.
  refusal="200 $over_limit"
  # judge_whole <what> <exchanges> <result file>: every exchange got the refusal.
  judge_whole() {
    local exchanges refused other
    exchanges=$(wc -l <"$3")
    refused=$(grep -cxF "$refusal" "$3")
    other=$(grep -vxF "$refusal" "$3" | cut -c1-40 | sort | uniq -c | tr -s ' \n' ' ')
    echo "$1: $refused of $2 refused${other:+; otherwise:$other}"
    [ "$exchanges" = "$2" ] && [ "$refused" = "$2" ] ||
      fail "whole bodies over the limit, $1: $refused of $2 refused;$other"
  }
  # <bytes> <clients at once> <exchanges each>
  while read -r bytes clients rounds; do
    python3 "$(dirname "$0")/whole_bodies.py" "$http_port" "$bytes" "$clients" "$rounds" "$work/whole" </dev/null
    judge_whole "$bytes bytes, $clients at once, $rounds each" $((clients * rounds)) "$work/whole"
    rm -f "$work/whole"
  done <<EOF
1000000 1 10
4000000 1 10
20000000 1 3
1000000 4 3
EOF
  { printf 'action=getUserName&x='; head -c 1000000 /dev/zero | tr '\0' a; } >"$work/curl.body"
  for _ in 1 2 3 4 5; do
    code=$(curl -sS --max-time 20 -o "$work/curl.answer" -w '%{http_code}' --data-binary @"$work/curl.body" "$url")
    echo "$code $(cat "$work/curl.answer" 2>/dev/null)" >>"$work/whole"
  done
  judge_whole "1 MB with curl, 5 in turn" 5 "$work/whole"
  ;;

over-limit-loops)
  start_stack 20
  refusal="200 $over_limit"
  python3 "$(dirname "$0")/looping_bodies.py" "$http_port" 1000000 4 20 127.0.0.2,127.0.0.3 "$work/loops" &
  for user in 1 2 3 4; do
    while [ ! -e "$work/loops" ]; do
      # Longer than the front's timeout queue, so that a request waiting for the front's connections shows as its 503.
      curl -sS --max-time 20 -o /dev/null -w '%{http_code}\n' "$url?action=getProductVersion"
    done >"$work/user$user.codes" 2>/dev/null &
  done
  wait
  refused=$(grep -cxF "$refusal" "$work/loops")
  loops_other=$(grep -vxF "$refusal" "$work/loops" | cut -c1-40 | sort | uniq -c | tr -s ' \n' ' ')
  asked=$(cat "$work"/user*.codes | wc -l)
  other=$(grep -v '^200$' "$work"/user*.codes | cut -d: -f2 | sort | uniq -c | tr -s ' \n' ' ')
  echo "4 clients looping 1 MB bodies for 20 s: $refused refused${loops_other:+, otherwise:$loops_other}; 4 users" \
    "asked $asked times${other:+, answered$other}"
  [ "$asked" -ge 4 ] || fail "the users asked only $asked times"
  [ -z "$other" ] || fail "users' requests beside bodies over the limit answered otherwise than 200:$other"
  # Held until a timeout of a minute, the front's 8 connections for such bodies would refuse hardly more than 8.
  [ "$refused" -ge 24 ] || fail "only $refused of the looping bodies were refused: their connections are held"

  { printf 'action=getUserName&x='; head -c 20000000 /dev/zero | tr '\0' a; } >"$work/long.body"
  started=$SECONDS
  answer=$(curl -sS --max-time 20 -w ' %{http_code}' --data-binary @"$work/long.body" "$url" 2>"$work/long.err" |
    tr -s '\n' ' ')
  took=$((SECONDS - started))
  echo "a lone 20 MB body: '$answer' after $took s ($(cat "$work/long.err"))"
  [ "$answer" = "${refusal#200 } 200" ] || fail "a lone 20 MB body after the looping ones: '$answer'"
  [ "$took" -lt 15 ] || fail "a client still sending its body after its answer was held $took s"
  ;;

long-heads)
  start_stack 4
  jar="$work/admin.jar"
  sid=$(admin_session "$jar")
  [ -n "$sid" ] || { fail "no session"; exit 1; }
  filler() { head -c "$1" /dev/zero | tr '\0' a; }
  version='{"action":"getProductVersion","data":{"version":"10.0.144"}}'
  name='{"action":"getUserName", "username":"admin"}'
  # long_head <what> <expected answer> <curl arguments...>
  long_head() {
    local what=$1 expected=$2 code
    shift 2
    code=$(curl -sS --max-time 10 -o "$work/long.body" -w '%{http_code}' "$@")
    [ "$code" = 200 ] && [ "$(cat "$work/long.body")" = "$expected" ] ||
      fail "$what: $code $(head -c 200 "$work/long.body")"
  }
  long_head "a 20 KiB query string" "$version" "$url?action=getProductVersion&filler=$(filler 20480)"
  long_head "a 20 KiB header" "$version" -H "X-Filler: $(filler 20480)" "$url?action=getProductVersion"
  # Ten cookies of 4 KiB, the most a browser keeps in one, with the SID after them (curl drops such a cookie
  # line from -b, so it goes as a header).
  cookies=""
  for n in $(seq 1 10); do cookies+="c$n=$(filler 4090); "; done
  long_head "a 40 KiB cookie beside the SID" "$name" -H "Cookie: ${cookies}SID=$sid" "$url?action=getUserName"
  # A head the front cannot pass on whole is refused there, and breaks no connection that another user's request
  # takes next.
  long=$(filler 40960)
  for _ in $(seq 1 20); do
    curl -sS --max-time 10 -o /dev/null -w '%{http_code}\n' "$url?action=getProductVersion&filler=$long" >>"$work/long.codes" &
    curl -sS --max-time 10 -o /dev/null -w '%{http_code}\n' "$url?action=getProductVersion" >>"$work/short.codes" &
  done
  wait
  [ "$(sort -u "$work/long.codes")" = 400 ] || fail "a 40 KiB query string: $(sort "$work/long.codes" | uniq -c | tr '\n' ' ')"
  [ "$(sort -u "$work/short.codes")" = 200 ] ||
    fail "requests beside 40 KiB query strings: $(sort "$work/short.codes" | uniq -c | tr '\n' ' ')"
  ;;

steady-reader)
  # A package far larger than every buffer between quillon and the reader.
  size=16777216
  seed_package_size "$size"
  # The front takes a slow reader's bytes from quillon once about its 64 KiB buffer has left towards the
  # browser: about 8 s apart at 8 KiB/s, well inside a stall time of 20 s. 45 s at that rate is longer than a
  # kernel left to itself takes to grow the browser's side to hundreds of KiB.
  start_stack 4 --TransferStallTimeout=20
  jar="$work/admin.jar"
  sid=$(admin_session "$jar")
  [ -n "$sid" ] || { fail "no session"; exit 1; }
  link=$(publish_link "$jar" 202)
  [ -n "$link" ] || { fail "package 202 was not published"; exit 1; }
  target="/cgi-bin/tbvwc?action=getPublishedPackage&TQPKG_LINK_ID=$link"
  # 8 KiB/s for 45 s (the send queue never empties, and the socket would show itself writable more rarely than
  # the stall time), then the rest at once.
  python3 "$(dirname "$0")/steady_reader.py" "$http_port" "$target" "$sid" 8192 45 "$work/steady" &
  # A reader that stops for twice the stall time.
  python3 "$(dirname "$0")/slow_reader.py" "$http_port" "$target" "$sid" 65536 40 "$work/stopped" &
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
