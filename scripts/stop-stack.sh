#!/usr/bin/env bash
# Stops what start-stack.sh started in the given state folder: HAProxy first, then
# quillon (SIGTERM, its stop control), waiting for quillon's orderly end.
# Exits 0 when quillon ended within 15 s, 1 when it had to be killed.
set -uo pipefail
state=${1:?usage: stop-stack.sh <state folder>}
rc=0
if [ -f "$state/haproxy.pid" ]; then
  kill -TERM "$(cat "$state/haproxy.pid")" 2>/dev/null
  rm -f "$state/haproxy.pid"
fi
if [ -f "$state/quillon.pid" ]; then
  pid=$(cat "$state/quillon.pid")
  kill -TERM "$pid" 2>/dev/null
  for _ in $(seq 1 150); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  if kill -0 "$pid" 2>/dev/null; then
    echo "stop-stack.sh: quillon did not stop within 15 s" >&2
    kill -KILL "$pid" 2>/dev/null
    rc=1
  fi
  rm -f "$state/quillon.pid"
fi
exit $rc
