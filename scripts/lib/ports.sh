# Loopback port helpers for the scripts, the end-to-end tests and the benchmark scripts. Source it.

# True when something listens on 127.0.0.1:<port>.
port_open() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }

# listens_on <pid> <port>: true when process <pid> or one of its children holds the socket listening on
# 127.0.0.1:<port>. Another program's listener there does not count: a start that lost its port to it must not
# take that listener for its own. ss asks the kernel for listeners alone: /proc/net/tcp, read line by line, costs
# seconds once floods leave thousands of connections.
# The holders are read from ss's line with the shell's own pattern: a start looks every tenth of a second.
listens_on() {
  local users holder parent
  users=$(ss -Hltnp "sport = :$2" 2>/dev/null)
  while [[ $users =~ pid=([0-9]+)(.*) ]]; do
    holder=${BASH_REMATCH[1]}
    users=${BASH_REMATCH[2]}
    [ "$holder" = "$1" ] && return 0
    read -r _ _ _ parent _ 2>/dev/null <"/proc/$holder/stat" || continue
    [ "$parent" = "$1" ] && return 0
  done
  return 1
}

# Picked ports are reserved in this folder, one file per port holding the pid of the shell that picked it, so
# that scripts running side by side (ctest -j) never pick one port, even while its stack is between a stop and a
# start. A reservation is free again once its shell has ended. One folder per user: another user's listener
# cannot share a port with ours (the kernel shares a port only within one user), so it collides loudly. The user's
# runtime folder where there is one: a name in /tmp can be taken by another user first.
port_reservations=${QUILLON_PORTS_DIR:-${XDG_RUNTIME_DIR:+$XDG_RUNTIME_DIR/quillon-ports}}
port_reservations=${port_reservations:-/tmp/quillon-ports-$(id -u)}

# private_folder <path>: true for a folder of this user's that no one else may write to, reached by no symbolic
# link: another user who could add files there could have a reservation written through a link of theirs.
private_folder() {
  local mode
  [ ! -L "$1" ] && [ -d "$1" ] && [ -O "$1" ] && mode=$(stat -c %a "$1") && [ $((8#$mode & 8#022)) = 0 ]
}

# reserve_port <port>: 0 when this shell now holds the port, 1 when a live shell (this one included) holds it,
# 2 when the folder cannot be used.
reserve_port() {
  local lock holder="" rc=1
  [ -e "$port_reservations" ] || [ -L "$port_reservations" ] || mkdir -p -m 700 "$port_reservations" 2>/dev/null
  if ! private_folder "$port_reservations"; then
    echo "ports.sh: cannot reserve ports in $port_reservations (not a folder of this user's alone, or a link);" \
      "name another in QUILLON_PORTS_DIR" >&2
    return 2
  fi
  exec {lock}>>"$port_reservations/.lock"
  if ! flock -w 10 "$lock"; then
    exec {lock}>&-
    echo "ports.sh: $port_reservations/.lock stayed locked for 10 s" >&2
    return 2
  fi
  [ -f "$port_reservations/$1" ] && { read -r holder <"$port_reservations/$1" || true; }
  if [ -z "$holder" ] || ! kill -0 "$holder" 2>/dev/null; then
    echo $$ >"$port_reservations/$1"
    rc=0
  fi
  exec {lock}>&-
  return $rc
}

# pick_port NAME: sets NAME to a loopback port nobody listens on, reserved for this shell. Ports come from below
# the ephemeral range, where outgoing connections hold ports without listening.
# The local's name is one no caller passes: a caller's NAME equal to it would be set locally and lost.
pick_port() {
  local _pick_port_candidate _pick_port_rc
  while :; do
    _pick_port_candidate=$((20000 + RANDOM % 12000))
    port_open "$_pick_port_candidate" && continue
    _pick_port_rc=0
    reserve_port "$_pick_port_candidate" || _pick_port_rc=$?
    [ "$_pick_port_rc" = 2 ] && return 1
    [ "$_pick_port_rc" = 0 ] || continue
    printf -v "$1" '%s' "$_pick_port_candidate"
    return 0
  done
}

# start_on_free_ports "<names>" <command...>: picks a port for each variable named in <names> and runs the
# command, which starts something on them; while it exits 3 (a port was taken between the pick and the bind),
# again on new ports, five times at most. Returns the command's last status.
start_on_free_ports() {
  local _start_names=$1 _start_name _start_attempt _start_rc
  shift
  for _start_attempt in 1 2 3 4 5; do
    for _start_name in $_start_names; do pick_port "$_start_name" || return 1; done
    _start_rc=0
    "$@" || _start_rc=$?
    [ "$_start_rc" = 3 ] || return "$_start_rc"
    echo "ports.sh: a port was taken before it was bound (attempt $_start_attempt); trying new ports" >&2
  done
  return 3
}
