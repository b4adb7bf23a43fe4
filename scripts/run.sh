#!/usr/bin/env bash
# Installs what is missing, builds, starts quillon and HAProxy in front of it on loopback,
# prints the URL and keeps both running until Ctrl-C (or SIGTERM, or SIGHUP when its terminal closes).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
state="$root/build/run"
# shellcheck source=lib/processes.sh
source "$root/scripts/lib/processes.sh"
# A second run.sh is refused before it installs or builds anything, judging the stack as start-stack.sh does, from
# any pid namespace; start-stack.sh still refuses a start that comes meanwhile.
foreign_proc && exit 1
state=$(physical_folder "$state")
unfit_state_path "$state" && exit 2
untrusted_state "$state" && exit 2
odd_lock "$state" && exit 1
odd_pid_files "$state" write quillon haproxy && exit 1
if stack_runs "$state"; then
  echo "run.sh: the stack in $state runs or is starting ($stack_said); $(stop_advice "$state")" >&2
  exit 1
fi
"$root/scripts/install-deps.sh"
"$root/scripts/build.sh" normal
# start-stack.sh stops what it started when it fails, and nothing else: a start refused beside another run.sh's
# stack leaves that stack alone, even when interrupted. A signal during a start that succeeds stops the stack once it
# is up. Once both run, Ctrl-C, SIGTERM or SIGHUP (its terminal closed: the process group, quillon in it, is sent
# one) stops them at once (a trap runs only after a foreground command ends, so the wait is on a background sleep),
# and so does the end of either program.
interrupted=0
trap 'interrupted=1' INT TERM HUP
"$root/scripts/start-stack.sh" --state "$state" \
  --http-port "${QUILLON_HTTP_PORT:-8080}" --fcgi-port "${QUILLON_FCGI_PORT:-9000}" \
  -- --InstallPath="$root/share/quillon" || exit
trap '"$root/scripts/stop-stack.sh" "$state"; exit 0' INT TERM HUP
if [ "$interrupted" = 1 ]; then
  "$root/scripts/stop-stack.sh" "$state"
  exit 0
fi
echo "Press Ctrl-C to stop."
# runs <pid file>: true while the program started with it runs, seen from here, where it was started.
runs() { local pid; pid=$(recorded_pid "$1") && ! ended "$pid"; }
while runs "$state/quillon.pid" && runs "$state/haproxy.pid"; do
  sleep 1 &
  wait $!
done
echo "run.sh: quillon or HAProxy ended; stopping the other" >&2
"$root/scripts/stop-stack.sh" "$state"
exit 1
