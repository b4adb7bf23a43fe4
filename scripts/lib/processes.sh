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
