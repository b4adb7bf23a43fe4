# The opening the transport benchmark scripts share; source it with $root set. Makes the work folder $work,
# ends the programs whose ids the script adds to `pids` and removes $work on exit, loads the loopback port
# helpers, and defines wait_for.
work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill -TERM "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# shellcheck source=../../scripts/lib/ports.sh
source "$root/scripts/lib/ports.sh"
# wait_for <file> <port>: waits (at most 30 s) until the file is not empty and something listens on the port.
wait_for() {
  for _ in $(seq 1 300); do
    [ -s "$1" ] && port_open "$2" && return 0
    sleep 0.1
  done
  echo "$(basename "$0"): nothing listens on $2" >&2
  return 1
}
