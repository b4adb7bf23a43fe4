#!/usr/bin/env bash
# The stack's scripts and its state folder, with the real quillon and HAProxy on picked loopback ports:
#   records      a stack whose pid files lack their start record (started before the record was kept, its record
#                gone, empty or unreadable, quillon's program replaced since), whose record's second line names no
#                pid namespace, or whose pid files were written by hand (a CR at the end, zeros in front) is stopped
#                whole, while pid files without a record naming that stack's programs from another folder, or a
#                process that is none of them, stop nothing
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
#   odd_lock     a start.lock that is a named pipe, a folder or a link to another file: a start, a stop and run.sh
#                refuse at once naming it, and leave it and the file it links to as they were
#   odd_pid      a pid file that is a folder, a named pipe or a link leading nowhere, or a record that is a named
#                pipe or a folder: a start refuses at once naming it, starts nothing and leaves it as it was, and so
#                does a stop where it cannot be read
#   frozen_start a start frozen (SIGSTOP, Ctrl-Z) while quillon starts is named by the refusals; the stop ends it and
#                what it started, and it says it was stopped
#   elsewhere    a stop from another pid namespace keeps the pid files, says so and exits 1; a start from there on the
#                running stack's ports or on others is refused and touches nothing, and so are both from one without
#                a /proc of its own; the stop from the stack's namespace stops it
#   ended        a stack whose pid namespace has ended blocks nothing: a stop from here or from a fresh namespace
#                removes its pid files, a start from either serves
#   living       a stack in a pid namespace that lives on refuses a start, run.sh (before it installs or builds) and
#                a stop from its parent namespace and from a sibling one
#   app_folder   an ApplicationFolder other than the stack's, in its settings file or on quillon's command line, is
#                refused at once; the stack's own serves
#   spaced       a state folder whose path holds a space serves; one holding a character the front's configuration
#                cannot carry is refused at once
#   frozen_worker  HAProxy's worker stopped with SIGSTOP (its master runs on, awaiting it): the stop kills the
#                master 10 s after its SIGTERM, exit 1, and the worker with it, so that no process is left holding
#                the front's port with no pid file naming it
#   stack_state_test.sh <quillon> <scripts folder> <work folder>
set -uo pipefail
quillon=$1
scripts=$2
work=$3
# shellcheck source=../support/e2e.sh
source "$(dirname "$0")/../support/e2e.sh"
export ORVOAUT_SAMPLE_PASSWORD="state-$RANDOM-pw"
groups=()
cleanup() {
  local group state
  for group in ${groups[@]+"${groups[@]}"}; do kill -TERM -- "-$group" 2>/dev/null; done
  jobs -p | xargs -r kill 2>/dev/null
  for state in "$work"/*/ "$work/checkout/build/run"; do
    [ -d "$state" ] && "$scripts/stop-stack.sh" "$state" 1 >/dev/null 2>&1
  done
}
trap cleanup EXIT

# alive_in <state>: true while a quillon or HAProxy given that state folder runs (zombies show no command line).
alive_in() { pgrep -f -- "$1/(front\.sock|haproxy\.cfg)" >/dev/null; }
# none_alive_in <state>: true once none runs there, looked at for 10 s.
none_alive_in() {
  for _ in $(seq 1 100); do alive_in "$1" || return 0; sleep 0.1; done
  return 1
}
# kill_left_in <state>: kills what a failed case left running there with no pid file naming it.
kill_left_in() { pgrep -f -- "$1/(front\.sock|haproxy\.cfg)" | xargs -r kill -KILL; }
# serves <http port>: true when the front there answers getProductVersion.
serves() {
  [ "$(curl -s --max-time 5 -o /dev/null -w '%{http_code}' \
    "http://127.0.0.1:$1/cgi-bin/tbvwc?action=getProductVersion")" = 200 ]
}
# start_in <state> [start-stack.sh options...]: a stack in that folder on ports of its own; sets http_port and
# fcgi_port.
start_in() {
  start_on_free_ports "http_port fcgi_port" stack_on "$1" http_port fcgi_port --childs 2 "${@:2}" >/dev/null \
    2>"$work/start.err"
}
# kept_files <state>: a checksum of every file the stack's start writes and its running stack needs.
kept_files() {
  (cd "$1" && md5sum quillon.command quillon.environment quillon.port haproxy.cfg ./*.pid ./*.pid.start \
    data/CorvaneLab/Quillon/fastcgi-cert.pem 2>&1)
}

# --- records --------------------------------------------------------------------------------------------------
# Ways to spoil a pid file (<pid file> <pid>).
spoil_no_record() { rm -f "$1.start"; }
spoil_empty_record() { : >"$1.start"; }
spoil_unreadable_record() { rm -f "$1.start" && ln -s nowhere "$1.start"; }
spoil_cr() { printf '%s\r\n' "$2" >"$1"; }
spoil_zeros() { printf '00%s\n' "$2" >"$1"; }
spoil_no_namespace() { sed -i '2s/.*/zz/' "$1.start"; }
# The checkout updated under a running stack: no record, and quillon's program replaced by a new file, as a build
# does.
spoil_updated() {
  rm -f "$1.start"
  cp "$quillon" "$quillon.new" && mv -f "$quillon.new" "$quillon"
}
other="$work/other"
mkdir -p "$other"
sleep 600 &
stranger=$!
# These stacks run a copy of quillon, which spoil_updated replaces.
mkdir -p "$work/bin"
cp "$quillon" "$work/bin/quillon"
given_quillon=$quillon
quillon="$work/bin/quillon"
# <quillon.pid's spoiling> <haproxy.pid's spoiling>
while read -r quillon_way front_way; do
  row="records $quillon_way $front_way"
  state="$work/records-$quillon_way"
  start_in "$state" || { fail "$row: the stack did not start: $(cat "$work/start.err")"; continue; }
  read -r quillon_pid <"$state/quillon.pid"
  read -r front_pid <"$state/haproxy.pid"
  "spoil_$quillon_way" "$state/quillon.pid" "$quillon_pid"
  "spoil_$front_way" "$state/haproxy.pid" "$front_pid"
  # Another folder's pid files, without a record, naming this stack's programs and a process that is neither.
  echo "$quillon_pid" >"$other/quillon.pid"
  echo "$front_pid" >"$other/haproxy.pid"
  "$scripts/stop-stack.sh" "$other" 5 >"$work/stop.out" 2>&1 || fail "$row: the other folder's stop ended $?"
  serves "$http_port" || fail "$row: the stop of another folder stopped this stack"
  echo "$stranger" >"$other/quillon.pid"
  "$scripts/stop-stack.sh" "$other" 5 >>"$work/stop.out" 2>&1
  ended "$stranger" && fail "$row: a process that is no program of the stack was ended"
  [ "$(grep -c 'no longer names the process' "$work/stop.out")" = 3 ] ||
    fail "$row: the other folder's stop did not say once for each pid file that it signalled nothing: $(cat "$work/stop.out")"

  "$scripts/stop-stack.sh" "$state" >"$work/stop.out" 2>&1
  rc=$?
  [ "$rc" = 0 ] || fail "$row: stop-stack.sh ended $rc, not 0: $(cat "$work/stop.out")"
  [ -s "$work/stop.out" ] && fail "$row: stop-stack.sh said: $(cat "$work/stop.out")"
  ended "$quillon_pid" || fail "$row: quillon runs on after the stop"
  ended "$front_pid" || fail "$row: the front runs on after the stop"
  ls "$state"/*.pid* >/dev/null 2>&1 && fail "$row: pid files were left: $(ls "$state"/*.pid*)"
done <<EOF
no_record no_record
empty_record cr
unreadable_record zeros
updated no_record
no_namespace no_namespace
EOF
kill "$stranger"
quillon=$given_quillon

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
    unshare --pid --fork --mount-proc true 2>/dev/null || { echo "NOTE: $row needs a pid namespace; left out"; continue; }
    stopper=(unshare --pid --fork --mount-proc)
    told='not seen from here: its pid not yet in start.lock, or it runs in another pid namespace'
  fi
  if "hold_$way"; then
    ${stopper[@]+"${stopper[@]}"} "$scripts/stop-stack.sh" "$state" >"$work/stop.out" 2>&1 || fail "$row: the stop ended $?"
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
# A checkout whose scripts are links to this one's, but for an install and a build that do nothing.
checkout="$work/checkout"
mkdir -p "$checkout/scripts" "$checkout/build/normal/src/app"
ln -s "$scripts"/* "$checkout/scripts/"
rm "$checkout/scripts/install-deps.sh" "$checkout/scripts/build.sh"
# Each notes that it ran.
printf '#!/bin/sh\necho "$0" >>"%s"\n' "$work/installs" | tee "$checkout/scripts/install-deps.sh" \
  >"$checkout/scripts/build.sh"
chmod +x "$checkout/scripts/install-deps.sh" "$checkout/scripts/build.sh"
ln -s "$quillon" "$checkout/build/normal/src/app/quillon"
ln -s "$(cd "$scripts/.." && pwd)/share" "$checkout/share"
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

# --- odd_lock -------------------------------------------------------------------------------------------------
# A start.lock that is no plain file of the folder's own. Through a link a start wrote its pid to the other file (and
# emptied it first once it served), and a named pipe held a start, a stop or run.sh at its open for good.
odd_named_pipe() { mkfifo "$1"; }
odd_folder() { mkdir "$1"; }
odd_link() { ln -s "$work/linked" "$1"; }
state="$checkout/build/run"
echo "another file's own lines" >"$work/linked"
pick_port http_port && pick_port fcgi_port
# <what start.lock is>
while read -r kind; do
  rm -rf "$state/start.lock"
  "odd_$kind" "$state/start.lock"
  before=$(ls -ld --full-time "$state/start.lock" && cat "$work/linked")
  for script in start-stack.sh stop-stack.sh run.sh; do
    row="odd_lock $kind, $script"
    case $script in
      start-stack.sh) set -- --state "$state" --http-port "$http_port" --fcgi-port "$fcgi_port" --quillon "$quillon" ;;
      stop-stack.sh) set -- "$state" ;;
      run.sh) set -- ;;
    esac
    rm -f "$work/installs"
    QUILLON_HTTP_PORT=$http_port QUILLON_FCGI_PORT=$fcgi_port timeout 30 "$checkout/scripts/$script" "$@" \
      >/dev/null 2>"$work/odd.err" </dev/null
    rc=$?
    [ "$rc" = 1 ] || fail "$row: it ended $rc, not 1: $(cat "$work/odd.err")"
    grep -q "$state/start.lock is no plain file" "$work/odd.err" ||
      fail "$row: it did not name start.lock: $(cat "$work/odd.err")"
    [ "$(ls -ld --full-time "$state/start.lock" && cat "$work/linked")" = "$before" ] ||
      fail "$row: start.lock or the file it links to changed"
    [ -e "$work/installs" ] && fail "$row: it installed or built before it was refused"
    none_alive_in "$state" || fail "$row: a program runs on in $state"
    kill_left_in "$state"
  done
done <<EOF
named_pipe
folder
link
EOF
rm -rf "$state/start.lock"

# --- odd_pid ------------------------------------------------------------------------------------------------------
# A pid file or its record that is no plain file: writing a pid file failed once the program ran (a folder, a link
# leading nowhere), leaving it running with no pid file naming it, or waited for good (a named pipe); reading a record
# that is a named pipe held a start (holding start.lock) and every stop for good, and a folder there gave bash's and
# rm's own errors. A start refuses at once naming it, starts nothing, and leaves it as it was; so does a stop where it
# cannot be read (a named pipe, a folder). Beside an odd record, a pid file naming a process that has ended.
# <program> <the odd file: pid or pid.start> <what it is>
odd_nowhere_link() { ln -s "$work/nowhere/pid" "$1"; }
pick_port http_port && pick_port fcgi_port
while read -r program file kind; do
  row="odd_pid $program.$file a $kind"
  state="$work/odd_pid-$program-$file-$kind"
  mkdir -p "$state"
  odd="$state/$program.$file"
  [ "$file" = pid.start ] && echo "$gone" >"$state/$program.pid"
  "odd_$kind" "$odd"
  before=$(ls -ld --full-time "$odd")
  for script in start-stack.sh stop-stack.sh; do
    case $script in
      start-stack.sh) set -- --state "$state" --http-port "$http_port" --fcgi-port "$fcgi_port" --quillon "$quillon" \
                        --childs 2 ;;
      stop-stack.sh) [ "$kind" = nowhere_link ] && continue
                     set -- "$state" ;;
    esac
    timeout -k 5 30 "$scripts/$script" "$@" >/dev/null 2>"$work/odd.err" </dev/null
    rc=$?
    [ "$rc" = 1 ] || fail "$row: $script ended $rc, not 1: $(cat "$work/odd.err")"
    grep -q "$odd is no plain file" "$work/odd.err" || fail "$row: $script did not name it: $(cat "$work/odd.err")"
    [ "$(ls -ld --full-time "$odd")" = "$before" ] || fail "$row: $script changed it"
  done
  none_alive_in "$state" || fail "$row: a program runs on with no pid file naming it"
  kill_left_in "$state"
done <<EOF
quillon pid folder
haproxy pid folder
quillon pid nowhere_link
haproxy pid named_pipe
quillon pid.start named_pipe
haproxy pid.start named_pipe
quillon pid.start folder
EOF

# --- frozen_start ---------------------------------------------------------------------------------------------
# A start frozen under way, alone (SIGSTOP) or with its process group (Ctrl-Z), while quillon starts: a second start
# is refused naming it; the stop ends it (it fails, saying it was stopped, having stopped what it started), and a
# start after the stop serves. quillon is started through a wrapper that waits until the case has frozen the start,
# so that the freeze lands within it whatever the load: then it runs quillon (frozen with the group, it is ended by
# the stop instead).
# <what is frozen: start, group>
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

# --- elsewhere ------------------------------------------------------------------------------------------------
# A stop run from another pid namespace than the stack's sees none of its programs: it keeps their pid files, says
# so, and exits 1; a start from there, on the running stack's ports or on others, is refused naming the programs the
# pid files name and touches nothing, and the stop from the stack's own namespace stops it.
state="$work/elsewhere"
if ! unshare --pid --fork --mount-proc true 2>/dev/null; then
  echo "NOTE: elsewhere needs a pid namespace (unshare); left out"
elif start_in "$state"; then
  before=$(kept_files "$state")
  unshare --pid --fork --mount-proc "$scripts/stop-stack.sh" "$state" >"$work/stop.out" 2>&1
  rc=$?
  [ "$rc" = 1 ] || fail "elsewhere: the stop from another pid namespace ended $rc, not 1: $(cat "$work/stop.out")"
  [ "$(grep -c 'was written in another pid namespace .*: kept, nothing signalled' "$work/stop.out")" = 2 ] ||
    fail "elsewhere: the stop from another pid namespace did not say it kept both pid files: $(cat "$work/stop.out")"
  [ "$(kept_files "$state")" = "$before" ] || fail "elsewhere: the stop from another pid namespace changed the files"
  # Refused whatever its ports: on others it would take the stack's files, and quillon's refused start its pid file.
  pick_port other_http && pick_port other_fcgi
  for ports in "$http_port $fcgi_port" "$other_http $other_fcgi"; do
    read -r http fcgi <<<"$ports"
    unshare --pid --fork --mount-proc "$scripts/start-stack.sh" --state "$state" --http-port "$http" \
      --fcgi-port "$fcgi" --quillon "$quillon" --childs 2 >/dev/null 2>"$work/start.err"
    rc=$?
    [ "$rc" = 1 ] || fail "elsewhere: the start on ports $ports ended $rc, not 1: $(cat "$work/start.err")"
    grep -q 'runs (quillon pid [0-9]* in another pid namespace, HAProxy pid [0-9]* in another pid namespace)' \
      "$work/start.err" || fail "elsewhere: the start on ports $ports did not name the stack: $(cat "$work/start.err")"
    [ "$(kept_files "$state")" = "$before" ] || fail "elsewhere: the start on ports $ports changed the stack's files"
  done
  # From a pid namespace with no /proc of its own, where this namespace's processes show under its pids: a start in a
  # new folder recorded one of them as its quillon, which the stop from here then ended, and a stop there signalled
  # them. Both are refused at once, naming /proc, and touch nothing.
  fresh="$work/elsewhere-new"
  for script in stop-stack.sh start-stack.sh; do
    row="elsewhere, $script from a namespace without its own /proc"
    case $script in
      stop-stack.sh) set -- "$state" ;;
      start-stack.sh) set -- --state "$fresh" --http-port "$other_http" --fcgi-port "$other_fcgi" --quillon "$quillon" ;;
    esac
    unshare --pid --fork "$scripts/$script" "$@" >/dev/null 2>"$work/start.err"
    rc=$?
    [ "$rc" = 1 ] || fail "$row: it ended $rc, not 1: $(cat "$work/start.err")"
    grep -q "/proc here is another pid namespace's" "$work/start.err" ||
      fail "$row: it did not name /proc: $(cat "$work/start.err")"
    [ "$(kept_files "$state")" = "$before" ] || fail "$row: the stack's files changed"
  done
  [ -e "$fresh" ] && fail "elsewhere: the start from a namespace without its own /proc made its folder: $(ls "$fresh")"
  serves "$http_port" || fail "elsewhere: the stack no longer serves"
  "$scripts/stop-stack.sh" "$state" >"$work/stop.out" 2>&1 ||
    fail "elsewhere: the stop from the stack's namespace ended $?: $(cat "$work/stop.out")"
  none_alive_in "$state" || fail "elsewhere: a program runs on after the stop from the stack's namespace"
else
  fail "elsewhere: the stack did not start: $(cat "$work/start.err")"
fi
kill_left_in "$state"

# A stack in a pid namespace of its own. in_namespace <state>: one in that folder on picked ports, whose namespace's
# init waits on once the start has ended; true when it started. Sets http_port and fcgi_port, and ns_unshare to the
# unshare whose end ends that namespace (--kill-child: the cleanup's kill too).
in_namespace() {
  pick_port http_port && pick_port fcgi_port
  rm -f "$work/ns.rc"
  unshare --pid --fork --mount-proc --kill-child bash -c '"${@:2}" >/dev/null 2>"$1.err"; echo $? >"$1.rc"; exec sleep 600' \
    _ "$work/ns" "$scripts/start-stack.sh" --state "$1" --http-port "$http_port" --fcgi-port "$fcgi_port" \
    --quillon "$quillon" --childs 2 2>/dev/null &
  ns_unshare=$!
  wait_for "$work/ns.rc" 600 && [ "$(cat "$work/ns.rc")" = 0 ]
}
# end_namespace <state>: ends that namespace, its init killed (the kernel ends every process in it); true once none of
# the stack's programs runs.
end_namespace() {
  kill -KILL "$(pgrep -P "$ns_unshare")" 2>/dev/null
  wait "$ns_unshare" 2>/dev/null
  none_alive_in "$1"
}

# --- ended ----------------------------------------------------------------------------------------------------
# A stack started in a pid namespace that then ends (its init killed: the kernel ends quillon and HAProxy, and their
# pid files stay, as when a container restarts with its state folder kept) blocks nothing: a stop from here or from a
# fresh pid namespace removes the pid files, exit 0, and a start from either serves. So does one whose records' second
# line names no pid namespace. <the records: as written, or naming none (zz)> <what comes after the end: a stop or a
# start> <from where: here, or a fresh pid namespace>
if ! unshare --pid --fork --mount-proc --kill-child true 2>/dev/null; then
  echo "NOTE: ended and living need a pid namespace (unshare); left out"
else
  while read -r records what from; do
    row="ended, its records $records, a $what from $from"
    state="$work/ended-$records-$what-$from"
    if ! in_namespace "$state"; then
      fail "$row: the stack did not start in its namespace: $(cat "$work/ns.err")"
      continue
    fi
    end_namespace "$state" || fail "$row: a program runs on after its namespace ended"
    [ "$records" = zz ] && sed -i '2s/.*/zz/' "$state/quillon.pid.start" "$state/haproxy.pid.start"
    case $what-$from in
      stop-here) "$scripts/stop-stack.sh" "$state" >"$work/said" 2>&1; rc=$? ;;
      stop-fresh) unshare --pid --fork --mount-proc "$scripts/stop-stack.sh" "$state" >"$work/said" 2>&1; rc=$? ;;
      start-here) start_in "$state"; rc=$?; cp "$work/start.err" "$work/said" ;;
      start-fresh) in_namespace "$state"; rc=$?; cp "$work/ns.err" "$work/said" ;;
    esac
    [ "$rc" = 0 ] || fail "$row: it ended $rc, not 0: $(cat "$work/said")"
    if [ "$what" = stop ]; then
      ls "$state"/*.pid* >/dev/null 2>&1 && fail "$row: the stop left pid files: $(ls "$state"/*.pid*)"
      grep -q "found no quillon or HAProxy to stop in $state" "$work/said" ||
        fail "$row: the stop did not say it found nothing to stop: $(cat "$work/said")"
    else
      serves "$http_port" || fail "$row: the start does not serve"
    fi
    # From here the ended namespace's pid files are removed with a line each saying why.
    if [ "$records-$from" = written-here ] &&
      [ "$(grep -c 'another pid namespace .* (that namespace, or the stack in it, has ended): removed' "$work/said")" != 2 ]; then
      fail "$row: it did not say once for each pid file that its namespace had ended: $(cat "$work/said")"
    fi
    case $from in
      here) "$scripts/stop-stack.sh" "$state" >/dev/null 2>&1 ;;
      fresh) end_namespace "$state" ;;
    esac
    none_alive_in "$state" || fail "$row: a program runs on after the stack's stop"
    kill_left_in "$state"
  done <<EOF
written stop here
written stop fresh
written start here
written start fresh
zz stop here
zz start fresh
EOF

  # --- living -------------------------------------------------------------------------------------------------
  # A stack in a pid namespace that lives on, in run.sh's state folder: from here (its parent namespace, which sees
  # its processes under other pids) and from a sibling namespace (which sees none), a start, run.sh and a stop are
  # refused, exit 1, saying the stack runs in another pid namespace; they touch nothing, run.sh installs and builds
  # nothing, and the stack serves on. Once its namespace has ended, a stop from here removes the pid files.
  state="$checkout/build/run"
  if in_namespace "$state"; then
    before=$(kept_files "$state")
    pick_port other_http && pick_port other_fcgi
    for from in here sibling; do
      runner=()
      [ "$from" = sibling ] && runner=(unshare --pid --fork --mount-proc)
      for script in start-stack.sh run.sh stop-stack.sh; do
        row="living, $script from $from"
        case $script in
          start-stack.sh) set -- --state "$state" --http-port "$other_http" --fcgi-port "$other_fcgi" --quillon "$quillon" ;;
          run.sh) set -- ;;
          stop-stack.sh) set -- "$state" ;;
        esac
        rm -f "$work/installs"
        QUILLON_HTTP_PORT=$other_http QUILLON_FCGI_PORT=$other_fcgi ${runner[@]+"${runner[@]}"} \
          "$checkout/scripts/$script" "$@" >/dev/null 2>"$work/living.err" </dev/null
        rc=$?
        [ "$rc" = 1 ] || fail "$row: it ended $rc, not 1: $(cat "$work/living.err")"
        grep -q "in another pid namespace" "$work/living.err" ||
          fail "$row: it did not say the stack runs in another pid namespace: $(cat "$work/living.err")"
        [ -e "$work/installs" ] && fail "$row: it installed or built before it was refused: $(cat "$work/installs")"
        [ "$(kept_files "$state")" = "$before" ] || fail "$row: the stack's files changed"
        serves "$http_port" || fail "$row: the stack no longer serves"
      done
    done
  else
    fail "living: the stack did not start in its namespace: $(cat "$work/ns.err")"
  fi
  end_namespace "$state" || fail "living: a program runs on after its namespace ended"
  "$scripts/stop-stack.sh" "$state" >"$work/stop.out" 2>&1 ||
    fail "living: the stop once its namespace had ended ended $?: $(cat "$work/stop.out")"
  ls "$state"/*.pid* >/dev/null 2>&1 && fail "living: the stop left pid files: $(ls "$state"/*.pid*)"
  kill_left_in "$state"
fi

# --- app_folder -----------------------------------------------------------------------------------------------
# An ApplicationFolder other than the stack's, in its settings file or on quillon's command line, left the front
# without quillon's certificate: the start failed seconds later blaming the front's configuration. It is refused at
# once, exit 2, naming it, and nothing is made; so is the stack's own named through a link or by a relative path, a
# name the front's configuration does not give it. The stack's own named so serves.
# <where it is given> <the folder given: another; the stack's own, as such, through a link or relative>
while read -r where folder; do
  row="app_folder $where, $folder"
  state="$work/app_folder-$where-$folder"
  case $folder in
    another) given="$work/another" ;;
    own) given="$state/data/../data/CorvaneLab//Quillon/" ;;
    linked) ln -sfn "$state" "$work/linked" && given="$work/linked/data/CorvaneLab/Quillon" ;;
    relative) given="$(realpath -m --relative-to=. "$state")/data/CorvaneLab/Quillon" ;;
  esac
  options=()
  case $where in
    settings) mkdir -p "$state" && echo "ApplicationFolder=$given" >"$state/quillon.conf" ;;
    # A byte order mark, blanks and a CR, as quillon reads them.
    marked_settings) mkdir -p "$state" && printf '\xef\xbb\xbf  ApplicationFolder = %s \r\n' "$given" >"$state/quillon.conf" ;;
    command) options=(-- "--ApplicationFolder=$given") ;;
    command_prefix) options=(-- --Appl "$given") ;;
  esac
  if [ "$folder" = own ]; then
    if start_in "$state" ${options[@]+"${options[@]}"}; then
      serves "$http_port" || fail "$row: the stack does not serve"
      "$scripts/stop-stack.sh" "$state" >/dev/null 2>&1
    else
      fail "$row: the stack did not start: $(cat "$work/start.err")"
    fi
    continue
  fi
  before=$(ls -A "$state" 2>/dev/null)
  "$scripts/start-stack.sh" --state "$state" --quillon "$quillon" ${options[@]+"${options[@]}"} >/dev/null 2>"$work/start.err"
  rc=$?
  [ "$rc" = 2 ] || fail "$row: the start ended $rc, not 2: $(cat "$work/start.err")"
  grep -qF "ApplicationFolder $given (" "$work/start.err" || fail "$row: the start did not name it: $(cat "$work/start.err")"
  [ "$(ls -A "$state" 2>/dev/null)" = "$before" ] || fail "$row: the start made $(ls -A "$state")"
  kill_left_in "$state"
done <<EOF
settings another
marked_settings another
command another
command_prefix another
settings linked
command relative
settings own
command own
EOF

# --- spaced ---------------------------------------------------------------------------------------------------
# A state folder whose path holds a space serves, and its stop stops it; one whose path holds a character the front's
# configuration cannot carry is refused at once, naming it, and not made.
for mark in "'" '|' '&' '\' ',' '$' $'\n'; do
  state="$work/state${mark}folder"
  "$scripts/start-stack.sh" --state "$state" --quillon "$quillon" >/dev/null 2>"$work/start.err"
  rc=$?
  [ "$rc" = 2 ] || fail "spaced: the start in a folder whose path holds '$mark' ended $rc, not 2: $(cat "$work/start.err")"
  grep -qF "holds '$mark', which the front's configuration cannot carry" "$work/start.err" ||
    fail "spaced: the start in a folder whose path holds '$mark' did not name it: $(cat "$work/start.err")"
  [ -e "$state" ] && fail "spaced: the refused start made its folder" && rm -rf "$state"
done
state="$work/state folder"
if start_in "$state"; then
  serves "$http_port" || fail "spaced: the stack in a folder whose path holds a space does not serve"
  "$scripts/stop-stack.sh" "$state" >"$work/stop.out" 2>&1 || fail "spaced: the stop ended $?: $(cat "$work/stop.out")"
  none_alive_in "$state" || fail "spaced: a program runs on after the stop"
else
  fail "spaced: the stack did not start: $(cat "$work/start.err")"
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
