# Loopback port helpers for the scripts, the end-to-end tests and the benchmark scripts. Source it.

# True when something listens on 127.0.0.1:<port>.
port_open() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }

# pick_port NAME: sets NAME to a loopback port nobody listens on and that this shell has not picked
# before (so two ports picked before either is listened on never collide). Ports come from below the
# ephemeral range, where outgoing connections hold ports without listening.
_picked_ports=" "
pick_port() {
  local port
  while :; do
    port=$((20000 + RANDOM % 12000))
    case "$_picked_ports" in *" $port "*) continue ;; esac
    port_open "$port" && continue
    _picked_ports="$_picked_ports$port "
    printf -v "$1" '%s' "$port"
    return 0
  done
}
