#!/usr/bin/env bash
# HAProxy and quillon as a pair, each started as its service unit would start it and neither reloaded by hand.
#   pair_test.sh <quillon> <scripts folder> <work folder> <case>
# Cases:
#   quillon-restart  quillon behind a running front is killed (SIGKILL); a local process that takes its port
#                    meanwhile completes no handshake with the front (it trusts quillon's certificate alone); quillon
#                    started again with its first command line and environment (scripts/start-quillon.sh, as
#                    Restart= would) is served through the front, with 200, within 5 s of listening, and stays so
#   front-first      the front started before quillon, on the placeholder certificate, serves once quillon is up
set -uo pipefail
quillon=$1
scripts=$2
work=$3
case_name=$4
# shellcheck source=../support/e2e.sh
source "$(dirname "$0")/../support/e2e.sh"
own_stack

# await <command...>: true once the command succeeds, tried for 10 s.
await() {
  for _ in $(seq 1 100); do "$@" && return 0; sleep 0.1; done
  return 1
}
port_closed() { ! port_open "$1"; }

# status: the status of one request for the product version through the front, given up after 2 s (one that the
# front's outgoing worker took just before its reload is tried against the old certificate for 3 s).
status() { curl -s -o /dev/null --max-time 2 -w '%{http_code}' "$url?action=getProductVersion"; }

# judge_served <circumstances>: requests through the front, from now on, are answered 200 within 5 s and go on so.
judge_served() {
  local started code="" others=0 took
  started=$(date +%s%N)
  while [ $(($(date +%s%N) - started)) -lt 5000000000 ]; do
    code=$(status)
    [ "$code" = 200 ] && break
    others=$((others + 1))
    sleep 0.1
  done
  took=$((($(date +%s%N) - started) / 1000000))
  echo "$1: the first 200 after $took ms, $others requests answered otherwise before it"
  [ "$code" = 200 ] || { fail "no request was answered 200 within 5 s $1 (the last: $code)"; return; }
  for _ in 1 2 3 4 5; do
    code=$(status)
    [ "$code" = 200 ] || fail "a request was answered $code after the first 200 $1"
  done
}

case "$case_name" in
quillon-restart)
  start_stack 4
  [ "$(status)" = 200 ] || fail "the stack did not serve at its start"
  kill -KILL "$(cat "$state/quillon.pid")"
  await port_closed "$fcgi_port" || { fail "quillon's port stayed open after SIGKILL"; exit 1; }

  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -noenc -keyout "$work/impostor.key" \
    -subj /CN=localhost -addext subjectAltName=DNS:localhost -out "$work/impostor.pem" 2>/dev/null
  openssl s_server -accept "$fcgi_port" -cert "$work/impostor.pem" -key "$work/impostor.key" -quiet -rev \
    </dev/null >"$work/impostor.out" 2>&1 &
  impostor=$!
  await port_open "$fcgi_port" || { fail "the other process did not take quillon's port"; exit 1; }
  code=$(curl -s -o /dev/null --max-time 10 -w '%{http_code}' "$url?action=getProductVersion")
  [ "$code" = 503 ] || fail "with another process on quillon's port the front answered $code, not 503"
  grep -q "CONNECTION ESTABLISHED" "$work/impostor.out" && fail "the front completed a handshake with another process"
  kill "$impostor"
  wait "$impostor" 2>/dev/null
  await port_closed "$fcgi_port" || { fail "the other process kept quillon's port"; exit 1; }

  "$scripts/start-quillon.sh" "$state" || { fail "quillon did not start again"; exit 1; }
  judge_served "after quillon's restart"
  ;;
front-first)
  stack_options=(--front-first)
  start_stack 4
  # start-stack.sh returned once the front served through quillon; the front was not started again.
  judge_served "with the front started first"
  [ "$(grep -c 'New worker' "$state/haproxy.out")" = 2 ] ||
    fail "the front was not reloaded exactly once: $(grep -c 'New worker' "$state/haproxy.out") workers"
  ;;
*)
  echo "pair_test.sh: unknown case '$case_name'" >&2
  exit 2
  ;;
esac

if [ "$failures" -ne 0 ]; then
  echo "quillon output:" >&2
  tail -20 "$state/quillon.out" >&2
  echo "HAProxy output:" >&2
  tail -20 "$state/haproxy.out" >&2
  exit 1
fi
echo "PASS"
