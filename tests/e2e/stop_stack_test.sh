#!/usr/bin/env bash
# stop-stack.sh returns only once the quillon it had to kill has ended: a quillon that outlives its SIGKILL for a
# while (frozen here, as one in uninterruptible sleep on a slow disk) still holds its lock and its port, and a
# start in the same state folder right after the stop would meet them. No HAProxy and no quillon: a stand-in
# process in quillon's pid file, frozen through a cgroup freezer (version 1, which holds back even SIGKILL), so
# the case needs root and that freezer, and is skipped without them.
#   stop_stack_test.sh <scripts folder> <work folder>
set -uo pipefail
scripts=$1
work=$2
# shellcheck source=../support/e2e.sh
source "$(dirname "$0")/../support/e2e.sh"

freezer=/sys/fs/cgroup/freezer
if [ "$(id -u)" != 0 ] || [ ! -w "$freezer/cgroup.procs" ]; then
  echo "SKIP: needs root and the cgroup version 1 freezer at $freezer"
  exit 77
fi
group="$freezer/quillon-stop-test-$$"
mkdir "$group" || { echo "SKIP: no freezer cgroup could be made"; exit 77; }
standin=
cleanup() {
  echo THAWED >"$group/freezer.state" 2>/dev/null
  [ -n "$standin" ] && kill -KILL "$standin" 2>/dev/null
  rmdir "$group" 2>/dev/null
}
trap cleanup EXIT

# await <seconds> <command...>: true once the command succeeds, tried for that long.
await() {
  local _
  for _ in $(seq 1 "$(($1 * 10))"); do "${@:2}" && return 0; sleep 0.1; done
  return 1
}
frozen() { [ "$(cat "$group/freezer.state")" = FROZEN ]; }
killed_in() { grep -q 'did not stop within' "$work/stop.out" 2>/dev/null; }
stop_returned() { [ -e "$work/stop.rc" ]; }

state="$work/state"
mkdir -p "$state"
# Not a child of this shell, as quillon is not one of stop-stack.sh's.
standin=$(sh -c 'sleep 600 >/dev/null 2>&1 & echo $!')
echo "$standin" >"$state/quillon.pid"
echo "$standin" >"$group/cgroup.procs"
echo FROZEN >"$group/freezer.state"
await 10 frozen || { fail "the stand-in was not frozen"; exit 1; }

("$scripts/stop-stack.sh" "$state" 1 >"$work/stop.out" 2>&1; echo $? >"$work/stop.rc") &
await 20 killed_in || fail "stop-stack.sh did not kill the stand-in: $(cat "$work/stop.out")"
# A second after its SIGKILL, the stand-in is still there, frozen, and the stop still waits for it.
sleep 1
stop_returned && fail "stop-stack.sh returned while the quillon it killed still ran: $(cat "$work/stop.out")"
echo THAWED >"$group/freezer.state"
await 10 stop_returned || fail "stop-stack.sh did not return once the stand-in had ended"
[ "$(cat "$work/stop.rc" 2>/dev/null)" = 1 ] || fail "stop-stack.sh ended $(cat "$work/stop.rc" 2>/dev/null), not 1"
[ ! -e "$state/quillon.pid" ] || fail "the pid file was left"
[ ! -d "/proc/$standin" ] || [[ "$(cat "/proc/$standin/stat")" == *') Z '* ]] || fail "the stand-in still runs"

[ "$failures" = 0 ] || exit 1
echo "PASS"
