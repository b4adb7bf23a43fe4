# The opening the benchmark scripts share; source it with $root (the checkout) set. Makes the work folder
# $work, removed at exit with every process whose id is added to `pids`, and loads the loopback port helpers
# and wait_for <file> <port> (until the file is there and the port answers, at most 30 s).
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
wait_for() {  # file port
  for _ in $(seq 1 300); do
    [ -s "$1" ] && port_open "$2" && return 0
    sleep 0.1
  done
  echo "$(basename "$0"): nothing listens on $2" >&2
  return 1
}
