# Loopback port helpers for the scripts, the end-to-end tests and the benchmark scripts. Source it.

# True when something listens on 127.0.0.1:<port>.
port_open() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }

# pick_port NAME: sets NAME to a loopback port nobody listens on and that this shell has not picked
# before (so two ports picked before either is listened on never collide). Ports come from below the
# ephemeral range, where outgoing connections hold ports without listening.
_picked_ports=" "
# The local's name is one no caller passes: a caller's NAME equal to it would be set locally and lost.
pick_port() {
  local _pick_port_candidate
  while :; do
    _pick_port_candidate=$((20000 + RANDOM % 12000))
    case "$_picked_ports" in *" $_pick_port_candidate "*) continue ;; esac
    port_open "$_pick_port_candidate" && continue
    _picked_ports="$_picked_ports$_pick_port_candidate "
    printf -v "$1" '%s' "$_pick_port_candidate"
    return 0
  done
}
