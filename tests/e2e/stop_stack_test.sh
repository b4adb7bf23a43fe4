#!/usr/bin/env bash
# stop-stack.sh counts quillon stopped once it has ended, and returns only then. No HAProxy and no quillon: a
# stand-in process in quillon's pid file.
#   stop_stack_test.sh <scripts folder> <work folder>
# Cases:
#   unreaped     the stand-in ends at SIGTERM but its parent never reaps it (as a container's init may take seconds
#                to): an orderly stop, exit 0, without waiting for the reaping
#   frozen       the stand-in outlives its SIGKILL for a while (frozen through the cgroup version 1 freezer, which
#                holds back even SIGKILL, as one in uninterruptible sleep on a slow disk), still holding its lock
#                and its port: stop-stack.sh waits until it has ended, so that a start in the same state folder
#                right after the stop meets neither
#   not_ours     the same wait for a stand-in that stop-stack.sh, run as nobody, may not signal: it runs on after
#                the SIGKILL as a frozen one does, with no freezer (a cgroup version 2 freezer, as SIGSTOP, lets
#                SIGKILL through at once, so neither could stand for it)
#   last_thread  the same for a stand-in whose main thread has ended while another runs on: its main thread shows
#                as a zombie, yet the process holds all it held
# Every case but unreaped needs root; frozen needs that freezer too, and is left out without it.
set -uo pipefail
scripts=$1
work=$2
# shellcheck source=../support/e2e.sh
source "$(dirname "$0")/../support/e2e.sh"

freezer=/sys/fs/cgroup/freezer
group="$freezer/quillon-stop-test-$$"
parent=
standin=
cleanup() {
  [ -d "$group" ] && echo THAWED >"$group/freezer.state" 2>/dev/null
  [ -n "$standin" ] && kill -KILL "$standin" 2>/dev/null
  [ -n "$parent" ] && kill -KILL "$parent" 2>/dev/null
  [ -d "$group" ] && rmdir "$group" 2>/dev/null
}
trap cleanup EXIT

# await <seconds> <command...>: true once the command succeeds, tried for that long.
await() {
  local _
  for _ in $(seq 1 "$(($1 * 10))"); do "${@:2}" && return 0; sleep 0.1; done
  return 1
}
killed_in() { grep -q 'did not stop within' "$work/stop.out" 2>/dev/null; }
stop_returned() { [ -e "$work/stop.rc" ]; }
# state_of <pid>: the process's state letter (R, S, Z...), nothing once it is gone.
state_of() { local stat; read -r stat 2>/dev/null <"/proc/$1/stat" && stat=${stat##*) } && echo "${stat:0:1}"; }
# stop_in_background <seconds> [runner...]: stop-stack.sh on $state with that bound on the orderly stop, run
# through the runner (as another user, say); its output in stop.out and its exit status in stop.rc once it returns.
stop_in_background() {
  local seconds=$1
  shift
  rm -f "$work/stop.out" "$work/stop.rc"
  ("$@" "$scripts/stop-stack.sh" "$state" "$seconds" >"$work/stop.out" 2>&1; echo $? >"$work/stop.rc") &
}
as_nobody=(setpriv --reuid=nobody --regid="$(id -g nobody)" --clear-groups --)

# Ways to hold a stand-in beyond its SIGKILL: hold_<way> starts it (pid in $standin and quillon.pid) and says
# which runner stop-stack.sh needs (in $runner); release_<way> lets it end.
hold_frozen() {
  mkdir "$group" || { fail "frozen: no freezer cgroup could be made"; return 1; }
  # Not a child of this shell, as quillon is not one of stop-stack.sh's.
  standin=$(sh -c 'sleep 600 >/dev/null 2>&1 & echo $!')
  echo "$standin" >"$group/cgroup.procs"
  echo FROZEN >"$group/freezer.state"
  frozen() { [ "$(cat "$group/freezer.state")" = FROZEN ]; }
  await 10 frozen || { fail "frozen: the stand-in was not frozen"; return 1; }
  echo "$standin" >"$state/quillon.pid"
  runner=()
}
release_frozen() { echo THAWED >"$group/freezer.state"; }
hold_not_ours() {
  standin=$(sh -c 'sleep 600 >/dev/null 2>&1 & echo $!')
  echo "$standin" >"$state/quillon.pid"
  runner=("${as_nobody[@]}")
}
release_not_ours() { kill -KILL "$standin"; }
hold_last_thread() {
  # The main thread ends through pthread_exit; ctypes lets go of the interpreter's lock for the call, so the
  # other thread runs on.
  python3 -c '
import ctypes, signal, sys, threading, time
signal.signal(signal.SIGTERM, signal.SIG_IGN)
threading.Thread(target=time.sleep, args=(600,)).start()
ctypes.CDLL(None).pthread_exit(None)' >/dev/null 2>&1 &
  standin=$!
  main_ended() { [ "$(state_of "$standin")" = Z ] && [ "$(ls "/proc/$standin/task" | wc -l)" -gt 1 ]; }
  await 10 main_ended || { fail "last_thread: the stand-in's main thread did not end while another ran"; return 1; }
  echo "$standin" >"$state/quillon.pid"
  runner=("${as_nobody[@]}")
}
# The stand-in is this shell's child: it is waited for quietly.
release_last_thread() { kill -KILL "$standin" && wait "$standin" 2>/dev/null; }

# held <way>: the stop kills the stand-in, still waits for it a second later, and returns once it has ended.
held() {
  local way=$1 runner=()
  state="$work/$way"
  mkdir -p "$state"
  chown nobody "$state"
  "hold_$way" || return
  stop_in_background 1 "${runner[@]}"
  await 20 killed_in || fail "$way: stop-stack.sh did not kill the stand-in: $(cat "$work/stop.out")"
  # A second after its SIGKILL, the stand-in is still there, and the stop still waits for it.
  sleep 1
  [ -n "$(state_of "$standin")" ] || fail "$way: the stand-in did not outlive its SIGKILL: the case proves nothing"
  stop_returned && fail "$way: stop-stack.sh returned while the quillon it killed still ran: $(cat "$work/stop.out")"
  "release_$way"
  await 10 stop_returned || fail "$way: stop-stack.sh did not return once the stand-in had ended"
  [ "$(cat "$work/stop.rc" 2>/dev/null)" = 1 ] || fail "$way: stop-stack.sh ended $(cat "$work/stop.rc" 2>/dev/null), not 1"
  [ ! -e "$state/quillon.pid" ] || fail "$way: the pid file was left"
  ended "$standin" || fail "$way: the stand-in still runs"
  kill -KILL "$standin" 2>/dev/null
  standin=
  ran=$((ran + 1))
  echo "$way: held, waited for and returned"
}

# --- unreaped -------------------------------------------------------------------------------------------------
state="$work/unreaped"
mkdir -p "$state"
# The stand-in's parent (sleep, exec'd into) never waits for its children.
sh -c 'sleep 600 >/dev/null 2>&1 & echo $! >"$1"; exec sleep 600 >/dev/null 2>&1' unreaped "$work/unreaped.pid" &
parent=$!
wait_for "$work/unreaped.pid" 50 && standin=$(cat "$work/unreaped.pid")
cp "$work/unreaped.pid" "$state/quillon.pid"
stop_in_background 10
await 20 stop_returned || fail "unreaped: stop-stack.sh did not return"
[ "$(cat "$work/stop.rc" 2>/dev/null)" = 0 ] ||
  fail "unreaped: stop-stack.sh ended $(cat "$work/stop.rc" 2>/dev/null), not 0: $(cat "$work/stop.out")"
[ "$(state_of "$standin")" = Z ] || fail "unreaped: the stand-in was reaped or still runs: the case proves nothing"
[ ! -e "$state/quillon.pid" ] || fail "unreaped: the pid file was left"
kill -KILL "$parent" 2>/dev/null && wait "$parent" 2>/dev/null
parent='' standin=''
echo "unreaped: an orderly stop"

# --- held beyond SIGKILL --------------------------------------------------------------------------------------
ran=1
if [ "$(id -u)" != 0 ]; then
  echo "NOTE: frozen, not_ours and last_thread need root; left out"
else
  if [ -w "$freezer/cgroup.procs" ]; then
    held frozen
  else
    echo "NOTE: frozen needs the cgroup version 1 freezer at $freezer; left out (not_ours stands for it)"
  fi
  if "${as_nobody[@]}" test -x "$scripts/stop-stack.sh"; then
    held not_ours
    held last_thread
  else
    echo "NOTE: nobody cannot run $scripts/stop-stack.sh; not_ours and last_thread left out"
  fi
fi

[ "$failures" = 0 ] || exit 1
echo "PASS ($ran cases)"
