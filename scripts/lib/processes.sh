# Process helpers for the scripts and the end-to-end tests. Source it.

# ended <pid>: true once every thread of the process has ended: a zombie holds no lock, port or file any more. A
# main thread that has ended shows as a zombie while the process's other threads run on, holding all of them.
ended() {
  local task stat
  for task in "/proc/$1/task/"*/stat; do
    read -r stat 2>/dev/null <"$task" || continue
    stat=${stat##*) }
    [[ "${stat:0:1}" == [ZX] ]] || return 1
  done
  return 0
}

# A pid is given to a new process once the one it named has been reaped, and pid_max 32768 wraps within minutes on a
# busy machine: a pid file outlives its program (a kill -9, a crash, a refused start) and may name a process the
# stack never started. The pid with the process's start time names one process: two processes given the same pid
# within one clock tick would need the pids to wrap in 10 ms.

# started_at <pid>: the process's start, in clock ticks since boot (field 22 of its stat); fails once it is reaped.
# The name in the stat may hold spaces and parentheses: the fields are counted from its closing one.
started_at() {
  local stat fields
  read -r stat 2>/dev/null <"/proc/$1/stat" || return 1
  read -ra fields <<<"${stat##*) }"
  echo "${fields[19]}"
}
# record_pid <pid file> <pid>: writes the pid to the file, and its start time to <pid file>.start for recorded_pid.
# The pid file holds the pid alone, as its readers take it. The record is written first, so that a pid file always
# has its own; a process that has already been reaped is recorded with no start, which matches none.
record_pid() {
  started_at "$2" >"$1.start" || true
  echo "$2" >"$1"
}
# recorded_pid <pid file>: prints the pid while it still names the process record_pid wrote the file for (ended
# but not yet reaped included), the one to signal. Otherwise removes the file and its record and fails, saying so
# on stderr when the pid now names another process, which is left alone.
recorded_pid() {
  local pid='' start=''
  [ -f "$1" ] || { rm -f "$1.start"; return 1; }
  read -r pid 2>/dev/null <"$1" || true
  read -r start 2>/dev/null <"$1.start" || true
  if [[ "$pid" =~ ^[1-9][0-9]{0,9}$ ]] && [ -n "$start" ] && [ "$(started_at "$pid")" = "$start" ]; then
    echo "$pid"
    return 0
  fi
  if [[ ! "$pid" =~ ^[1-9][0-9]{0,9}$ ]] || [ -e "/proc/$pid/stat" ]; then
    echo "${0##*/}: $1 (pid $pid) no longer names the process that was started: removed, nothing signalled" >&2
  fi
  forget_pid "$1"
  return 1
}
# forget_pid <pid file>: removes the pid file and its record.
forget_pid() { rm -f "$1" "$1.start"; }
