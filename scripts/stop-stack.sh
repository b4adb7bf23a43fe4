#!/usr/bin/env bash
# Stops what start-stack.sh started in the given state folder: HAProxy first, then
# quillon (SIGTERM, its stop control), waiting for quillon's orderly end.
# Exits 0 when quillon ended within 15 s (or the seconds given), 1 when it had to be killed.
# Either way it returns once both have ended (or after 10 s more, saying so), so that a start in the same
# folder meets neither quillon's lock nor the ports. A pid file whose pid now names a process other than the one
# started (recorded_pid in lib/processes.sh) is removed and that process left alone.
#   stop-stack.sh <state folder> [seconds]
set -uo pipefail
state=${1:?usage: stop-stack.sh <state folder> [seconds]}
seconds=${2:-15}

# shellcheck source=lib/processes.sh
source "$(dirname "$0")/lib/processes.sh"

# gone_within <seconds> <pid>: true once the process has ended, looked at every 20 ms for that long. Its end, not
# its reaping: once start-stack.sh has exited its programs' parent is the machine's init, and an init other than
# systemd (a container's) may reap a zombie seconds later (1.2 to 2 s measured, for a quillon that had ended in 20 ms).
gone_within() {
  local deadline=$((${EPOCHREALTIME/./} + $1 * 1000000))
  until ended "$2"; do
    [ "${EPOCHREALTIME/./}" -lt "$deadline" ] || return 1
    sleep 0.02
  done
}
# await <tenths of a second> <command...>: true once the command succeeds, tried for that long.
await() {
  local _
  for _ in $(seq 1 "$1"); do
    "${@:2}" && return 0
    sleep 0.1
  done
  "${@:2}"
}

rc=0
front=
if front=$(recorded_pid "$state/haproxy.pid"); then
  kill -TERM "$front" 2>/dev/null
fi
if pid=$(recorded_pid "$state/quillon.pid"); then
  kill -TERM "$pid" 2>/dev/null
  if ! gone_within "$seconds" "$pid"; then
    echo "stop-stack.sh: quillon did not stop within $seconds s" >&2
    rc=1
    if recorded_pid "$state/quillon.pid" >/dev/null; then
      kill -KILL "$pid" 2>/dev/null
      await 100 ended "$pid" || echo "stop-stack.sh: quillon (pid $pid) still runs 10 s after SIGKILL" >&2
    fi
  fi
  forget_pid "$state/quillon.pid"
fi
if [ -n "$front" ]; then
  await 100 ended "$front" || echo "stop-stack.sh: HAProxy (pid $front) still runs 10 s after SIGTERM" >&2
  forget_pid "$state/haproxy.pid"
fi
exit $rc
