#!/usr/bin/env bash
# Starts and stops of the stack in one state folder meeting one another, signals and frozen processes, with the real
# quillon and HAProxy on picked loopback ports:
#   running      a start in the state folder of a running stack, on other ports or on its own, is refused saying
#                which stack runs there and how to stop it, and leaves the folder and the stack as they were
#   at_once      of two starts at once in one state folder, one serves and the other is refused so; nothing runs
#                after the stop
#   during       a stop while a start is under way (held at its output file, a named pipe, or holding start.lock
#                before its pid is there, before it started anything), from here or from a pid namespace of its own,
#                has that start fail and leave nothing running
#   signalled    SIGTERM to a start between a program's start and its pid file: the start's clean-up stops it
#   run          run.sh in a checkout of links to this one (no install, no build): a second run.sh there, on other
#                ports, is refused before it installs or builds, and touches nothing; the first one's terminal
#                closing (SIGHUP to its process group) stops both programs
#   closing      run.sh's terminal closed during its start, SIGHUP after SIGHUP: the start's clean-up stop finishes
#                and nothing runs on
#   gap          a start while a stop removes the pid files of the programs it stopped: refused, or serving with its
#                own pid files
#   frozen_start a start frozen (SIGSTOP, Ctrl-Z) while quillon starts is named by the refusals; the stop ends it and
#                what it started, and it says it was stopped
#   restarted    quillon started again while a stop reads its pid file and record: no quillon runs with no pid
#                file naming it
#   frozen_worker  HAProxy's worker stopped with SIGSTOP (its master runs on, awaiting it): the stop kills the
#                master 10 s after its SIGTERM, exit 1, and the worker with it, so that no process is left holding
#                the front's port with no pid file naming it
#   stack_state_test.sh <quillon> <scripts folder> <work folder>
set -uo pipefail
# shellcheck source=../support/stack_state.sh
source "$(dirname "$0")/../support/stack_state.sh"

# --- running --------------------------------------------------------------------------------------------------
state="$work/running"
if start_in "$state"; then
  running_port=$http_port
  before=$(kept_files "$state")
  pick_port other_http
  pick_port other_fcgi
  # <ports of the second start>
  while read -r ports; do
    row="running, a second start on $ports ports"
    case $ports in
      other) set -- "$other_http" "$other_fcgi" ;;
      its) set -- "$http_port" "$fcgi_port" ;;
    esac
    "$scripts/start-stack.sh" --state "$state" --http-port "$1" --fcgi-port "$2" --quillon "$quillon" \
      >/dev/null 2>"$work/second.err"
    rc=$?
    [ "$rc" = 1 ] || fail "$row: it ended $rc, not 1: $(cat "$work/second.err")"
    grep -q "the stack in $state runs (quillon pid [0-9]*, HAProxy pid [0-9]*); stop it with .*stop-stack.sh $state" \
      "$work/second.err" || fail "$row: it did not say which stack runs there: $(cat "$work/second.err")"
    [ "$(kept_files "$state")" = "$before" ] || fail "$row: the running stack's files changed"
    serves "$running_port" || fail "$row: the running stack no longer serves"
  done <<EOF
other
its
EOF
  "$scripts/stop-stack.sh" "$state" >/dev/null 2>&1 || fail "running: the stack's stop ended $?"
  none_alive_in "$state" || fail "running: a program of the stack runs on after its stop"
else
  fail "running: the stack did not start: $(cat "$work/start.err")"
fi

# --- at_once --------------------------------------------------------------------------------------------------
state="$work/at_once"
for name in a b; do
  (
    pick_port "http_$name" && pick_port "fcgi_$name" || exit 9
    http="http_$name"
    echo "${!http}" >"$work/$name.port"
    rc=0
    stack_on "$state" "http_$name" "fcgi_$name" --childs 2 >/dev/null 2>"$work/$name.err" || rc=$?
    echo "$rc" >"$work/$name.rc"
  ) &
done
wait
outcomes="$(cat "$work/a.rc") $(cat "$work/b.rc")"
case $outcomes in
  "0 1") winner=a loser=b ;;
  "1 0") winner=b loser=a ;;
  *) winner='' ; fail "at_once: the starts ended $outcomes, not 0 and 1: $(cat "$work/a.err" "$work/b.err")" ;;
esac
if [ -n "$winner" ]; then
  serves "$(cat "$work/$winner.port")" || fail "at_once: the start that succeeded does not serve"
  grep -Eq "(another start-stack.sh is starting the stack|the stack) in $state.*stop-stack.sh $state" \
    "$work/$loser.err" || fail "at_once: the refused start did not say why: $(cat "$work/$loser.err")"
fi
"$scripts/stop-stack.sh" "$state" >/dev/null 2>&1
none_alive_in "$state" || fail "at_once: a program runs on in $state after the stop"

# --- during ---------------------------------------------------------------------------------------------------
# A stop while a start is under way, held before it started anything: that start fails, saying it was stopped, and
# leaves nothing running. hold_<way> starts it held and is true once it is, release_<way> lets it go on.
# start_held [strace options...]: start-stack.sh on $state and picked ports in the background, traced with those
# options when given; its status goes to $work/held.rc.
start_held() {
  local tracer=()
  [ $# = 0 ] || tracer=(strace -f --seccomp-bpf -o /dev/null "$@")
  rm -f "$work/held.rc"
  pick_port http_port && pick_port fcgi_port
  ${tracer[@]+"${tracer[@]}"} bash -c '"$@" >/dev/null; echo $? >"$0"' "$work/held.rc" "$scripts/start-stack.sh" \
    --state "$state" --http-port "$http_port" --fcgi-port "$fcgi_port" --quillon "$quillon" --childs 2 \
    2>"$work/start.err" &
}
# At its output file, a named pipe.
hold_output() {
  mkfifo "$state/quillon.out"
  start_held
  wait_for "$state/quillon.command" 300
}
# Read and written by this shell, the pipe holds the start back no longer.
release_output() { exec {hold}<>"$state/quillon.out"; }
# Holding start.lock before its pid is there (its flock slowed by strace), the file still naming an earlier start
# that a stop ended.
hold_unnamed() {
  printf '%s\nstopped\n' "$gone" >"$state/start.lock"
  start_held -P "$state/start.lock" -e trace=flock -e inject=flock:delay_exit=5000000:when=1
  locked() { grep -q ":$(stat -c %i "$state/start.lock") " /proc/locks; }
  for _ in $(seq 1 300); do locked && break; sleep 0.1; done
  locked && ! start_under_way "$state" >/dev/null
}
release_unnamed() { :; }
sleep 0 &
gone=$!
wait "$gone"
hold=
# <how the start is held> <where the stop runs: here, or in a pid namespace of its own, which sees no start>
while read -r way where; do
  row="during $way, the stop $where"
  state="$work/during-$way-$where"
  mkdir -p "$state"
  stopper=()
  told='.*'
  if [ "$where" = elsewhere ]; then
    if ! unshare --pid --fork --mount-proc true 2>/dev/null; then
      echo "NOTE: $row needs a pid namespace; left out"
      continue
    fi
    stopper=(unshare --pid --fork --mount-proc)
    told='not seen from here: its pid not yet in start.lock, or it runs in another pid namespace; unless another'
    told+=' stop-stack.sh holds start.lock'
  fi
  if "hold_$way"; then
    ${stopper[@]+"${stopper[@]}"} "$scripts/stop-stack.sh" "$state" >"$work/stop.out" 2>&1 ||
      fail "$row: the stop ended $?"
    grep -q "the start under way in $state ($told) fails, stopping what it started" "$work/stop.out" ||
      fail "$row: the stop did not say it ended the start: $(cat "$work/stop.out")"
    "release_$way"
    wait_for "$work/held.rc" 600 || fail "$row: the start did not end within 60 s"
    [ "$(cat "$work/held.rc" 2>/dev/null)" = 1 ] ||
      fail "$row: the start ended $(cat "$work/held.rc" 2>/dev/null), not 1: $(cat "$work/start.err")"
    grep -q 'was stopped while it started' "$work/start.err" ||
      fail "$row: the start did not say it was stopped: $(cat "$work/start.err")"
    none_alive_in "$state" || fail "$row: a program runs on in $state after the failed start"
  else
    fail "$row: the start was not held"
  fi
  [ -n "$hold" ] && exec {hold}>&-
  hold=
  kill_left_in "$state"
done <<EOF
output here
unnamed here
output elsewhere
EOF

# --- signalled ------------------------------------------------------------------------------------------------
# SIGTERM to the start between a program's start and its pid file (the record's open slowed 10 s by strace): the start
# fails, and its clean-up stops that program too. <program> (HAProxy, started by start-stack.sh, or quillon, started
# by start-quillon.sh)
while read -r program; do
  row="signalled $program"
  state="$work/signalled-$program"
  mkdir -p "$state"
  start_held -P "$state/$program.pid.start" -e trace=openat -e inject=openat:delay_enter=10000000:when=1
  starter=''
  for _ in $(seq 1 300); do starter=$(start_under_way "$state") && break; sleep 0.1; done
  # Its script, once the program runs there (HAProxy's master, not its configuration's check; quillon, not env) and
  # the record is not yet written.
  started() {
    case $program in
      haproxy) script=$starter pattern='^haproxy -W ' ;;
      quillon) script=$(pgrep -f "/start-quillon\.sh $state\$") pattern='^[^ ]*/quillon ' ;;
    esac
    [ -n "$script" ] && pgrep -P "$script" -f "$pattern" >/dev/null
  }
  # Under strace on a loaded machine quillon may take many seconds to listen before the front is started.
  for _ in $(seq 1 1200); do started && break; sleep 0.05; done
  if ! started; then
    fail "$row: $program was not started within 60 s: $(cat "$work/start.err")"
  elif [ -e "$state/$program.pid.start" ]; then
    fail "$row: $program's record was written before the case could signal"
  else
    kill -TERM "$script"
    [ -e "$state/$program.pid.start" ] && fail "$row: the signal came after the record: the case proves nothing"
    wait_for "$work/held.rc" 600 || fail "$row: the start did not end within 60 s"
    [ "$(cat "$work/held.rc" 2>/dev/null)" = 0 ] && fail "$row: the start ended 0"
    grep -q 'SIGTERM' "$work/start.err" || fail "$row: the start did not name the signal: $(cat "$work/start.err")"
    none_alive_in "$state" || fail "$row: a program runs on after the signalled start"
    ls "$state"/*.pid >/dev/null 2>&1 && fail "$row: pid files were left: $(ls "$state"/*.pid)"
  fi
  kill_left_in "$state"
done <<EOF
haproxy
quillon
EOF

# --- run ------------------------------------------------------------------------------------------------------
checkout="$work/checkout"
links_checkout "$checkout"
state="$checkout/build/run"
for name in first_http first_fcgi second_http second_fcgi; do pick_port "$name"; done
# The first run.sh leads a process group of its own, as in a terminal.
QUILLON_HTTP_PORT=$first_http QUILLON_FCGI_PORT=$first_fcgi setsid "$checkout/scripts/run.sh" \
  >"$work/run.out" 2>&1 </dev/null &
run=$!
groups+=("$run")
for _ in $(seq 1 600); do
  grep -q 'Press Ctrl-C' "$work/run.out" || ended "$run" && break
  sleep 0.1
done
if grep -q 'Press Ctrl-C' "$work/run.out"; then
  before=$(kept_files "$state")
  rm -f "$work/installs"
  QUILLON_HTTP_PORT=$second_http QUILLON_FCGI_PORT=$second_fcgi "$checkout/scripts/run.sh" \
    >"$work/second.out" 2>&1 </dev/null
  rc=$?
  [ "$rc" = 1 ] || fail "run: the second run.sh ended $rc, not 1: $(cat "$work/second.out")"
  grep -q "the stack in $state runs" "$work/second.out" ||
    fail "run: the second run.sh did not say which stack runs: $(cat "$work/second.out")"
  [ "$(kept_files "$state")" = "$before" ] || fail "run: the second run.sh changed the first one's files"
  [ -e "$work/installs" ] && fail "run: the second run.sh installed or built before it was refused: $(cat "$work/installs")"
  serves "$first_http" || fail "run: the first run.sh's stack no longer serves"

  kill -HUP -- "-$run"
  for _ in $(seq 1 300); do ended "$run" && break; sleep 0.1; done
  ended "$run" || fail "run: run.sh runs on 30 s after SIGHUP"
  none_alive_in "$state" || fail "run: a program runs on after run.sh's terminal closed"
  ls "$state"/*.pid >/dev/null 2>&1 && fail "run: pid files were left: $(ls "$state"/*.pid)"
else
  fail "run: run.sh did not start the stack: $(cat "$work/run.out")"
fi

# --- closing --------------------------------------------------------------------------------------------------
# run.sh's terminal closed during its start, SIGHUP to its process group again and again for 3 s: the start's
# clean-up stop finishes. A stop-stack.sh that waits a second before the stop holds that stop under the signals, as a
# loaded machine may. HAProxy's master, reloading at each, may be killed only at its deadline.
rm "$checkout/scripts/stop-stack.sh"
printf '#!/bin/sh\nsleep 1\nexec "%s" "$@"\n' "$scripts/stop-stack.sh" >"$checkout/scripts/stop-stack.sh"
chmod +x "$checkout/scripts/stop-stack.sh"
rm -f "$work/run.out"
QUILLON_HTTP_PORT=$first_http QUILLON_FCGI_PORT=$first_fcgi setsid "$checkout/scripts/run.sh" \
  >"$work/run.out" 2>&1 </dev/null &
run=$!
groups+=("$run")
if wait_for "$state/haproxy.pid" 300; then
  for _ in $(seq 1 30); do
    kill -HUP -- "-$run" 2>/dev/null || break
    sleep 0.1
  done
  for _ in $(seq 1 600); do ended "$run" && break; sleep 0.1; done
  ended "$run" || fail "closing: run.sh runs on 60 s after its terminal closed"
  none_alive_in "$state" || fail "closing: a program runs on after run.sh's terminal closed during its start"
  ls "$state"/*.pid >/dev/null 2>&1 && fail "closing: pid files were left: $(ls "$state"/*.pid)"
else
  fail "closing: run.sh did not start HAProxy: $(cat "$work/run.out")"
fi
kill_left_in "$state"

# --- gap ------------------------------------------------------------------------------------------------------
# A start once the stop's programs have ended, while the stop removes their pid files (its unlink calls slowed by
# strace): the start is refused, or serves with its pid files, which a stop then stops.
state="$work/gap"
if ! command -v strace >/dev/null; then
  echo "NOTE: gap needs strace; left out"
elif start_in "$state"; then
  strace -f -o /dev/null -e trace=unlink,unlinkat -e inject=unlink,unlinkat:delay_enter=1000000 \
    "$scripts/stop-stack.sh" "$state" >"$work/stop.out" 2>&1 &
  stopper=$!
  for _ in $(seq 1 200); do alive_in "$state" || break; sleep 0.05; done
  start_in "$state"
  rc=$?
  wait "$stopper"
  case $rc in
    0) [ -e "$state/quillon.pid" ] && [ -e "$state/haproxy.pid" ] ||
         fail "gap: the start in the stop's end serves without its pid files: $(ls "$state")" ;;
    1) grep -q "is starting the stack in $state, or a stop-stack.sh ending it" "$work/start.err" ||
         fail "gap: the start was refused saying: $(cat "$work/start.err")" ;;
    *) fail "gap: the start ended $rc: $(cat "$work/start.err")" ;;
  esac
  "$scripts/stop-stack.sh" "$state" >/dev/null 2>&1
  none_alive_in "$state" || fail "gap: a program runs on after the next stop"
else
  fail "gap: the stack did not start: $(cat "$work/start.err")"
fi
kill_left_in "$state"

# --- frozen_start ---------------------------------------------------------------------------------------------
# A start frozen under way, alone (SIGSTOP) or with its process group (Ctrl-Z), while quillon starts: a second start
# is refused naming it; the stop ends it (it fails, saying it was stopped, having stopped what it started), and a
# start after the stop serves. quillon is started through a wrapper that waits until the case has frozen the start,
# so that the freeze lands within it whatever the load: then it runs quillon (frozen with the group, it is ended by
# the stop instead).
# <what is frozen: start, group>
mkdir -p "$work/bin"
printf '#!/bin/sh\ntouch "%s"\nuntil [ -e "%s" ]; do sleep 0.05; done\nexec "%s" "$@"\n' "$work/held" "$work/release" \
  "$quillon" >"$work/bin/held-quillon"
chmod +x "$work/bin/held-quillon"
while read -r frozen; do
  row="frozen_start $frozen"
  state="$work/frozen_start-$frozen"
  mkdir -p "$state"
  pick_port http_port && pick_port fcgi_port
  rm -f "$work/frozen.rc" "$work/held" "$work/release"
  (
    setsid "$scripts/start-stack.sh" --state "$state" --http-port "$http_port" --fcgi-port "$fcgi_port" \
      --quillon "$work/bin/held-quillon" --childs 2 >/dev/null 2>"$work/frozen.err"
    echo $? >"$work/frozen.rc"
  ) &
  wait_for "$work/held" 300 || fail "$row: quillon was not started"
  starter=$(start_under_way "$state")
  groups+=("$starter")
  case $frozen in
    start) kill -STOP "$starter" ;;
    group) kill -STOP -- "-$starter" ;;
  esac
  touch "$work/release"
  start_in "$state" && fail "$row: a second start served beside the frozen one"
  grep -q "another start-stack.sh (pid $starter) is starting the stack in $state" "$work/start.err" ||
    fail "$row: the second start was refused saying: $(cat "$work/start.err")"
  "$scripts/stop-stack.sh" "$state" >/dev/null 2>&1
  wait_for "$work/frozen.rc" 600 || fail "$row: the frozen start did not end within 60 s of the stop"
  [ "$(cat "$work/frozen.rc" 2>/dev/null)" = 1 ] ||
    fail "$row: the frozen start ended $(cat "$work/frozen.rc" 2>/dev/null), not 1: $(cat "$work/frozen.err")"
  [ "$(cat "$work/frozen.err")" = "start-stack.sh: the stack in $state was stopped while it started" ] ||
    fail "$row: the frozen start did not say only that it was stopped: $(cat "$work/frozen.err")"
  none_alive_in "$state" || fail "$row: a program runs on after the stop"
  if start_in "$state"; then
    "$scripts/stop-stack.sh" "$state" >/dev/null 2>&1
  else
    fail "$row: a start after the stop was refused: $(cat "$work/start.err")"
  fi
  kill -CONT -- "-$starter" 2>/dev/null
done <<EOF
start
group
EOF

# --- restarted ------------------------------------------------------------------------------------------------
# quillon killed, and started again by start-quillon.sh while a stop reads its pid file and record (each open of the
# record slowed 2 s by strace): the stop judges the pid file and record that agree, and no quillon is left running
# with no pid file naming it. It read the old pid and the new record, and removed both.
state="$work/restarted"
if ! command -v strace >/dev/null; then
  echo "NOTE: restarted needs strace; left out"
elif start_in "$state"; then
  read -r old <"$state/quillon.pid"
  kill -KILL "$old"
  strace -f -o /dev/null -P "$state/quillon.pid.start" -e trace=openat -e inject=openat:delay_enter=2000000 \
    "$scripts/stop-stack.sh" "$state" >"$work/stop.out" 2>&1 &
  stopper=$!
  sleep 0.5
  "$scripts/start-quillon.sh" "$state" >/dev/null 2>"$work/start.err" ||
    fail "restarted: quillon did not start again: $(cat "$work/start.err")"
  wait "$stopper"
  for pid in $(pgrep -f -- "/quillon .*--FrontAdminSocket=$state/front\.sock"); do
    [ "$(recorded_pid "$state/quillon.pid")" = "$pid" ] ||
      fail "restarted: quillon (pid $pid) runs with no pid file naming it: $(cat "$work/stop.out")"
  done
  "$scripts/stop-stack.sh" "$state" >/dev/null 2>&1
  none_alive_in "$state" || fail "restarted: a program runs on after the last stop"
else
  fail "restarted: the stack did not start: $(cat "$work/start.err")"
fi
kill_left_in "$state"

# --- frozen_worker --------------------------------------------------------------------------------------------
state="$work/frozen_worker"
if start_in "$state"; then
  read -r front_pid <"$state/haproxy.pid"
  worker=$(pgrep -P "$front_pid" | head -1)
  if [ -n "$worker" ]; then
    kill -STOP "$worker"
    "$scripts/stop-stack.sh" "$state" >"$work/stop.out" 2>&1
    rc=$?
    [ "$rc" = 1 ] || fail "frozen_worker: stop-stack.sh ended $rc, not 1: $(cat "$work/stop.out")"
    ended "$front_pid" || fail "frozen_worker: HAProxy's master runs on after the stop"
    if ! ended "$worker"; then
      fail "frozen_worker: HAProxy's frozen worker was left running"
      kill -KILL "$worker" 2>/dev/null
    fi
    port_open "$http_port" && fail "frozen_worker: the front's port is still held after the stop"
    ls "$state"/*.pid >/dev/null 2>&1 && fail "frozen_worker: pid files were left: $(ls "$state"/*.pid)"
  else
    fail "frozen_worker: HAProxy's master $front_pid has no worker"
  fi
else
  fail "frozen_worker: the stack did not start: $(cat "$work/start.err")"
fi

[ "$failures" = 0 ] || exit 1
echo "PASS"
