#!/usr/bin/env bash
# quillon behind HAProxy answers a request with the JSON error answer, byte for byte, keeps
# answering on kept connections, stops in order on SIGTERM, refuses to start on a listen
# address it must not use, and ends by itself in the console without handler threads.
#   error_answer_test.sh <quillon> <scripts folder> <work folder>
set -uo pipefail
quillon=$1
scripts=$2
work=$3
# shellcheck source=../support/e2e.sh
source "$(dirname "$0")/../support/e2e.sh"


pick_port http_port
pick_port fcgi_port
state="$work/stack"
trap '"$scripts/stop-stack.sh" "$state" >/dev/null 2>&1' EXIT

if ! "$scripts/start-stack.sh" --state "$state" --http-port "$http_port" --fcgi-port "$fcgi_port" \
       --quillon "$quillon" --childs 4 -- --TraceLevel=5; then
  echo "FAIL: the stack did not start" >&2
  exit 1
fi
url="http://127.0.0.1:$http_port/cgi-bin/tbvwc?action=getUserName"

# The exact answer: head and body (a session action without a session).
expected='{"action":"getUserName","error":{"id":2,"message":"SessionIdNotFoundError"}}'
curl -sS -D "$work/head" -o "$work/body" "$url" || fail "curl failed"
[ "$(cat "$work/body")" = "$expected" ] || fail "body: $(cat "$work/body")"
[ "$(wc -c <"$work/body")" -eq ${#expected} ] || fail "body length $(wc -c <"$work/body")"
grep -qi '^content-type: application/json' "$work/head" || fail "head: $(cat "$work/head")"
grep -q '^HTTP/1.1 200' "$work/head" || fail "status: $(head -1 "$work/head")"

# A POST with a body and an Authorization header gets the same answer.
body=$(curl -sS -H 'Authorization: Basic dXNlcjpwYXNz' --data 'a=1&b=2' "$url")
[ "$body" = "$expected" ] || fail "POST body: $body"

# Many requests over HAProxy's kept connections, more clients than handler threads: eight clients of 25 requests
# each, one after the other (one curl each: a process per request cost more than the requests).
urls=()
for _ in $(seq 1 25); do urls+=("$url"); done
for i in $(seq 1 8); do
  curl -sS -w '\n' "${urls[@]}" >"$work/many.$i" &
done
wait
answers=$(cat "$work"/many.* | grep -cxF "$expected")
[ "$answers" -eq 200 ] || fail "$answers of 200 concurrent answers right"

# Other paths are not passed on.
code=$(curl -sS -o /dev/null -w '%{http_code}' "http://127.0.0.1:$http_port/other")
[ "$code" = "404" ] || fail "other path gave $code"

# HAProxy verified quillon's certificate: its public part is in the application folder.
cert="$state/data/CorvaneLab/Quillon/fastcgi-cert.pem"
[ "$(stat -c %a "$cert")" = "644" ] || fail "certificate mode $(stat -c %a "$cert")"
grep -q 'PRIVATE KEY' "$cert" && fail "certificate file holds a private key"

# SIGTERM ends quillon in order.
pid=$(cat "$state/quillon.pid")
"$scripts/stop-stack.sh" "$state" || fail "quillon did not stop in time"
trace=$(cat "$state"/data/CorvaneLab/Quillon/trace*.log)
grep -q "All threads done" <<<"$trace" || fail "no 'All threads done' in the trace"
# Ended, though its parent (the machine's init, once start-stack.sh has exited) may reap it later.
ended "$pid" || fail "quillon still runs"

# A listen address on another host is refused at start-up, on stderr, with a non-zero exit.
QUILLON_DATA_ROOT="$work/refused" QUILLON_SETTINGS="$work/none.conf" \
  "$quillon" --Standalone=1 --Listen="otherhost:$fcgi_port" >"$work/refused.out" 2>&1
rc=$?
[ "$rc" -ne 0 ] || fail "refused listen address exited 0"
grep -q "only localhost may be listened on" "$work/refused.out" || fail "stderr: $(cat "$work/refused.out")"

# A trace level out of range stops the start-up with the reason and a non-zero exit.
QUILLON_DATA_ROOT="$work/refused" QUILLON_SETTINGS="$work/none.conf" \
  "$quillon" --Standalone=1 --TraceLevel=0 >"$work/level.out" 2>&1
rc=$?
[ "$rc" -ne 0 ] || fail "TraceLevel 0 exited 0"
grep -q "wrong log level 0" "$work/level.out" || fail "stderr: $(cat "$work/level.out")"

# Without Standalone and not started by the service manager: nothing is served, exit 0.
QUILLON_DATA_ROOT="$work/plain" QUILLON_SETTINGS="$work/none.conf" \
  timeout 20 "$quillon" --Listen="localhost:$fcgi_port" >"$work/plain.out" 2>&1
rc=$?
[ "$rc" -eq 0 ] || fail "service mode outside the service manager exited $rc"

# As the service (the service manager sets INVOCATION_ID), SIGINT (shutdown) ends it in order.
QUILLON_DATA_ROOT="$work/service" QUILLON_SETTINGS="$work/none.conf" INVOCATION_ID=e2e \
  "$quillon" --Listen="localhost:$fcgi_port" --TraceLevel=5 --TotalChilds=2 >"$work/service.out" 2>&1 &
service_pid=$!
for _ in $(seq 1 100); do port_open "$fcgi_port" && break; sleep 0.1; done
port_open "$fcgi_port" || fail "the service did not listen"
kill -INT "$service_pid"
wait "$service_pid"
rc=$?
[ "$rc" -eq 0 ] || fail "the service exited $rc after SIGINT"
grep -q "All threads done" "$work"/service/CorvaneLab/Quillon/trace*.log || fail "service: no 'All threads done'"

# Console mode without handler threads has nothing to serve: it ends by itself, in order.
QUILLON_DATA_ROOT="$work/childless" QUILLON_SETTINGS="$work/none.conf" \
  timeout 20 "$quillon" --Standalone=1 --Listen="localhost:$fcgi_port" --TraceLevel=5 --TotalChilds=0 \
  >"$work/childless.out" 2>&1
rc=$?
[ "$rc" -eq 0 ] || fail "console mode with TotalChilds 0 exited $rc (124: it did not end)"
grep -q "Create 0 threads" "$work"/childless/CorvaneLab/Quillon/trace*.log || fail "childless: no 'Create 0 threads'"
grep -q "All threads done" "$work"/childless/CorvaneLab/Quillon/trace*.log || fail "childless: no 'All threads done'"

if [ "$failures" -ne 0 ]; then
  echo "quillon output:" >&2; cat "$state/quillon.out" >&2
  exit 1
fi
echo "e2e error answer: ok"
