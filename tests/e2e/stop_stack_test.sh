#!/usr/bin/env bash
# stop-stack.sh counts quillon stopped once it has ended, and returns only then, and signals only what the stack
# started. No HAProxy and no quillon: stand-in processes in their pid files, recorded there as the stack records
# its programs (record_pid).
#   stop_stack_test.sh <scripts folder> <work folder>
# Cases:
#   unreaped     the stand-in ends at SIGTERM, or had ended before the stop (quillon at the Ctrl-C that ends run.sh),
#                with its start record or without (a pid file from before the scripts kept one), but its parent
#                never reaps it (as a container's init may take seconds to): an orderly stop, exit 0, saying nothing,
#                without waiting for the reaping
#   frozen       the stand-in outlives its SIGKILL for a while (frozen through the cgroup version 1 freezer, which
#                holds back even SIGKILL, as one in uninterruptible sleep on a slow disk), still holding its lock
#                and its port: stop-stack.sh waits until it has ended, so that a start in the same state folder
#                right after the stop meets neither
#   not_ours     the same wait for a stand-in that stop-stack.sh, run as nobody, may not signal: it runs on after
#                the SIGKILL as a frozen one does, with no freezer (a cgroup version 2 freezer, as SIGSTOP, lets
#                SIGKILL through at once, so neither could stand for it)
#   last_thread  the same for a stand-in whose main thread has ended while another runs on: its main thread shows
#                as a zombie, yet the process holds all it held
#   reused       quillon, the front or both killed, and another process given each one's pid before the stop (as
#                pid_max 32768 wraps within minutes on a busy machine), one that looks like the stack's program (an
#                executable of that name given the state folder's files, through a link): that process runs on,
#                its start time not the recorded one; the pid file goes with one line on stderr, and the rest of the
#                stack stops in order. Run in a pid namespace of its own (this script again, as its init), where a
#                pid can be given on purpose
#   meanwhile    quillon's stand-in ends at SIGTERM and another process is given its pid while the stop waits (the
#                stop held with SIGSTOP meanwhile), in such a namespace: an orderly stop, exit 0, saying so, and that
#                process left alone; where a start records that process in quillon.pid meanwhile (a start in a fresh
#                pid namespace gives its quillon the same pid), that pid file is left too
#   seconds      seconds that are no number (15s, abc, -5): refused, exit 2, nothing signalled, the pid file kept
#   deadlines    quillon and the front both stopped with SIGSTOP, quillon given 12 s: the front is killed at its own
#                10 s, before quillon is
#   nothing      no pid file, or one naming a process not seen here (as from another pid namespace): exit 0, saying
#                that nothing was found to stop
#   front        run as nobody, a front stopped with SIGSTOP (as one frozen) is killed 10 s after its SIGTERM, and a
#                quillon that nobody may signal, still there 10 s after its SIGKILL, keeps its pid file: exit 1
# Every case but unreaped, reused, meanwhile, seconds, deadlines and nothing needs root; frozen needs that freezer too, and is left
# out without it; reused and meanwhile need a pid namespace (a user namespace will do) and
# /proc/sys/kernel/ns_last_pid.
set -uo pipefail
scripts=$1
work=$2
# shellcheck source=../support/e2e.sh
source "$(dirname "$0")/../support/e2e.sh"
# The scripts refuse a state folder its group or others may write to: the folders made here are not, whatever the
# caller's umask.
umask go-w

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
# sleeping <pid>: true once the process runs sleep (has exec'd it).
sleeping() { [ "$(cat "/proc/$1/comm" 2>/dev/null)" = sleep ]; }
# left <pid file>: true when the pid file or its record (record_pid) is still there.
left() { [ -e "$1" ] || [ -e "$1.start" ]; }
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
  record_pid "$state/quillon.pid" "$standin"
  runner=()
}
release_frozen() { echo THAWED >"$group/freezer.state"; }
hold_not_ours() {
  standin=$(sh -c 'sleep 600 >/dev/null 2>&1 & echo $!')
  record_pid "$state/quillon.pid" "$standin"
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
  record_pid "$state/quillon.pid" "$standin"
  runner=("${as_nobody[@]}")
}
# The stand-in is this shell's child: it is waited for quietly.
release_last_thread() { kill -KILL "$standin" && wait "$standin" 2>/dev/null; }

# held <way>: the stop kills the stand-in, still waits for it a second later, and returns once it has ended.
held() {
  local way=$1 runner=()
  state="$work/$way"
  mkdir -p "$state"
  "hold_$way" || return
  # The stop may be nobody's: the stack is then nobody's, its folder and pid files (a stop refuses another user's).
  [ ${#runner[@]} = 0 ] || chown nobody "$state" "$state"/*.pid*
  stop_in_background 1 "${runner[@]}"
  await 20 killed_in || fail "$way: stop-stack.sh did not kill the stand-in: $(cat "$work/stop.out")"
  # A second after its SIGKILL, the stand-in is still there, and the stop still waits for it.
  sleep 1
  [ -n "$(state_of "$standin")" ] || fail "$way: the stand-in did not outlive its SIGKILL: the case proves nothing"
  stop_returned && fail "$way: stop-stack.sh returned while the quillon it killed still ran: $(cat "$work/stop.out")"
  "release_$way"
  await 10 stop_returned || fail "$way: stop-stack.sh did not return once the stand-in had ended"
  [ "$(cat "$work/stop.rc" 2>/dev/null)" = 1 ] || fail "$way: stop-stack.sh ended $(cat "$work/stop.rc" 2>/dev/null), not 1"
  left "$state/quillon.pid" && fail "$way: the pid file was left"
  ended "$standin" || fail "$way: the stand-in still runs"
  kill -KILL "$standin" 2>/dev/null
  standin=
  ran=$((ran + 1))
  echo "$way: held, waited for and returned"
}

# front: run as nobody, the stop of a front stopped with SIGSTOP (nobody's, so that nobody may kill it) and of a
# quillon that nobody may not signal.
front() {
  local front rc before=$failures
  state="$work/front"
  mkdir -p "$state"
  # Stopped in a session of its own, as the deadlines' stand-ins.
  front=$("${as_nobody[@]}" sh -c 'setsid sleep 600 >/dev/null 2>&1 & echo $!')
  await 10 sleeping "$front"
  kill -STOP "$front"
  standin=$(sh -c 'sleep 600 >/dev/null 2>&1 & echo $!')
  record_pid "$state/haproxy.pid" "$front"
  record_pid "$state/quillon.pid" "$standin"
  chown nobody "$state" "$state"/*.pid*
  stop_in_background 1 "${as_nobody[@]}"
  await 60 stop_returned || fail "front: stop-stack.sh did not return within 60 s"
  rc=$(cat "$work/stop.rc" 2>/dev/null)
  [ "$rc" = 1 ] || fail "front: stop-stack.sh ended $rc, not 1: $(cat "$work/stop.out")"
  grep -q 'HAProxy did not stop within 10 s: killed' "$work/stop.out" ||
    fail "front: stop-stack.sh did not kill the front: $(cat "$work/stop.out")"
  grep -q "quillon (pid $standin) still runs 10 s after SIGKILL: $state/quillon.pid kept" "$work/stop.out" ||
    fail "front: stop-stack.sh did not say quillon's pid file was kept: $(cat "$work/stop.out")"
  ended "$front" || fail "front: the front stopped with SIGSTOP runs on"
  left "$state/haproxy.pid" && fail "front: the front's pid file was left"
  [ -e "$state/quillon.pid" ] && [ -e "$state/quillon.pid.start" ] || fail "front: quillon's pid file went"
  kill -KILL "$front" "$standin" 2>/dev/null
  standin=
  ran=$((ran + 1))
  [ "$failures" = "$before" ] && echo "front: the frozen front killed, the quillon that ran on kept its pid file"
}

# --- reused ---------------------------------------------------------------------------------------------------
# reused <programs killed...>: quillon and the front (sleeps, recorded as the stack records them) start, those named
# (quillon, haproxy) are killed, and a stand-in is given each one's pid. The stop leaves the stand-ins running and
# says so once for each, stops the rest and removes every pid file.
reused() {
  local name pid old rc standins=() kept=() killed="$*" before=$failures
  state="$work/reused-${killed// /-}"
  mkdir -p "$state/data" "$work/bin"
  ln -sfn "$state" "$work/link"
  # Look-alikes: a quillon (a copy of sleep) given the folder's data root, a haproxy (a copy of bash, -f its script)
  # given its haproxy.cfg.
  [ -e "$work/bin/quillon" ] || cp /bin/sleep "$work/bin/quillon"
  [ -e "$work/bin/haproxy" ] || cp /bin/bash "$work/bin/haproxy"
  echo 'sleep 600' >"$state/haproxy.cfg"
  for name in quillon haproxy; do
    sleep 600 &
    record_pid "$state/$name.pid" $!
  done
  # Past the clock tick they started in: a process given a pid again within it would share the start time too,
  # which outside such a test would need the pids to wrap in 10 ms.
  sleep 0.1
  for name in "$@"; do
    read -r old <"$state/$name.pid"
    kill -KILL "$old"
    wait "$old" 2>/dev/null
  done
  # Nothing else starts in this namespace: the next process is given the pid after ns_last_pid.
  for name in "$@"; do
    read -r old <"$state/$name.pid"
    echo $((old - 1)) >/proc/sys/kernel/ns_last_pid
    case $name in
      quillon) QUILLON_DATA_ROOT="$work/link/data" "$work/bin/quillon" 600 & ;;
      haproxy) "$work/bin/haproxy" -f "$work/link/haproxy.cfg" & ;;
    esac
    [ "$!" = "$old" ] || { fail "reused $*: the stand-in was given pid $!, not $old: the case proves nothing"; return; }
    standins+=("$old")
  done
  for name in quillon haproxy; do
    [[ " $* " == *" $name "* ]] || { read -r pid <"$state/$name.pid" && kept+=("$pid"); }
  done

  "$scripts/stop-stack.sh" "$state" 5 >"$work/stop.out" 2>&1
  rc=$?
  [ "$rc" = 0 ] || fail "reused $*: stop-stack.sh ended $rc, not 0: $(cat "$work/stop.out")"
  for pid in "${standins[@]}"; do
    ended "$pid" && fail "reused $*: the process given pid $pid after the stack's was ended: $(cat "$work/stop.out")"
  done
  for pid in "${kept[@]}"; do
    ended "$pid" || fail "reused $*: pid $pid, started with the stack, still runs"
  done
  for name in quillon haproxy; do
    left "$state/$name.pid" && fail "reused $*: $name.pid was left"
  done
  for name in "$@"; do
    [ "$(grep -cF "$state/$name.pid" "$work/stop.out")" = 1 ] ||
      fail "reused $*: stop-stack.sh did not say once that it left $name.pid's process alone: $(cat "$work/stop.out")"
  done
  # With both killed, nothing was found to stop.
  [ "$(grep -vc 'found no quillon or HAProxy to stop' "$work/stop.out")" = $# ] ||
    fail "reused $*: stop-stack.sh said other than that: $(cat "$work/stop.out")"
  [ "$failures" = "$before" ] && echo "reused $*: what was given the killed one's pid ran on, the rest stopped"
}
# meanwhile <given|recorded>: quillon's stand-in, told to end at SIGTERM, ends once the stop has been held (SIGSTOP),
# and is reaped; the next process is given its pid before the stop goes on, and with recorded a start records it in
# quillon.pid, as a start in a fresh pid namespace gives its quillon the same pid: the stop leaves that pid file. The
# stop gives quillon 30 s, so that on a loaded machine it does not kill the stand-in before it is held.
meanwhile() {
  local stopper rc before=$failures
  state="$work/meanwhile-$1"
  mkdir -p "$state"
  rm -f "$work/termed" "$work/release"
  bash -c 'trap "touch \"\$1\"; until [ -e \"\$2\" ]; do sleep 0.05; done; exit 0" TERM
           while :; do sleep 0.05; done' standin "$work/termed" "$work/release" &
  standin=$!
  record_pid "$state/quillon.pid" "$standin"
  sleep 0.1
  "$scripts/stop-stack.sh" "$state" 30 >"$work/stop.out" 2>&1 &
  stopper=$!
  await 10 test -e "$work/termed" || { fail "meanwhile: the stand-in got no SIGTERM"; return; }
  kill -STOP "$stopper"
  touch "$work/release"
  wait "$standin"
  echo $((standin - 1)) >/proc/sys/kernel/ns_last_pid
  sleep 600 &
  [ "$!" = "$standin" ] || { fail "meanwhile: the process was given pid $!, not $standin: the case proves nothing"; return; }
  [ "$1" = recorded ] && record_pid "$state/quillon.pid" "$standin"
  kill -CONT "$stopper"
  wait "$stopper"
  rc=$?
  [ "$rc" = 0 ] || fail "meanwhile: stop-stack.sh ended $rc, not 0: $(cat "$work/stop.out")"
  grep -q "quillon (pid $standin) ended; its pid was given to another process" "$work/stop.out" ||
    fail "meanwhile: stop-stack.sh did not say the pid was given to another process: $(cat "$work/stop.out")"
  ended "$standin" && fail "meanwhile $1: the process given quillon's pid was ended"
  case $1 in
    given) left "$state/quillon.pid" && fail "meanwhile given: the pid file was left" ;;
    recorded) [ "$(recorded_pid "$state/quillon.pid")" = "$standin" ] ||
                fail "meanwhile recorded: the pid file the start wrote was removed" ;;
  esac
  [ "$failures" = "$before" ] && echo "meanwhile $1: the stop said the pid went to another process and left it alone"
}
# This script again, as the init of a pid namespace of its own (its end kills whatever is left in it).
if [ "${3:-}" = reused ]; then
  [ -w /proc/sys/kernel/ns_last_pid ] || exit 77
  reused quillon
  reused haproxy
  reused quillon haproxy
  meanwhile given
  meanwhile recorded
  [ "$failures" = 0 ]
  exit
fi

# --- unreaped -------------------------------------------------------------------------------------------------
# <when the stand-in ends: sigterm, before the stop> <its start record: kept, none>
while read -r ends record; do
  row="unreaped $ends $record"
  state="$work/unreaped-$ends-$record"
  mkdir -p "$state"
  # The stand-in's parent (sleep, exec'd into) never waits for its children. The stand-in ends only once the
  # parent has exec'd: a shell may reap a child that ended before.
  sh -c 'sleep 600 >/dev/null 2>&1 & echo $! >"$1"; exec sleep 600 >/dev/null 2>&1' unreaped "$work/unreaped.pid" &
  parent=$!
  await 10 sleeping "$parent" || fail "$row: the stand-in's parent did not exec"
  standin=$(cat "$work/unreaped.pid")
  record_pid "$state/quillon.pid" "$standin"
  [ "$record" = none ] && rm "$state/quillon.pid.start"
  zombie() { [ "$(state_of "$standin")" = Z ]; }
  [ "$ends" = before ] && kill -KILL "$standin" && ! await 10 zombie && fail "$row: the stand-in did not end"
  stop_in_background 10
  await 20 stop_returned || fail "$row: stop-stack.sh did not return"
  [ "$(cat "$work/stop.rc" 2>/dev/null)" = 0 ] ||
    fail "$row: stop-stack.sh ended $(cat "$work/stop.rc" 2>/dev/null), not 0: $(cat "$work/stop.out")"
  [ -s "$work/stop.out" ] && fail "$row: stop-stack.sh said: $(cat "$work/stop.out")"
  zombie || fail "$row: the stand-in was reaped or still runs: the case proves nothing"
  left "$state/quillon.pid" && fail "$row: the pid file was left"
  kill -KILL "$parent" 2>/dev/null && wait "$parent" 2>/dev/null
  parent='' standin=''
  rm -f "$work/unreaped.pid"
done <<EOF
sigterm kept
before kept
before none
EOF
echo "unreaped: orderly stops"

# --- seconds --------------------------------------------------------------------------------------------------
state="$work/seconds"
before=$failures
mkdir -p "$state"
sleep 600 &
standin=$!
record_pid "$state/quillon.pid" "$standin"
for seconds in 15s abc -5; do
  "$scripts/stop-stack.sh" "$state" "$seconds" >"$work/stop.out" 2>&1
  rc=$?
  [ "$rc" = 2 ] || fail "seconds $seconds: stop-stack.sh ended $rc, not 2: $(cat "$work/stop.out")"
  grep -q "not '$seconds'; nothing signalled" "$work/stop.out" ||
    fail "seconds $seconds: stop-stack.sh did not refuse them: $(cat "$work/stop.out")"
  [ "$(state_of "$standin")" = S ] || fail "seconds $seconds: the stand-in was signalled"
  [ -e "$state/quillon.pid" ] && [ -e "$state/quillon.pid.start" ] || fail "seconds $seconds: the pid file went"
done
kill -KILL "$standin" && wait "$standin" 2>/dev/null
standin=
[ "$failures" = "$before" ] && echo "seconds: refused before anything was signalled"

# --- deadlines ------------------------------------------------------------------------------------------------
state="$work/deadlines"
before=$failures
mkdir -p "$state"
for name in haproxy quillon; do
  # Stopped once in a session of their own: the kernel sends SIGHUP and SIGCONT to the stopped processes of a
  # process group left orphaned (the caller's, when the shell that started ctest ends first), which then end at
  # their SIGTERM.
  setsid sleep 600 &
  await 10 sleeping $!
  kill -STOP $!
  record_pid "$state/$name.pid" $!
done
"$scripts/stop-stack.sh" "$state" 12 >"$work/stop.out" 2>&1
rc=$?
[ "$rc" = 1 ] || fail "deadlines: stop-stack.sh ended $rc, not 1: $(cat "$work/stop.out")"
[ "$(grep -o '^stop-stack.sh: [a-zA-Z]* did not stop within [0-9]* s' "$work/stop.out")" = \
  "stop-stack.sh: HAProxy did not stop within 10 s
stop-stack.sh: quillon did not stop within 12 s" ] ||
  fail "deadlines: the front was not killed at its own 10 s, before quillon: $(cat "$work/stop.out")"
wait 2>/dev/null
[ "$failures" = "$before" ] && echo "deadlines: each killed at its own deadline"

# --- nothing --------------------------------------------------------------------------------------------------
# <pid files: none, unseen (its pid names no process)>
before=$failures
sleep 0 &
gone=$!
wait "$gone"
while read -r files; do
  state="$work/nothing-$files"
  mkdir -p "$state"
  [ "$files" = unseen ] && echo "$gone" >"$state/quillon.pid" && echo 1 >"$state/quillon.pid.start"
  "$scripts/stop-stack.sh" "$state" >"$work/stop.out" 2>&1
  rc=$?
  [ "$rc" = 0 ] || fail "nothing $files: stop-stack.sh ended $rc, not 0: $(cat "$work/stop.out")"
  grep -q "found no quillon or HAProxy to stop in $state" "$work/stop.out" ||
    fail "nothing $files: stop-stack.sh did not say it found nothing to stop: $(cat "$work/stop.out")"
done <<EOF
none
unseen
EOF
[ "$failures" = "$before" ] && echo "nothing: said so"

# --- held beyond SIGKILL --------------------------------------------------------------------------------------
# unreaped, seconds, deadlines and nothing
ran=4
if [ "$(id -u)" != 0 ]; then
  echo "NOTE: frozen, not_ours, last_thread and front need root; left out"
else
  if [ -w "$freezer/cgroup.procs" ]; then
    held frozen
  else
    echo "NOTE: frozen needs the cgroup version 1 freezer at $freezer; left out (not_ours stands for it)"
  fi
  if "${as_nobody[@]}" test -x "$scripts/stop-stack.sh"; then
    held not_ours
    held last_thread
    front
  else
    echo "NOTE: nobody cannot run $scripts/stop-stack.sh; not_ours, last_thread and front left out"
  fi
fi

namespace=(unshare --pid --fork --mount-proc)
"${namespace[@]}" true 2>/dev/null || namespace=(unshare --user --map-root-user --pid --fork --mount-proc)
if "${namespace[@]}" true 2>/dev/null; then
  "${namespace[@]}" bash "$0" "$scripts" "$work/reused" reused
  case $? in
    0) ran=$((ran + 1)) ;;
    77) echo "NOTE: reused needs /proc/sys/kernel/ns_last_pid writable in a pid namespace; left out" ;;
    *) fail "reused: a stand-in on a killed program's pid was signalled, or the rest not stopped" ;;
  esac
else
  echo "NOTE: reused needs a pid namespace of its own (unshare); left out"
fi

[ "$failures" = 0 ] || exit 1
echo "PASS ($ran cases)"
