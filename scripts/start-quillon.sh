#!/usr/bin/env bash
# Starts quillon again the way start-stack.sh first started it in the state folder, as its service unit's
# Restart= would: the same command line and environment (recorded there by start-stack.sh), its output added to
# quillon.out, its pid in quillon.pid (record_pid in lib/processes.sh). Returns once it listens; exits 1 when it
# ends first (its pid file removed) or does not listen within 30 s, 2 for a state folder that is not the caller's
# alone (untrusted_state in lib/processes.sh), 3 when its port was taken. Nothing is done to
# the front: quillon tells it of its new certificate itself.
#   start-quillon.sh <state folder>
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
state=${1:?usage: start-quillon.sh <state folder>}
# shellcheck source=lib/ports.sh
source "$root/scripts/lib/ports.sh"
# shellcheck source=lib/processes.sh
source "$root/scripts/lib/processes.sh"
foreign_proc && exit 1
state=$(physical_folder "$state")
untrusted_state "$state" && exit 2
odd_pid_files "$state" write quillon && exit 1
unlinked "$state/quillon.out"

mapfile -d '' command <"$state/quillon.command"
mapfile -d '' environment <"$state/quillon.environment"
port=$(cat "$state/quillon.port")
if port_open "$port"; then
  echo "start-quillon.sh: port $port on 127.0.0.1 is already in use" >&2
  exit 3
fi
hold_signals
env -i "${environment[@]}" "${command[@]}" >>"$state/quillon.out" 2>&1 &
pid=$!
record_pid "$state/quillon.pid" "$pid"
release_signals -

# Another program's listener on the port is not quillon's: quillon tries to bind for a few seconds, then ends.
# A quillon that ended takes its pid file with it: its pid may be given to another process before a stop.
for _ in $(seq 1 300); do
  listens_on "$pid" "$port" && exit 0
  if ! recorded_pid "$state/quillon.pid" tidy >/dev/null; then
    if tail -5 "$state/quillon.out" | grep -q 'FCGX_OpenSocket() on .*Address already in use'; then
      echo "start-quillon.sh: port $port on 127.0.0.1 was taken before quillon bound it" >&2
      exit 3
    fi
    echo "start-quillon.sh: quillon ended at start-up:" >&2
    tail -50 "$state/quillon.out" >&2
    exit 1
  fi
  sleep 0.1
done
echo "start-quillon.sh: quillon did not listen on localhost:$port" >&2
exit 1
