#!/usr/bin/env bash
# HAProxy and quillon as a pair, each started as its service unit would start it and neither reloaded by hand.
#   pair_test.sh <quillon> <scripts folder> <work folder> <case>
# Cases:
#   quillon-restart  quillon behind a running front is killed (SIGKILL); a local process that takes its port
#                    meanwhile completes no handshake with the front (it trusts quillon's certificate alone); quillon
#                    started again with its first command line and environment (scripts/start-quillon.sh, as
#                    Restart= would) is served through the front, with 200, within 5 s of listening, and stays so
#   front-first      the front started before quillon, on the placeholder certificate, serves once quillon is up
#   second-start     quillon started again beside the running one, with its command line and environment, exits 1
#                    naming the application folder and the running one's pid, and so does a start on another port
#                    once quillon.lock was deleted (it makes no new one); the front is not reloaded and serves, the
#                    certificate file and a logged-in session (its folder, its answers) are as they were. Then a
#                    second instance on another port with another ApplicationFolder on the same data root: its starts,
#                    its kill and its stop leave the first one's live session folders alone, and its own leftovers
#                    after a kill go at its next start
#   help             "--help" beside the running stack: refused (exit 1), the same left as it was
#   leftovers        quillon killed (SIGKILL) with sessions logged in: the next start serves at once and removes the
#                    storage the killed one left, on its own storage; the published packages stay
#   nested           quillon running with SessionFolder=<app>/sub/S: starts beside it whose application folder lies in
#                    its application folder (<app>/sub, sharing its storage) or in its storage, or holds its application
#                    folder, or whose package folder lies in its storage, each exit 1 naming the folder it locks and its
#                    pid (run in a pid namespace of their own, saying its holder is not visible from there, one that
#                    holds its application folder too), and leave its live session alone
#   side-by-side     two more quillons with application folders of their own under one parent folder, sharing the
#                    running one's package folder (the default one), started at the same moment as at boot, one of them
#                    traced with each of its flocks and fcntls returning 300 ms late (strace), so that whatever it asks
#                    or takes of a folder lasts that long: round after round, both listen, neither refused
#   shared-packages  a second instance with an application folder of its own and the default package folder, started
#                    while the stack's quillon, started again, is between its application folder's hold and its
#                    package folder's (strace holds it 3 s before its second flock); then the other way round, the
#                    second one held 3 s after its first flock while the stack's one starts, held so: both listen, the
#                    front serves through the stack's one, and the packages stay. The same with the second one in a
#                    pid namespace of its own, beside the stack's one, and racing it on a fresh package folder with
#                    both held: the stack's one holds the package folder at its path. Then one whose package folder
#                    lies in the stack's application folder but is not its package folder, started while the stack's
#                    one is held so: it waits for that start to end and is refused, making nothing; the stack's runs
#   folder-moved     the application folder renamed under the running quillon: its next login is refused and
#                    re-creates nothing, and its journal says the folder moved and quillon must be restarted; a second
#                    start at the path (on another port) serves, and the first one's stop removes only its own
#                    storage, in the renamed folder, keeping the second one's live sessions
set -uo pipefail
quillon=$1
scripts=$2
work=$3
case_name=$4
# shellcheck source=../support/e2e.sh
source "$(dirname "$0")/../support/e2e.sh"
own_stack

# await <command...>: true once the command succeeds, tried for 10 s.
await() {
  for _ in $(seq 1 100); do "$@" && return 0; sleep 0.1; done
  return 1
}
port_closed() { ! port_open "$1"; }

# status: the status of one request for the product version through the front, given up after 2 s (one that the
# front's outgoing worker took just before its reload is tried against the old certificate for 3 s).
status() { curl -s -o /dev/null --max-time 2 -w '%{http_code}' "$url?action=getProductVersion"; }
served() { [ "$(status)" = 200 ]; }

# judge_served <circumstances> [seconds]: requests through the front, from now on, are answered 200 within 5 s (or
# the seconds given) and go on so.
judge_served() {
  local started code="" others=0 took within=${2:-5}
  started=$(date +%s%N)
  while [ $(($(date +%s%N) - started)) -lt $((within * 1000000000)) ]; do
    code=$(status)
    [ "$code" = 200 ] && break
    others=$((others + 1))
    sleep 0.1
  done
  took=$((($(date +%s%N) - started) / 1000000))
  echo "$1: the first 200 after $took ms, $others requests answered otherwise before it"
  [ "$code" = 200 ] || { fail "no request was answered 200 within $within s $1 (the last: $code)"; return; }
  for _ in 1 2 3 4 5; do
    code=$(status)
    [ "$code" = 200 ] || fail "a request was answered $code after the first 200 $1"
  done
}

app="$state/data/CorvaneLab/Quillon"
storage="$app/SidStorage"

# with_arguments <arguments...>: sets `command` to the command line start-stack.sh recorded with the arguments given
# added, each in place of a recorded one of the same name, and `environment` to the environment recorded.
with_arguments() {
  local given i
  mapfile -d '' command <"$state/quillon.command"
  mapfile -d '' environment <"$state/quillon.environment"
  for given in "$@"; do
    for i in "${!command[@]}"; do
      [ "${command[i]%%=*}" != "${given%%=*}" ] || unset 'command[i]'
    done
  done
  command+=("$@")
}
# second_start <more arguments...>: quillon started beside the running one with the command line and environment
# start-stack.sh recorded, and the arguments given; its output in $work/second.out, its exit code in second_rc.
second_start() {
  with_arguments "$@"
  timeout 30 env -i "${environment[@]}" "${command[@]}" >"$work/second.out" 2>&1
  second_rc=$?
}
# second_start_with <settings file> <more arguments...>: second_start with QUILLON_SETTINGS naming that file, run under
# the commands in the array `wrapper` (none when it is empty).
second_start_with() {
  local settings=$1 i
  shift
  with_arguments "$@"
  for i in "${!environment[@]}"; do
    [[ "${environment[i]}" != QUILLON_SETTINGS=* ]] || environment[i]="QUILLON_SETTINGS=$settings"
  done
  timeout 30 "${wrapper[@]}" env -i "${environment[@]}" "${command[@]}" >"$work/second.out" 2>&1
  second_rc=$?
}
wrapper=()
# judge_refused <what>: the second start exited 1 naming the application folder and the running one's pid.
judge_refused() {
  grep -qF "application folder $app is in use by process $(cat "$state/quillon.pid") " "$work/second.out" ||
    fail "$1 did not name the folder and the running one's pid: $(cat "$work/second.out")"
  [ "$second_rc" = 1 ] || fail "$1 ended with $second_rc, not 1"
}
# start_other [<ApplicationFolder>]: another quillon in the background, as the recorded one but on $other_port with
# ApplicationFolder $other (on the same data root) or the one given, and no front; its pid in other_pid. False when
# it did not listen within 30 s.
start_other() {
  local i
  with_arguments "--ApplicationFolder=${1:-$other}" "--Listen=localhost:$other_port"
  for i in "${!command[@]}"; do
    [[ "${command[i]}" != --FrontAdminSocket=* ]] || unset 'command[i]'
  done
  env -i "${environment[@]}" "${command[@]}" >>"$work/other.out" 2>&1 &
  other_pid=$!
  for _ in $(seq 1 300); do
    listens_on "$other_pid" "$other_port" && return 0
    kill -0 "$other_pid" 2>/dev/null || return 1
    sleep 0.1
  done
  return 1
}
# start_beside <settings file> <ApplicationFolder> <port> [<wrapper...>]: as start_other, with QUILLON_SETTINGS naming
# that file, under the wrapper when one is given, and not waited for; its output in <ApplicationFolder>.out, the pid of
# what was started (the wrapper, when there is one) in beside_pid.
start_beside() {
  local settings=$1 folder=$2 port=$3 i
  shift 3
  with_arguments "--ApplicationFolder=$folder" "--Listen=localhost:$port"
  for i in "${!command[@]}"; do
    [[ "${command[i]}" != --FrontAdminSocket=* ]] || unset 'command[i]'
  done
  for i in "${!environment[@]}"; do
    [[ "${environment[i]}" != QUILLON_SETTINGS=* ]] || environment[i]="QUILLON_SETTINGS=$settings"
  done
  "$@" env -i "${environment[@]}" "${command[@]}" >"$folder.out" 2>&1 &
  beside_pid=$!
}
# new_workers: how many workers the front has started (each reload starts one).
new_workers() { grep -c 'New worker' "$state/haproxy.out"; }
# judge_left_alone <what>: after <what>, the front was not reloaded and serves, its certificate file is the one it
# was, and the session in $work/live.jar keeps its folder and answers.
judge_left_alone() {
  [ "$(new_workers)" = "$workers" ] || fail "the front was reloaded after $1: $(new_workers) workers, not $workers"
  [ "$(status)" = 200 ] || fail "the front did not serve after $1"
  cmp -s "$app/fastcgi-cert.pem" "$work/cert.before" || fail "the certificate file changed after $1"
  [ -d "$storage/$sid" ] || fail "the session's folder was removed after $1"
  body=$(request "$work/live.jar" "action=getUserName")
  [ "$body" = '{"action":"getUserName", "username":"admin"}' ] || fail "the session answered $body after $1"
}
# stale_storage: how many storage folders wait for removal.
stale_storage() { find "$app" -maxdepth 1 -name 'SidStorage.stale-*' | wc -l; }
no_stale_storage() { [ "$(stale_storage)" = 0 ]; }

case "$case_name" in
second-start | help)
  start_stack 4
  sid=$(admin_session "$work/live.jar")
  [ -n "$sid" ] || { fail "the sample administrator was not logged in"; exit 1; }
  await served || fail "the stack did not serve at its start"
  workers=$(new_workers)
  cp "$app/fastcgi-cert.pem" "$work/cert.before"
  if [ "$case_name" = help ]; then
    second_start --help
    grep -q "unrecognised option '--help'" "$work/second.out" || fail "--help was not refused: $(cat "$work/second.out")"
    [ "$second_rc" = 1 ] || fail "the second start ended with $second_rc, not 1"
    judge_left_alone "a second start ($case_name)"
  else
    second_start
    judge_refused "the second start"
    judge_left_alone "a second start"
    # The lock is on the folder, not on its pid file: a clean-up by hand or a restore from backup frees nothing.
    rm "$app/quillon.lock"
    pick_port other_port
    second_start "--Listen=localhost:$other_port"
    judge_refused "a start on another port after quillon.lock was deleted"
    [ ! -e "$app/quillon.lock" ] || fail "the refused start made a new quillon.lock"
    judge_left_alone "a start on another port after quillon.lock was deleted"

    # Another instance, with a folder of its own, keeps to it.
    other="$state/data/other"
    start_other || { fail "the other instance did not start: $(tail -5 "$work/other.out")"; exit 1; }
    [ -d "$app/SidStorage/$sid" ] || fail "the other instance's start removed the first one's live session folder"
    timeout 30 python3 "$(dirname "$0")/fcgi_direct.py" get-values "$other_port" FCGI_MAX_CONNS 1 \
      "action=userLogin&username=admin&password=$ORVOAUT_SAMPLE_PASSWORD" >/dev/null
    other_sid=$(find "$other/SidStorage" -mindepth 1 -maxdepth 1 -printf '%f\n')
    [ -n "$other_sid" ] || fail "a login at the other instance made no session folder in its own storage"
    kill -KILL "$other_pid"
    wait "$other_pid" 2>/dev/null
    start_other || { fail "the other instance did not start again: $(tail -5 "$work/other.out")"; exit 1; }
    for _ in $(seq 1 300); do
      [ -z "$(find "$other" -maxdepth 1 -name 'SidStorage.stale-*')" ] && break
      sleep 0.1
    done
    [ -z "$(find "$other" -maxdepth 1 -name 'SidStorage.stale-*')" ] ||
      fail "the other instance's leftovers were not removed within 30 s of its next start"
    [ -z "$other_sid" ] || [ ! -e "$other/SidStorage/$other_sid" ] ||
      fail "the killed other instance's session folder stayed in its storage"
    timeout 30 python3 "$(dirname "$0")/fcgi_direct.py" stop "$other_pid" 20 >/dev/null
    wait "$other_pid" 2>/dev/null
    judge_left_alone "the other instance's starts, kill and stop"
  fi
  ;;
nested)
  # The first quillon's storage lies in a folder of its application folder, where a second one may be pointed.
  storage="$app/sub/S"
  echo "SessionFolder=$storage" >"$work/first.conf"
  QUILLON_SETTINGS="$work/first.conf" start_stack 4
  sid=$(admin_session "$work/live.jar")
  [ -n "$sid" ] || { fail "the sample administrator was not logged in"; exit 1; }
  await served || fail "the stack did not serve at its start"
  workers=$(new_workers)
  cp "$app/fastcgi-cert.pem" "$work/cert.before"
  first_pid=$(cat "$state/quillon.pid")
  locked=$(realpath "$app")
  echo "PublishedPackageFolder=$storage/pkg" >"$work/package.conf"
  pick_port other_port
  seen="which process $first_pid (quillon) holds locked"
  # In a pid namespace of its own, as in a container, the first one's lock is not in /proc/locks.
  unseen="which a process not visible from here (another pid namespace) holds locked"
  own_pid_namespace="unshare --pid --fork --mount-proc"
  # settings|ApplicationFolder|what the refusal says|what the start runs under
  while IFS='|' read -r settings other_app said under; do
    read -r -a wrapper <<<"$under"
    second_start_with "$settings" "--ApplicationFolder=$other_app" "--Listen=localhost:$other_port"
    grep -qF "$said" "$work/second.out" ||
      fail "a start with ApplicationFolder=$other_app${under:+ under $under} did not say \"$said\": \
$(cat "$work/second.out")"
    [ "$second_rc" = 1 ] || fail "a start with ApplicationFolder=$other_app ended with $second_rc, not 1"
    [ ! -e "$other_app/quillon.lock" ] || fail "a start with ApplicationFolder=$other_app took a lock"
    judge_left_alone "a start with ApplicationFolder=$other_app${under:+ under $under}"
  done <<NESTED
$work/first.conf|$app/sub|ApplicationFolder $app/sub lies in $locked, $seen|
$work/none.conf|$storage/inner|ApplicationFolder $storage/inner lies in $locked, $seen|
$work/none.conf|$(dirname "$app")|ApplicationFolder $(dirname "$app") holds $locked, $seen|
$work/package.conf|$state/data/other|PublishedPackageFolder $storage/pkg lies in $locked, $seen|
$work/first.conf|$app/sub|ApplicationFolder $app/sub lies in $locked, $unseen|$own_pid_namespace
$work/package.conf|$state/data/other|PublishedPackageFolder $storage/pkg lies in $locked, $unseen|$own_pid_namespace
$work/none.conf|$(dirname "$app")|ApplicationFolder $(dirname "$app") holds $locked, $unseen|$own_pid_namespace
NESTED
  wrapper=()
  ;;
leftovers)
  start_stack 4
  for i in 1 2 3; do
    [ -n "$(admin_session "$work/user$i.jar")" ] || fail "login $i failed"
  done
  # Much to remove, as after kills under load: the start must not wait for it.
  mkdir "$app/SidStorage/"{10000..30000}
  echo package >"$app/PublishedPackage/kept.exe"
  mkdir -p "$app/SidStorage.stale-1-0/ABCDEF"  # an earlier start's removal that did not end
  kill -KILL "$(cat "$state/quillon.pid")"
  await port_closed "$fcgi_port" || { fail "quillon's port stayed open after SIGKILL"; exit 1; }
  "$scripts/start-quillon.sh" "$state" || { fail "quillon did not start again"; exit 1; }
  judge_served "after a start with leftovers"
  sid=$(admin_session "$work/fresh.jar")
  [ -d "$app/SidStorage/$sid" ] || fail "the new start's session has no folder in its storage"
  # A folder's removal takes up to half a millisecond on a busy disk: 60 s leaves a loaded run room.
  for _ in $(seq 1 600); do no_stale_storage && break; sleep 0.1; done
  no_stale_storage || fail "the leftovers were not removed within 60 s: $(stale_storage) stale folders"
  in_storage=$(find "$app/SidStorage" -mindepth 1 -maxdepth 1 -printf '%f\n')
  [ "$in_storage" = "$sid" ] || fail "the storage holds more than the new start's session: $(head -5 <<<"$in_storage")"
  [ -f "$app/PublishedPackage/kept.exe" ] || fail "a published package was removed"
  ;;
side-by-side)
  start_stack 4
  await served || fail "the stack did not serve at its start"
  # As several instances at boot: application folders under one parent, one package folder beside them, which no
  # quillon holds until one of them does.
  parent="$state/data/side"
  mkdir -p "$parent"
  echo "PublishedPackageFolder=$parent/packages" >"$work/side.conf"
  pick_port slow_port
  pick_port quick_port
  # Every flock of the traced one returns 300 ms late, as from a process descheduled right after it, and so does its
  # first fcntl and every eighth after it (the questions are most of them), which keeps its start within seconds.
  traced=(strace -f -qq -o "$parent/slow.trace" -e "trace=flock,fcntl" -e inject=flock:delay_exit=300000
    -e inject=fcntl:delay_exit=300000:when=1+8)
  strace -qq -o /dev/null true 2>"$work/strace.out" || { fail "strace can't trace here: $(cat "$work/strace.out")"; exit 1; }
  # The same rounds failed all ten of ten before questions took nothing: a few leave no doubt.
  rounds=4
  for round in $(seq 1 "$rounds"); do
    rm -f "$parent/slow.trace"
    start_beside "$work/side.conf" "$parent/slow" "$slow_port" "${traced[@]}"
    slow_pid=$beside_pid
    # The other starts once the trace shows the traced one's first question, while the rest of them are to come.
    for _ in $(seq 1 200); do
      grep -qE 'flock\(|F_OFD_GETLK' "$parent/slow.trace" 2>/dev/null && break
      kill -0 "$slow_pid" 2>/dev/null || break
      sleep 0.05
    done
    start_beside "$work/side.conf" "$parent/quick" "$quick_port"
    quick_pid=$beside_pid
    for started in slow quick; do
      pid_var=${started}_pid
      port_var=${started}_port
      for _ in $(seq 1 600); do
        listens_on "${!pid_var}" "${!port_var}" || ! kill -0 "${!pid_var}" 2>/dev/null && break
        sleep 0.1
      done
      listens_on "${!pid_var}" "${!port_var}" && continue
      how="did not listen within 60 s"
      kill -0 "${!pid_var}" 2>/dev/null || how="ended"
      fail "round $round: the $started start $how: $(tail -3 "$parent/$started.out")"
    done
    # The traced one's pid file names it, not its tracer.
    [ -s "$parent/slow/quillon.lock" ] && kill -TERM "$(cat "$parent/slow/quillon.lock")" 2>/dev/null
    kill -TERM "$quick_pid" 2>/dev/null
    timeout 60 tail --pid="$slow_pid" -f /dev/null || kill -KILL "$slow_pid" 2>/dev/null
    wait "$slow_pid" "$quick_pid" 2>/dev/null
    [ "$failures" = 0 ] || break
  done
  echo "$round of $rounds rounds of two starts side by side"
  ;;
shared-packages)
  start_stack 4
  await served || fail "the stack did not serve at its start"
  echo package >"$app/PublishedPackage/kept.exe"
  strace -qq -o /dev/null true 2>"$work/strace.out" || { fail "strace can't trace here: $(cat "$work/strace.out")"; exit 1; }
  # A start held 3 s between its two holds (the application folder's and the package folder's), or right after its
  # first, before it marks it. strace is the parent of what it starts, and leaves it running when it is stopped.
  held_before_second_flock=(strace -f -qq -o /dev/null -e trace=flock -e inject=flock:delay_enter=3000000:when=2)
  held_after_first_flock=(strace -f -qq -o /dev/null -e trace=flock -e inject=flock:delay_exit=3000000:when=1)
  # What this case judges is that both start and serve, not how soon the front finds a restarted quillon again: on
  # a loaded machine (two cores, eight busy loops) its first 200 came past 5 s.
  front_back_within=15
  parent="$state/data/beside"
  second="$parent/second"
  mkdir -p "$second"
  : >"$work/none.conf"
  pick_port second_port
  # flocked <folder>: true once /proc/locks shows a flock on the folder.
  flocked() {
    local inode
    inode=$(stat -c %i "$1" 2>/dev/null) || return 1
    awk -v inode="$inode" '$2 == "FLOCK" { split($6, at, ":"); if (at[3] == inode) found = 1 } END { exit !found }' \
      /proc/locks
  }
  # restart_stacks_quillon <wrapper...>: the stack's quillon stopped, then started again as start-quillon.sh starts
  # it, under the wrapper, whose pid goes to stack_pid.
  restart_stacks_quillon() {
    local pid
    pid=$(recorded_pid "$state/quillon.pid") && kill -TERM "$pid" && await ended "$pid"
    forget_pid "$state/quillon.pid"
    with_arguments
    "$@" env -i "${environment[@]}" "${command[@]}" >>"$state/quillon.out" 2>&1 &
    stack_pid=$!
  }
  # start_second <settings file> <wrapper...>: the second instance, its pid (or its wrapper's) in second_pid.
  start_second() {
    start_beside "$1" "$second" "$second_port" "${@:2}"
    second_pid=$beside_pid
  }
  # judge_listen <what> <name> <pid> <port>...: each named start (its pid, or its wrapper's) listens within 60 s.
  judge_listen() {
    local what=$1
    shift
    while [ $# -gt 0 ]; do
      for _ in $(seq 1 600); do
        listens_on "$2" "$3" || ! kill -0 "$2" 2>/dev/null && break
        sleep 0.1
      done
      listens_on "$2" "$3" || fail "$what: the $1 start did not listen: $(tail -n 3 "$state/quillon.out" "$second.out")"
      shift 3
    done
  }
  # stop_both: both quillons stopped, by the pids their lock files hold (strace's own stop would leave them).
  stop_both() {
    kill -TERM $(cat "$app/quillon.lock" "$second/quillon.lock" 2>/dev/null) 2>/dev/null
    wait "$second_pid" "$stack_pid" 2>/dev/null
  }
  # As the README's second instance: the default package folder, in either start order.
  for order in stack-first second-first; do
    if [ "$order" = stack-first ]; then
      restart_stacks_quillon "${held_before_second_flock[@]}"
      await flocked "$app" || fail "$order: the stack's quillon took no hold"
      start_second "$work/none.conf"
    else
      start_second "$work/none.conf" "${held_after_first_flock[@]}"
      await flocked "$second" || fail "$order: the second one took no hold"
      restart_stacks_quillon "${held_before_second_flock[@]}"
    fi
    judge_listen "$order" stack "$stack_pid" "$fcgi_port" second "$second_pid" "$second_port"
    judge_served "$order, beside the second instance" "$front_back_within"
    [ -f "$app/PublishedPackage/kept.exe" ] || fail "$order: the published package went"
    stop_both
  done

  # A second instance in a pid namespace of its own, as in a container sharing the data volume: beside the stack's
  # quillon; then, on a fresh package folder, the stack's quillon held 2.5 s after its first flock and the second one
  # started 0.5 s later and held 4 s after its second. Both listen, and the package folder the stack's quillon holds
  # is the one at its path, with nothing removed under it.
  in_namespace=(unshare --pid --fork --kill-child --mount-proc)
  # holds_packages <pid>: true when the process holds the package folder at its path open (not one removed since).
  holds_packages() {
    local fd
    for fd in /proc/"$1"/fd/*; do
      [ "$(readlink "$fd" 2>/dev/null)" = "$(realpath "$app/PublishedPackage")" ] && return 0
    done
    return 1
  }
  for order in beside held; do
    if [ "$order" = beside ]; then
      restart_stacks_quillon
      start_second "$work/none.conf" "${in_namespace[@]}"
    else
      mv "$app/PublishedPackage" "$work/packages"
      restart_stacks_quillon strace -f -qq -o /dev/null -e trace=flock -e inject=flock:delay_exit=2500000:when=1
      sleep 0.5
      start_second "$work/none.conf" "${in_namespace[@]}" \
        strace -f -qq -o /dev/null -e trace=flock -e inject=flock:delay_exit=4000000:when=2
    fi
    judge_listen "$order, the second in a pid namespace" stack "$stack_pid" "$fcgi_port"
    for _ in $(seq 1 600); do
      port_open "$second_port" || ! kill -0 "$second_pid" 2>/dev/null && break
      sleep 0.1
    done
    port_open "$second_port" ||
      fail "$order, the second in a pid namespace: it did not listen: $(tail -n 3 "$second.out")"
    judge_served "$order, beside a second instance in a pid namespace" "$front_back_within"
    holds_packages "$(cat "$app/quillon.lock")" ||
      fail "$order, the second in a pid namespace: the stack's quillon does not hold the package folder at its path"
    # The pid in the second one's lock file is of its own namespace, and unshare ignores SIGTERM: the first process
    # of the namespace (strace, which may not pass a SIGTERM on) is killed, and the rest of the namespace with it.
    kill -TERM "$(cat "$app/quillon.lock")" 2>/dev/null
    kill -KILL $(cat "/proc/$second_pid/task/$second_pid/children") 2>/dev/null
    wait "$second_pid" "$stack_pid" 2>/dev/null
    if [ "$order" = held ]; then
      rmdir "$app/PublishedPackage" || fail "held, the second in a pid namespace: the new package folder is not empty"
      mv "$work/packages" "$app/PublishedPackage"
    fi
  done

  # A package folder in the stack's application folder that is not its package folder, its start held so: the other
  # one waits for that start to end, and is refused then, leaving no package folder; the stack's quillon runs.
  echo "PublishedPackageFolder=$app/other" >"$work/other.conf"
  mv "$app/PublishedPackage" "$work/packages"
  restart_stacks_quillon "${held_before_second_flock[@]}"
  await flocked "$app" || fail "another package folder: the stack's quillon took no hold"
  start_second "$work/other.conf"
  timeout 60 tail --pid="$second_pid" -f /dev/null
  if kill -0 "$second_pid" 2>/dev/null; then
    fail "another package folder: the second one was not refused within 60 s"
  else
    wait "$second_pid"
    [ $? = 1 ] || fail "another package folder: the second one ended, but not with exit 1"
    grep -qF "PublishedPackageFolder $app/other lies in $app, which process" "$second.out" ||
      fail "another package folder: the second one's refusal: $(tail -n 2 "$second.out")"
    [ ! -e "$app/other" ] || fail "another package folder: the second one made its package folder"
  fi
  judge_listen "another package folder" stack "$stack_pid" "$fcgi_port"
  stop_both
  rm -rf "$app/other" "$app/PublishedPackage"
  mv "$work/packages" "$app/PublishedPackage"
  "$scripts/start-quillon.sh" "$state" || fail "the stack's quillon did not start again"
  ;;
folder-moved)
  start_stack 4
  first_pid=$(cat "$state/quillon.pid")
  [ -n "$(admin_session "$work/first.jar")" ] || fail "the first login failed"
  mv "$app" "$app.moved"
  [ -z "$(admin_session "$work/refused.jar")" ] || fail "a login after the folder moved was given a session"
  [ ! -e "$app" ] || fail "a login after the folder moved re-created the application folder"
  grep -qF "the folder this process locked is no longer at $app: No such file or directory; quillon makes no new \
session until it is restarted" "$state/quillon.out" || fail "the journal did not say the folder moved"

  pick_port other_port
  start_other "$app" || { fail "a start at the path did not serve: $(tail -5 "$work/other.out")"; exit 1; }
  timeout 30 python3 "$(dirname "$0")/fcgi_direct.py" get-values "$other_port" FCGI_MAX_CONNS 1 \
    "action=userLogin&username=admin&password=$ORVOAUT_SAMPLE_PASSWORD" >/dev/null
  second_sid=$(find "$app/SidStorage" -mindepth 1 -maxdepth 1 -printf '%f\n')
  [ -n "$second_sid" ] || fail "a login at the second start made no session folder in its storage"

  kill -TERM "$first_pid"
  timeout 30 tail --pid="$first_pid" -f /dev/null || fail "the first quillon did not stop within 30 s"
  [ -z "$second_sid" ] || [ -d "$app/SidStorage/$second_sid" ] ||
    fail "the first one's stop removed the second one's live session folder"
  [ ! -e "$app.moved/SidStorage" ] || fail "the first one's stop left its own storage in the renamed folder"
  timeout 30 python3 "$(dirname "$0")/fcgi_direct.py" stop "$other_pid" 20 >/dev/null
  wait "$other_pid" 2>/dev/null
  ;;
quillon-restart)
  start_stack 4
  [ "$(status)" = 200 ] || fail "the stack did not serve at its start"
  kill -KILL "$(cat "$state/quillon.pid")"
  await port_closed "$fcgi_port" || { fail "quillon's port stayed open after SIGKILL"; exit 1; }

  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -noenc -keyout "$work/impostor.key" \
    -subj /CN=localhost -addext subjectAltName=DNS:localhost -out "$work/impostor.pem" 2>/dev/null
  openssl s_server -accept "$fcgi_port" -cert "$work/impostor.pem" -key "$work/impostor.key" -quiet -rev \
    </dev/null >"$work/impostor.out" 2>&1 &
  impostor=$!
  await port_open "$fcgi_port" || { fail "the other process did not take quillon's port"; exit 1; }
  code=$(curl -s -o /dev/null --max-time 10 -w '%{http_code}' "$url?action=getProductVersion")
  [ "$code" = 503 ] || fail "with another process on quillon's port the front answered $code, not 503"
  grep -q "CONNECTION ESTABLISHED" "$work/impostor.out" && fail "the front completed a handshake with another process"
  kill "$impostor"
  wait "$impostor" 2>/dev/null
  await port_closed "$fcgi_port" || { fail "the other process kept quillon's port"; exit 1; }

  "$scripts/start-quillon.sh" "$state" || { fail "quillon did not start again"; exit 1; }
  judge_served "after quillon's restart"
  ;;
front-first)
  stack_options=(--front-first)
  start_stack 4
  # start-stack.sh returned once the front served through quillon; the front was not started again.
  judge_served "with the front started first"
  [ "$(grep -c 'New worker' "$state/haproxy.out")" = 2 ] ||
    fail "the front was not reloaded exactly once: $(grep -c 'New worker' "$state/haproxy.out") workers"
  ;;
*)
  echo "pair_test.sh: unknown case '$case_name'" >&2
  exit 2
  ;;
esac

if [ "$failures" -ne 0 ]; then
  echo "quillon output:" >&2
  tail -20 "$state/quillon.out" >&2
  echo "HAProxy output:" >&2
  tail -20 "$state/haproxy.out" >&2
  exit 1
fi
echo "PASS"
