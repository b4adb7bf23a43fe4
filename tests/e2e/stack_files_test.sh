#!/usr/bin/env bash
# What the stack's state folder holds, and who may act on it: its pid files and their records, files that are no plain
# file, pid namespaces, and the folder's path and settings, with the real quillon and HAProxy on picked loopback ports:
#   records      a stack whose pid files lack their start record (started before the record was kept, its record
#                gone, empty or unreadable, quillon's program replaced since), whose record's second line names no
#                pid namespace, or whose pid files were written by hand (a CR at the end, zeros in front) is stopped
#                whole, while pid files without a record naming that stack's programs from another folder, or a
#                process that is none of them, stop nothing
#   odd_lock     a start.lock that is a named pipe, a folder or a link to another file: a start, a stop and run.sh
#                refuse at once naming it, and leave it and the file it links to as they were
#   odd_pid      a pid file that is a folder, a named pipe or a link leading nowhere, or a record that is a named
#                pipe or a folder: a start refuses at once naming it, starts nothing and leaves it as it was, and so
#                does a stop where it cannot be read
#   elsewhere    a stop from another pid namespace keeps the pid files, says so and exits 1; a start from there on the
#                running stack's ports or on others is refused and touches nothing, and so are both from one without
#                a /proc of its own; the stop from the stack's namespace stops it
#   ended        a stack whose pid namespace has ended blocks nothing: a stop from here or from a fresh namespace
#                removes its pid files, a start from either serves; so does one whose programs were killed in a
#                namespace whose init reaps nothing, their zombies left there
#   living       a stack in a pid namespace that lives on refuses a start, run.sh (before it installs or builds) and
#                a stop from its parent namespace and from a sibling one, its front frozen and quillon ended too, or its
#                front reloading again and again, or frozen in a reload, or its quillon's record spoilt; the stop from
#                its own namespace stops it
#   held         while a start holds start.lock, a stop and run.sh remove no pid file or record; a start from a fresh
#                pid namespace does not name itself as the start under way
#   devices      pid files of an ended namespace are removed though another file system's folder of the same inode
#                is held as an application folder
#   timens       a stack started in a time namespace of its own is stopped whole from the machine's
#   app_folder   an ApplicationFolder other than the stack's, in its settings file or on quillon's command line, is
#                refused at once; the stack's own serves
#   planted      files no stack wrote: a pid file of megabytes, or the front's socket a link to another's that
#                listens, beside pid files of an ended pid namespace, hold no stop up: it removes them, exit 0
#   owners       a state folder, or its data folder, that another user owns or may write to, or a pid file or record
#                there, or anything else in it, of another user's (links, files or folders they planted while it was
#                open), is refused at once by a start, a stop, start-quillon.sh and run.sh: nothing made, written
#                through that user's links or into their files, or signalled; a 0700 folder serves, and so does one
#                named through that user's link, used by where it led at the start
#   umask        a start under the caller's umask makes the state folder and its data folder with what the umask
#                gives, less group and other write, and the application folder private (0700) as quillon does,
#                the front started first too; the stack serves and stops
#   options      an option without its value, ports out of range or one port for both are refused at once, exit 2
#   spaced       a state folder whose path holds a space, or a relative one named as an option, serves; one holding a
#                character the front's configuration cannot carry is refused at once, and so is run.sh's
#   stack_files_test.sh <quillon> <scripts folder> <work folder>
set -uo pipefail
# shellcheck source=../support/stack_state.sh
source "$(dirname "$0")/../support/stack_state.sh"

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

# --- odd_lock -------------------------------------------------------------------------------------------------
# A start.lock that is no plain file of the folder's own. Through a link a start wrote its pid to the other file (and
# emptied it first once it served), and a named pipe held a start, a stop or run.sh at its open for good.
odd_named_pipe() { mkfifo "$1"; }
odd_folder() { mkdir "$1"; }
odd_link() { ln -s "$work/linked" "$1"; }
checkout="$work/checkout"
links_checkout "$checkout"
state="$checkout/build/run"
mkdir -p "$state"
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
sleep 0 &
gone=$!
wait "$gone"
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
  unshare --pid --fork --mount-proc --kill-child \
    bash -c '"${@:2}" >/dev/null 2>"$1.err"; echo $? >"$1.rc"; exec sleep 600' _ "$work/ns" \
    "$scripts/start-stack.sh" --state "$1" --http-port "$http_port" --fcgi-port "$fcgi_port" --quillon "$quillon" \
    --childs 2 2>/dev/null &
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
# end_programs <state>: kills every process in that namespace but its init, which reaps none of them: they stay there
# as zombies while it lives; true once none of the stack's programs runs.
end_programs() {
  local init process
  init=$(pgrep -P "$ns_unshare")
  for process in $(pgrep --ns "$init" --nslist pid); do
    [ "$process" = "$init" ] || kill -KILL "$process" 2>/dev/null
  done
  none_alive_in "$1"
}

# --- ended ----------------------------------------------------------------------------------------------------
# A stack started in a pid namespace that then ends (its init killed: the kernel ends quillon and HAProxy, and their
# pid files stay, as when a container restarts with its state folder kept) blocks nothing: a stop from here or from a
# fresh pid namespace removes the pid files, exit 0, and a start from either serves. So does one whose records' second
# line names no pid namespace, and one whose programs were killed in a namespace that lives on, its init reaping
# nothing (`exec sleep`, as many containers' entry points run): their zombies, seen from here, hold nothing; a stop
# said the stack still ran, exit 1, and kept its files. <how the stack ended: its namespace, or its programs killed>
# <the records: as written, or naming none (zz)> <what comes after the end: a stop or a start> <from where: here, or
# a fresh pid namespace>
if ! unshare --pid --fork --mount-proc --kill-child true 2>/dev/null; then
  echo "NOTE: ended and living need a pid namespace (unshare); left out"
else
  while read -r how records what from; do
    row="ended, its $how, its records $records, a $what from $from"
    # Named short: the path of the front's socket in it fits 97 characters.
    state="$work/ended-$records-$what-$from"
    [ "$how" = programs ] && state="$work/killed-$records-$what-$from"
    if ! in_namespace "$state"; then
      fail "$row: the stack did not start in its namespace: $(cat "$work/ns.err")"
      continue
    fi
    case $how in
      namespace) end_namespace "$state" || fail "$row: a program runs on after its namespace ended" ;;
      programs) lived=$ns_unshare
                end_programs "$state" || fail "$row: a program runs on after its kill" ;;
    esac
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
      [ "$(grep -c 'another pid namespace .* (that namespace, or the stack in it, has ended): removed' \
        "$work/said")" != 2 ]; then
      fail "$row: it did not say once for each pid file that its namespace had ended: $(cat "$work/said")"
    fi
    case $from in
      here) "$scripts/stop-stack.sh" "$state" >/dev/null 2>&1 ;;
      fresh) end_namespace "$state" ;;
    esac
    none_alive_in "$state" || fail "$row: a program runs on after the stack's stop"
    kill_left_in "$state"
    # The namespace that keeps the zombies ends.
    [ "$how" = programs ] && ns_unshare=$lived && end_namespace "$state"
  done <<EOF
namespace written stop here
namespace written stop fresh
namespace written start here
namespace written start fresh
namespace zz stop here
namespace zz start fresh
programs written stop here
programs written start here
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
          start-stack.sh) set -- --state "$state" --http-port "$other_http" --fcgi-port "$other_fcgi" \
                            --quillon "$quillon" ;;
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
    # A record whose namespace line is spoilt, judged by its start time, had a stop from here remove the pid file of a
    # quillon that ran on: it is judged as one of another namespace, by what the stack holds, and kept.
    cp "$state/quillon.pid.start" "$work/record"
    sed -i '2s/.*/NOT-A-NAMESPACE/' "$state/quillon.pid.start"
    spoilt=$(kept_files "$state")
    for script in stop-stack.sh start-stack.sh; do
      case $script in
        stop-stack.sh) set -- "$state" ;;
        start-stack.sh) set -- --state "$state" --http-port "$other_http" --fcgi-port "$other_fcgi" \
                          --quillon "$quillon" ;;
      esac
      "$scripts/$script" "$@" >/dev/null 2>"$work/living.err" </dev/null
      rc=$?
      [ "$rc" = 1 ] || fail "living, a spoilt record, $script from here: it ended $rc, not 1: $(cat "$work/living.err")"
      [ "$(kept_files "$state")" = "$spoilt" ] || fail "living, a spoilt record, $script from here: the files changed"
    done
    cp "$work/record" "$state/quillon.pid.start"
    # Its front's master frozen (SIGSTOP) and its quillon ended: the master's socket, whose waiting connections each
    # stop's questions fill, still tells that the stack runs, and every stop keeps the pid files.
    master=$(pgrep -o -f "^haproxy -W .*$state/haproxy\.cfg")
    kill -STOP "$master"
    pkill -KILL -f "/quillon .*--FrontAdminSocket=$state/front\.sock"
    for try in $(seq 1 12); do
      "$scripts/stop-stack.sh" "$state" >"$work/stop.out" 2>&1
      rc=$?
      [ "$rc" = 1 ] || fail "living, stop $try with the front frozen and quillon ended: it ended $rc, not 1"
      [ "$(kept_files "$state")" = "$before" ] ||
        fail "living, stop $try with the front frozen and quillon ended: the files changed: $(cat "$work/stop.out")"
      [ "$failures" = 0 ] || break
    done
    kill -CONT "$master"
    # The front reloading (its master re-executed, its socket refusing connections until it is bound again) while
    # quillon has ended: one refused connect took the stack for ended, and a stop removed its pid files, a start its
    # files, while the master ran on. Every look keeps them, from here and from a sibling namespace; so does one with
    # the master frozen in the middle of a reload. The stop from the stack's own namespace then stops it.
    (while kill -USR2 "$master" 2>/dev/null; do sleep 0.4; done) &
    reloader=$!
    for look in $(seq 1 35); do
      case $look in
        [1-9] | 1[0-5]) row="living, reloading: stop $look from here"
                        set -- "$scripts/stop-stack.sh" "$state" ;;
        1[6-9] | 2[0-5]) row="living, reloading: stop $((look - 15)) from a sibling namespace"
                         set -- unshare --pid --fork --mount-proc "$scripts/stop-stack.sh" "$state" ;;
        *) row="living, reloading: start $((look - 25)) from here"
           set -- "$scripts/start-stack.sh" --state "$state" --http-port "$other_http" --fcgi-port "$other_fcgi" \
             --quillon "$quillon" ;;
      esac
      "$@" >/dev/null 2>"$work/living.err" </dev/null
      rc=$?
      [ "$rc" = 1 ] && grep -q "in another pid namespace" "$work/living.err" ||
        fail "$row: it ended $rc, not 1 naming the stack in another pid namespace: $(cat "$work/living.err")"
      [ "$(kept_files "$state")" = "$before" ] || fail "$row: the stack's files changed"
      [ "$failures" = 0 ] || break
    done
    kill "$reloader"
    wait "$reloader" 2>/dev/null
    kill -USR2 "$master"
    kill -STOP "$master"
    for try in 1 2 3; do
      "$scripts/stop-stack.sh" "$state" >"$work/stop.out" 2>&1
      rc=$?
      [ "$rc" = 1 ] && [ "$(kept_files "$state")" = "$before" ] ||
        fail "living, stop $try with the front frozen in a reload: it ended $rc: $(cat "$work/stop.out")"
    done
    kill -CONT "$master"
    nsenter --target "$(pgrep -P "$ns_unshare")" --pid --mount "$scripts/stop-stack.sh" "$state" >"$work/stop.out" 2>&1
    rc=$?
    [ "$rc" = 0 ] || fail "living, the stop from the stack's own namespace ended $rc, not 0: $(cat "$work/stop.out")"
    none_alive_in "$state" || fail "living: a program runs on after the stop from the stack's own namespace"
  else
    fail "living: the stack did not start in its namespace: $(cat "$work/ns.err")"
  fi
  end_namespace "$state" || fail "living: a program runs on after its namespace ended"
  "$scripts/stop-stack.sh" "$state" >"$work/stop.out" 2>&1 ||
    fail "living: the stop once its namespace had ended ended $?: $(cat "$work/stop.out")"
  ls "$state"/*.pid* >/dev/null 2>&1 && fail "living: the stop left pid files: $(ls "$state"/*.pid*)"
  kill_left_in "$state"
fi

# --- held -----------------------------------------------------------------------------------------------------
# While start.lock is held (by a stand-in here: a start under way, perhaps in another pid namespace, writing its pid
# files, each record first), a stop and run.sh remove no pid file or record, whatever it names: the stop says that the
# start fails, run.sh is refused, and the files stay as they were. A start from a fresh pid namespace, where
# start.lock's last pid is its own (1), is refused without naming itself. <what lies in the folder>
state="$checkout/build/run"
rm -rf "$state"
mkdir -p "$state"
sleep 600 &
stranger=$!
while read -r files; do
  row="held, $files"
  case $files in
    a_record_alone) record_pid "$state/quillon.pid" "$stranger" && rm "$state/quillon.pid" ;;
    an_ended_namespace) echo "$stranger" >"$state/quillon.pid" && printf '1\npid:[1]\n' >"$state/quillon.pid.start" ;;
    another_process) echo "$stranger" >"$state/quillon.pid" && echo 1 >"$state/quillon.pid.start" ;;
  esac
  before=$(cd "$state" && ls -l --full-time ./*.pid* && cat ./*.pid*)
  (exec 9>>"$state/start.lock" && flock 9 && exec sleep 600) &
  holder=$!
  for _ in $(seq 1 100); do flock -n "$state/start.lock" true || break; sleep 0.1; done
  for script in stop-stack.sh run.sh; do
    case $script in
      stop-stack.sh) set -- "$state" ;;
      run.sh) set -- ;;
    esac
    rm -f "$work/installs"
    "$checkout/scripts/$script" "$@" >/dev/null 2>"$work/held.err" </dev/null
    rc=$?
    case $script in
      stop-stack.sh) [ "$rc" = 0 ] &&
                       grep -q "the start under way in $state (not seen from here: .*) fails" "$work/held.err" ;;
      run.sh) [ "$rc" = 1 ] && grep -q "the stack in $state runs or is starting" "$work/held.err" ;;
    esac || fail "$row: $script ended $rc: $(cat "$work/held.err")"
    [ "$(cd "$state" && ls -l --full-time ./*.pid* && cat ./*.pid*)" = "$before" ] ||
      fail "$row: $script changed the pid files: $(cat "$work/held.err")"
    [ -e "$work/installs" ] && fail "$row: $script installed or built: $(cat "$work/installs")"
  done
  kill "$holder"
  wait "$holder" 2>/dev/null
  rm -f "$state"/*.pid*
done <<EOF
a_record_alone
an_ended_namespace
another_process
EOF
kill "$stranger"
if unshare --pid --fork --mount-proc true 2>/dev/null; then
  echo 1 >"$state/start.lock"
  (exec 9>>"$state/start.lock" && flock 9 && exec sleep 600) &
  holder=$!
  for _ in $(seq 1 100); do flock -n "$state/start.lock" true || break; sleep 0.1; done
  pick_port http_port && pick_port fcgi_port
  unshare --pid --fork --mount-proc "$scripts/start-stack.sh" --state "$state" --http-port "$http_port" \
    --fcgi-port "$fcgi_port" --quillon "$quillon" >/dev/null 2>"$work/held.err"
  rc=$?
  [ "$rc" = 1 ] && grep -q "another start-stack.sh is starting the stack in $state, or a stop-stack.sh ending it" \
    "$work/held.err" || fail "held, a start that is pid 1: it ended $rc: $(cat "$work/held.err")"
  kill "$holder"
  wait "$holder" 2>/dev/null
fi
kill_left_in "$state"

# --- devices --------------------------------------------------------------------------------------------------
# Pid files from an ended pid namespace, in a folder whose application folder has the inode of one held on another
# file system (two tmpfs, each numbering its own inodes): what the stack holds is asked of its own folder, and the stop
# removes them. In a mount namespace of its own, beside a stand-in for a quillon that holds its folder (its mark, as
# appfolder/FlockHolder.h sets it: a read lock of the open file on byte 0).
if unshare --mount --propagation private true 2>/dev/null; then
  mkdir -p "$work/devices"
  unshare --mount --propagation private bash -c '
    for fs in held ended; do
      mkdir -p "$1/$fs" && mount -t tmpfs tmpfs "$1/$fs" && mkdir -p "$1/$fs/state/data/CorvaneLab/Quillon" || exit 77
    done
    [ "$(stat -c %i "$1/held/state/data/CorvaneLab/Quillon")" = "$(stat -c %i "$1/ended/state/data/CorvaneLab/Quillon")" ] ||
      exit 77
    perl -MFcntl -e "open(my \$folder, \"<\", \$ARGV[0]) or exit 1;
      fcntl(\$folder, 37, pack(\"s s x4 q q l x4\", F_RDLCK, SEEK_SET, 0, 1, 0)) or exit 1;
      open(my \$ready, \">\", \$ARGV[1]); close(\$ready); sleep 600" "$1/held/state/data/CorvaneLab/Quillon" "$1/ready" &
    for _ in $(seq 1 100); do [ -e "$1/ready" ] && break; sleep 0.1; done
    echo 27 >"$1/ended/state/quillon.pid"
    printf "1\npid:[1]\n" >"$1/ended/state/quillon.pid.start"
    "$2/stop-stack.sh" "$1/ended/state" >"$1/stop.out" 2>&1
    rc=$?
    kill %1
    [ -e "$1/ready" ] || exit 77
    [ "$rc" = 0 ] && [ ! -e "$1/ended/state/quillon.pid" ]
  ' _ "$work/devices" "$scripts"
  case $? in
    0) ;;
    77) echo "NOTE: devices needs two tmpfs numbering their inodes alike and a lock of the open file; left out" ;;
    *) fail "devices: the stop kept the ended namespace's pid files: $(cat "$work/devices/stop.out")" ;;
  esac
else
  echo "NOTE: devices needs a mount namespace (unshare --mount); left out"
fi

# --- timens ---------------------------------------------------------------------------------------------------
# A stack started in a time namespace of its own (unshare --time), where start times show shifted by its offset: a stop
# from the machine's stops it whole, saying nothing. It took the pid files for other processes', removed them, and left
# both programs running.
# timens_stack_on <state> <http port's variable> <fcgi port's variable> <options...>: stack_on in such a namespace.
timens_stack_on() {
  unshare --time --boottime 1000 --fork "$scripts/start-stack.sh" --state "$1" --http-port "${!2}" \
    --fcgi-port "${!3}" --quillon "$quillon" "${@:4}"
}
state="$work/timens"
if ! unshare --time --boottime 1000 --fork true 2>/dev/null; then
  echo "NOTE: timens needs a time namespace (unshare --time); left out"
elif start_on_free_ports "http_port fcgi_port" timens_stack_on "$state" http_port fcgi_port --childs 2 >/dev/null \
  2>"$work/start.err"; then
  "$scripts/stop-stack.sh" "$state" >"$work/stop.out" 2>&1
  rc=$?
  [ "$rc" = 0 ] || fail "timens: the stop ended $rc, not 0: $(cat "$work/stop.out")"
  [ -s "$work/stop.out" ] && fail "timens: the stop said: $(cat "$work/stop.out")"
  none_alive_in "$state" || fail "timens: a program runs on after the stop"
  ls "$state"/*.pid* >/dev/null 2>&1 && fail "timens: pid files were left: $(ls "$state"/*.pid*)"
else
  fail "timens: the stack did not start: $(cat "$work/start.err")"
fi
kill_left_in "$state"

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
    marked_settings) mkdir -p "$state" &&
                     printf '\xef\xbb\xbf  ApplicationFolder = %s \r\n' "$given" >"$state/quillon.conf" ;;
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
  "$scripts/start-stack.sh" --state "$state" --quillon "$quillon" ${options[@]+"${options[@]}"} >/dev/null \
    2>"$work/start.err"
  rc=$?
  [ "$rc" = 2 ] || fail "$row: the start ended $rc, not 2: $(cat "$work/start.err")"
  grep -qF "ApplicationFolder $given (" "$work/start.err" ||
    fail "$row: the start did not name it: $(cat "$work/start.err")"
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

# --- planted --------------------------------------------------------------------------------------------------
# Pid files no stack wrote, in a folder where none runs, which a stop removes at once, exit 0, signalling nothing:
# <what>. megabytes: a pid file of 5 MB of digits, whose pid bash took minutes to read (a stop, hours). linked: pid
# files of a pid namespace that has ended, and a front's socket that is a link to another's socket that listens,
# which kept them (and refused every start) for good.
python3 -c 'import socket, sys, time
s = socket.socket(socket.AF_UNIX); s.bind(sys.argv[1]); s.listen(); time.sleep(600)' "$work/listener.sock" &
for _ in $(seq 1 100); do [ -S "$work/listener.sock" ] && break; sleep 0.1; done
for what in megabytes linked; do
  row="planted, $what"
  state="$work/planted-$what"
  mkdir -p "$state"
  case $what in
    megabytes) head -c 5000000 /dev/zero | tr '\0' 7 >"$state/quillon.pid" ;;
    linked)
      for program in quillon haproxy; do
        echo 4000000 >"$state/$program.pid"
        printf '1\npid:[1]\n' >"$state/$program.pid.start"
      done
      ln -s "$work/listener.sock" "$state/front.sock" ;;
  esac
  timeout 60 "$scripts/stop-stack.sh" "$state" >"$work/said" 2>&1
  rc=$?
  [ "$rc" = 0 ] || fail "$row: the stop ended $rc, not 0: $(head -c 600 "$work/said")"
  ls "$state"/*.pid* >/dev/null 2>&1 && fail "$row: the stop left pid files: $(ls "$state"/*.pid*)"
done

# --- owners ---------------------------------------------------------------------------------------------------
# A state folder another user may write to, or owns: through links that user planted there a start wrote its output
# into a file of root's alone, root's environment into the user's file, and a front configuration the user wrote was
# loaded; a record the user forged had a stop signal a process of the user's choosing. A start, a stop,
# start-quillon.sh and run.sh refuse each at once, exit 2, naming it: nothing made, written or signalled. So do they
# a folder closed again (chmod go-w) that holds what the user planted while it was open: their links, a file the start
# would write into (the command start-quillon.sh runs as root), folders under data. A 0700 folder serves and stops.
# <what the folder is>|<what the refusal says>
owner=4242
as_owner=(setpriv --reuid "$owner" --regid "$owner" --clear-groups --)
state="$checkout/build/run"
theirs="$work/owners-theirs"
mkdir -p "$theirs" && chown "$owner:$owner" "$theirs"
echo "root's alone" >"$work/owners-secret"
chmod 600 "$work/owners-secret"
# plant_links: the other user's links where a start writes.
plant_links() {
  "${as_owner[@]}" sh -c 'echo theirs >"$2/environment" && echo theirs >"$2/haproxy.cfg" &&
    ln -s "$3" "$1/quillon.out" && ln -s "$2/environment" "$1/quillon.environment" &&
    ln -s "$2/haproxy.cfg" "$1/haproxy.cfg"' _ "$state" "$theirs" "$work/owners-secret"
}
# forge_record: the other user's pid file and record naming root's process $stranger, as record_pid writes them.
forge_record() {
  "${as_owner[@]}" sh -c 'echo "$2" >"$1/quillon.pid" && printf "%s\n%s\n" "$3" "$4" >"$1/quillon.pid.start"' _ \
    "$state" "$stranger" "$(started_at "$stranger")" "$(readlink "/proc/$stranger/ns/pid")"
}
# what_is_there: the folder's files and those the links lead to.
what_is_there() { ls -lAR --full-time "$state" && cat "$work/owners-secret" "$theirs"/*; }
# serves_and_stops <row> <state folder> [start-stack.sh options...]: a stack started there serves, and its stop ends it
# whole.
serves_and_stops() {
  if start_in "$2" "${@:3}"; then
    serves "$http_port" || fail "$1: the stack does not serve"
    "$scripts/stop-stack.sh" "$2" >"$work/stop.out" 2>&1 || fail "$1: the stop ended $?: $(cat "$work/stop.out")"
    none_alive_in "$2" || fail "$1: a program runs on after the stop"
  else
    fail "$1: the stack did not start: $(cat "$work/start.err")"
  fi
  kill_left_in "$2"
}
sleep 600 &
stranger=$!
if ! "${as_owner[@]}" test -x "$work/"; then
  echo "NOTE: owners needs the work folder reachable by uid $owner; left out"
else
  pick_port http_port && pick_port fcgi_port
  while IFS='|' read -r folder said; do
    rm -rf "$state"
    case $folder in
      open_links) mkdir -m 777 "$state" && plant_links ;;
      theirs) mkdir "$state" && chown "$owner:$owner" "$state" ;;
      their_data) mkdir -p "$state/data" && chown "$owner:$owner" "$state/data" ;;
      forged) mkdir -m 777 "$state" && forge_record ;;
      forged_closed) mkdir -m 777 "$state" && forge_record && chmod 755 "$state" ;;
      # Theirs to rewrite once the folder is closed again: the command start-quillon.sh runs, a start's folders.
      planted_file) mkdir -m 777 "$state" && "${as_owner[@]}" sh -c 'echo theirs >"$1"' _ "$state/quillon.command" &&
                    chmod 755 "$state" ;;
      planted_data) mkdir "$state" && mkdir -m 777 "$state/data" &&
                    "${as_owner[@]}" mkdir -p "$state/data/CorvaneLab/Quillon" && chmod 755 "$state/data" ;;
      closed_links) mkdir -m 777 "$state" && plant_links && chmod 755 "$state" ;;
    esac
    said=${said//@/$state}
    before=$(what_is_there)
    for script in start-stack.sh stop-stack.sh start-quillon.sh run.sh; do
      row="owners $folder, $script"
      case $script in
        start-stack.sh) set -- --state "$state" --http-port "$http_port" --fcgi-port "$fcgi_port" \
                          --quillon "$quillon" ;;
        stop-stack.sh | start-quillon.sh) set -- "$state" ;;
        run.sh) set -- ;;
      esac
      rm -f "$work/installs"
      QUILLON_HTTP_PORT=$http_port QUILLON_FCGI_PORT=$fcgi_port timeout 60 "$checkout/scripts/$script" "$@" \
        >/dev/null 2>"$work/owners.err" </dev/null
      rc=$?
      [ "$rc" = 2 ] && grep -qF -- "$said" "$work/owners.err" ||
        fail "$row: it ended $rc, not 2 saying '$said': $(cat "$work/owners.err")"
      [ "$(what_is_there)" = "$before" ] || fail "$row: it changed the folder or wrote through a link"
      [ -e "$work/installs" ] && fail "$row: it installed or built before it was refused"
      none_alive_in "$state" || fail "$row: a program runs in $state"
      kill -0 "$stranger" 2>/dev/null || fail "$row: the process the forged record names was signalled"
      kill_left_in "$state"
      [ "$failures" = 0 ] || break
    done
  done <<'EOF2'
open_links|@ may be written by its group or others (mode 777): nothing done; chmod go-w @, or use a folder of your own
theirs|@ is owned by another user (uid 4242)
their_data|@/data is owned by another user (uid 4242)
forged|chmod go-w @
forged_closed|@/quillon.pid is owned by another user (uid 4242)
planted_file|@/quillon.command is owned by another user (uid 4242)
planted_data|@/data/CorvaneLab is owned by another user (uid 4242)
closed_links|is owned by another user (uid 4242)
EOF2
  row="owners private"
  rm -rf "$state"
  mkdir -m 700 "$state"
  serves_and_stops "$row" "$state"
  # A state folder named through a link the other user owns, to a folder of root's alone: judged and used by where
  # it leads at the start, so that the link swapped to the user's folder (mv -T) takes nothing there, though the
  # front reloads its configuration, and quillon names its certificate, by the paths the start set.
  row="owners linked"
  real="$work/owners-real"
  link="$work/owners-link"
  rm -rf "$real" "$link" "${theirs:?}"/*
  mkdir -m 700 "$real"
  ln -s "$real" "$link" && chown -h "$owner:$owner" "$link"
  if start_in "$link"; then
    serves "$http_port" || fail "$row: the stack does not serve"
    named=$(grep -lF "$link" "$real"/quillon.command "$real"/haproxy.cfg "/proc/$(cat "$real/haproxy.pid")/cmdline")
    [ -z "$named" ] || fail "$row: the stack goes on through the link in $named"
    ln -s "$theirs" "$work/owners-swapped" && chown -h "$owner:$owner" "$work/owners-swapped" &&
      mv -T "$work/owners-swapped" "$link"
    timeout 60 "$scripts/start-quillon.sh" "$link" >/dev/null 2>"$work/owners.err"
    rc=$?
    [ "$rc" = 2 ] && grep -qF "$theirs is owned by another user (uid 4242)" "$work/owners.err" ||
      fail "$row: start-quillon.sh through the swapped link ended $rc, not 2: $(cat "$work/owners.err")"
    "$scripts/stop-stack.sh" "$real" >"$work/stop.out" 2>&1 || fail "$row: the stop ended $?: $(cat "$work/stop.out")"
    none_alive_in "$real" || fail "$row: a program runs on after the stop"
    [ -z "$(ls -A "$theirs")" ] || fail "$row: the stack wrote into the swapped link's folder: $(ls -A "$theirs")"
  else
    fail "$row: the stack did not start: $(cat "$work/start.err")"
  fi
  kill_left_in "$real"
  kill_left_in "$link"
fi
kill "$stranger"

# --- umask ----------------------------------------------------------------------------------------------------
# What a start makes under its caller's umask: the state folder and its data folder with what the umask gives, less
# group and other write (mkdir -m go-w made them 0755 whatever the umask), and the application folder, where the front
# started first finds its placeholder certificate, private as quillon makes it (made with the umask, 0775, quillon
# refused it as a team's shared folder, and the start failed). The stack serves and stops. <umask> <start-stack.sh's
# option, or -> <the modes of the state folder, its data folder and the application folder>
masked=$(umask)
while read -r mask option modes; do
  row="umask $mask $option"
  state="$work/umask-$mask$option"
  options=()
  [ "$option" = - ] || options=("$option")
  umask "$mask"
  serves_and_stops "$row" "$state" ${options[@]+"${options[@]}"}
  umask "$masked"
  made=$(stat -c %a "$state" "$state/data" "$state/data/CorvaneLab/Quillon" 2>&1 | paste -sd ' ')
  [ "$made" = "$modes" ] || fail "$row: the folders were made $made, not $modes"
done <<EOF
077 - 700 700 700
002 --front-first 755 755 700
EOF

# --- options --------------------------------------------------------------------------------------------------
# An option without its value (an empty one: --state '' made the stack's files in the current folder), a port out of
# range or one port for both is refused at once, exit 2, naming it; the state folder is not made. <what is
# refused>|<the options; '' an empty one>
while IFS='|' read -r said options; do
  state="$work/options"
  read -ra given <<<"$options"
  given=("${given[@]/#\'\'/}")
  "$scripts/start-stack.sh" --quillon "$quillon" --state "$state" "${given[@]}" >/dev/null 2>"$work/start.err"
  rc=$?
  [ "$rc" = 2 ] && grep -qF -- "$said" "$work/start.err" ||
    fail "options, $options: the start ended $rc, not 2 saying '$said': $(cat "$work/start.err")"
  [ -e "$state" ] && fail "options, $options: the refused start made its folder" && rm -rf "$state"
done <<'EOF'
--state needs a value|--http-port 1 --fcgi-port 2 --state
--state needs a value|--http-port 1 --fcgi-port 2 --state ''
a port must be 1 to 65535, not '65536'|--http-port 65536 --fcgi-port 2
a port must be 1 to 65535, not '0'|--http-port 1 --fcgi-port 0
a port must be 1 to 65535, not 'x'|--http-port x --fcgi-port 2
are both 2000|--http-port 2000 --fcgi-port 02000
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
# run.sh in a checkout whose path holds one, refused before it installs or builds.
links_checkout "$work/checkout\$x"
rm -f "$work/installs"
"$work/checkout\$x/scripts/run.sh" >/dev/null 2>"$work/start.err" </dev/null
rc=$?
[ "$rc" = 2 ] && grep -qF "holds '\$', which the front's configuration cannot carry" "$work/start.err" ||
  fail "spaced: run.sh in a checkout whose path holds '\$' ended $rc, not 2: $(cat "$work/start.err")"
[ -e "$work/installs" ] && fail "spaced: run.sh in a checkout whose path holds '\$' installed or built"
# A relative folder named as an option serves, and its stop stops it whole: mkdir, and the stop's rm, took it for one.
state="$work/-dashed"
if (cd "$work" && start_in -dashed); then
  (cd "$work" && "$scripts/stop-stack.sh" -dashed) >"$work/stop.out" 2>&1 ||
    fail "spaced: the stop of -dashed ended $?: $(cat "$work/stop.out")"
  none_alive_in "$state" || fail "spaced: a program runs on after the stop of -dashed"
  ls "$state"/*.pid* >/dev/null 2>&1 && fail "spaced: the stop of -dashed left pid files: $(ls "$state"/*.pid*)"
else
  fail "spaced: the stack in -dashed did not start: $(cat "$work/start.err")"
fi
kill_left_in "$state"
state="$work/state folder"
serves_and_stops "spaced, a folder whose path holds a space" "$state"

[ "$failures" = 0 ] || exit 1
echo "PASS"
