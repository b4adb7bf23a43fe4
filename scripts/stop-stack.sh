#!/usr/bin/env bash
# Stops what start-stack.sh started in the given state folder: SIGTERM to HAProxy and quillon (its stop control),
# waiting for quillon's orderly end for 15 s (or the seconds given) and for the front's for 10 s, and SIGKILL to
# each that still runs at its own deadline (HAProxy's master with its workers). Returns once both have ended, or 10 s
# after a SIGKILL, so that a start in the same folder meets neither quillon's lock nor the ports. A program that
# still runs then keeps its pid file.
# Exits 0 when both ended at SIGTERM, or when it found nothing to stop or only a start under way (saying which), 1
# when one had to be killed or still runs, or a pid file was kept for another pid namespace, or start.lock, a pid file
# or its record is no plain file or /proc another pid namespace's (nothing signalled), 2 for seconds that are no
# number or a state folder that is not the caller's alone (untrusted_state in lib/processes.sh). Run it as the user,
# and from the pid namespace, that started the stack: from another namespace its pids name nothing, and it keeps those
# pid files while the stack runs there (stack_holds), saying so, and removes them, saying so, once it does not (that
# namespace, or the stack in it, has ended).
# A pid file whose pid now names a process other than the one started (recorded_pid in lib/processes.sh) is removed,
# unless a start under way may be writing it, and that process left alone. A start under way in the folder fails at
# its end (start-stack.sh).
#   stop-stack.sh <state folder> [seconds]
set -uo pipefail
state=${1:?usage: stop-stack.sh <state folder> [seconds]}
# A relative folder named as an option (-x) would be taken for one by the commands it is given to.
[[ "$state" == /* ]] || state="$PWD/$state"
seconds=${2:-15}
if [[ ! "$seconds" =~ ^[0-9]{1,6}$ ]]; then
  echo "stop-stack.sh: the seconds to wait for quillon must be a whole number, not '$seconds'; nothing signalled" >&2
  exit 2
fi
seconds=$((10#$seconds))

# shellcheck source=lib/processes.sh
source "$(dirname "$0")/lib/processes.sh"
foreign_proc && exit 1
state=$(physical_folder "$state")
untrusted_state "$state" && exit 2
odd_lock "$state" && exit 1
odd_pid_files "$state" read haproxy quillon && exit 1

# children_of <pid>: the process's children, a line each.
children_of() {
  local task children
  for task in "/proc/$1/task/"*/children; do
    children=()
    read -ra children 2>/dev/null <"$task"
    [ ${#children[@]} = 0 ] || printf '%s\n' "${children[@]}"
  done
}
# descendants <pid>: the process's children, theirs, and so on.
descendants() {
  local child
  for child in $(children_of "$1"); do
    echo "$child"
    descendants "$child"
  done
}
# A start under way here fails at its end, finding a line added below its own in start.lock, which still names it
# meanwhile. One that is stopped (SIGSTOP, or Ctrl-Z with what it runs) is continued, with what it runs, so that it
# gets there; not its process group, which may hold stopped processes of others (a script's, say).
# A start that holds start.lock and is not seen from here (its pid not yet there, or it runs in another pid namespace)
# finds the line too (start-stack.sh keeps what comes below what was there before it). Where no start holds it, the
# stop holds it while it judges the pid files, which only then may it remove where they name nothing (recorded_pid):
# a start under way may be writing them. start.lock is made for that where pid files lie without it.
told=''
locked=''
if starter=$(start_under_way "$state"); then
  echo stopped >>"$state/start.lock"
  told="pid $starter"
  mapfile -t runs < <(descendants "$starter")
  kill -CONT "$starter" ${runs[@]+"${runs[@]}"} 2>/dev/null
  # The clean-up stop of a start that failed, which holds start.lock for it.
  [ "$starter" = "$PPID" ] && locked=locked
elif { [ -e "$state/start.lock" ] || [ -e "$state/quillon.pid" ] || [ -e "$state/haproxy.pid" ]; } &&
  { exec {held}>>"$state/start.lock"; } 2>/dev/null; then
  if flock -n "$held"; then
    locked=locked
  else
    echo stopped >>"$state/start.lock"
    told="not seen from here: its pid not yet in start.lock, or it runs in another pid namespace; unless another"
    told+=" stop-stack.sh holds start.lock"
  fi
fi
# The front first, so that it takes no request for a quillon on its way out.
names=(HAProxy quillon)
files=("$state/haproxy.pid" "$state/quillon.pid")
# The pid files and their records as they are judged: only while they still say so are they removed at the end, not
# those a start wrote once the programs had ended, which may have been given the same pids (a fresh pid namespace's).
# A pid file by its first 64 characters, as it is read (pid_in).
said_by() { { head -c 64 -- "$1"; cat -- "$1.start"; } 2>/dev/null; }
judged=()
for file in "${files[@]}"; do judged+=("$(said_by "$file")"); done
stack_runs "$state" $locked
[ -n "${held:-}" ] && exec {held}>&-

# gone_by <deadline, µs of EPOCHREALTIME> <pid> <start>: true once the process that started at <start> has ended,
# looked at every 20 ms until the deadline. Its end, not its reaping: once start-stack.sh has exited its programs'
# parent is the machine's init, and an init other than systemd (a container's) may reap a zombie seconds later (1.2
# to 2 s measured, for a quillon that had ended in 20 ms). A pid given to another process meanwhile names its end.
gone_by() {
  until ended "$2" || [ "$(started_at "$2")" != "$3" ]; do
    [ "${EPOCHREALTIME/./}" -lt "$1" ] || return 1
    sleep 0.02
  done
}

# Each is waited for until its own deadline, the nearer one first.
grace=(10 "$seconds")
pids=("${stack_pids[1]}" "${stack_pids[0]}")
starts=('' '')
stopped=('' '')
# A pid file kept for another pid namespace: what it names may run on.
rc=$stack_elsewhere
for i in 0 1; do
  [ -n "${pids[i]}" ] || continue
  starts[i]=$(started_at "${pids[i]}")
  kill -TERM "${pids[i]}" 2>/dev/null
done
signalled=${EPOCHREALTIME/./}
if [ -z "${pids[0]}${pids[1]}" ]; then
  if [ -n "$told" ]; then
    echo "stop-stack.sh: the start under way in $state ($told) fails, stopping what it started" >&2
  elif [ ! -d "$state" ]; then
    echo "stop-stack.sh: found no quillon or HAProxy to stop in $state (no such folder)" >&2
  elif [ "$rc" = 0 ]; then
    echo "stop-stack.sh: found no quillon or HAProxy to stop in $state (no pid file there, or none naming a" \
      "process seen from this pid namespace)" >&2
  fi
  exit $rc
fi
workers=()
order=(0 1)
[ "$seconds" -lt "${grace[0]}" ] && order=(1 0)
for i in "${order[@]}"; do
  [ -n "${pids[i]}" ] || continue
  gone_by $((signalled + grace[i] * 1000000)) "${pids[i]}" "${starts[i]}" && continue
  echo "stop-stack.sh: ${names[i]} did not stop within ${grace[i]} s: killed" >&2
  rc=1
  if [ "$(started_at "${pids[i]}")" = "${starts[i]}" ]; then
    # HAProxy's workers end with their master, unless they cannot run (frozen): a worker left so would hold the
    # front's port with no pid file naming it. They are killed with it.
    children=()
    [ "$i" = 0 ] && mapfile -t children < <(children_of "${pids[i]}")
    for child in ${children[@]+"${children[@]}"}; do
      child_start=$(started_at "$child") || continue
      kill -KILL "$child" 2>/dev/null && workers+=("$child $child_start")
    done
    kill -KILL "${pids[i]}" 2>/dev/null
  fi
done
deadline=$((${EPOCHREALTIME/./} + 10000000))
for i in 0 1; do
  [ -n "${pids[i]}" ] || continue
  if ! gone_by "$deadline" "${pids[i]}" "${starts[i]}"; then
    echo "stop-stack.sh: ${names[i]} (pid ${pids[i]}) still runs 10 s after SIGKILL: ${files[i]} kept" >&2
    rc=1
    continue
  fi
  if now=$(started_at "${pids[i]}") && [ "$now" != "${starts[i]}" ]; then
    echo "stop-stack.sh: ${names[i]} (pid ${pids[i]}) ended; its pid was given to another process meanwhile," \
      "left alone" >&2
  fi
  stopped[i]=1
done
# A start may come once both have ended: the pid files it writes stay. Starts are kept out (start.lock) while the
# stop removes those that still say what it judged; when a start holds the folder, it writes its own over them.
# The clean-up stop of a start that failed is run by that start, which holds the folder for it.
if { exec {lock}>>"$state/start.lock"; } 2>/dev/null; then
  if [ "${starter:-}" = "$PPID" ] || flock -n "$lock"; then
    for i in 0 1; do
      [ -n "${stopped[i]}" ] && [ "$(said_by "${files[i]}")" = "${judged[i]}" ] &&
        forget_pid "${files[i]}"
    done
  fi
  exec {lock}>&-
fi
for worker in ${workers[@]+"${workers[@]}"}; do
  read -r pid start <<<"$worker"
  if ! gone_by "$deadline" "$pid" "$start"; then
    echo "stop-stack.sh: HAProxy's worker (pid $pid) still runs 10 s after SIGKILL" >&2
    rc=1
  fi
done
exit $rc
