# The opening of the scripts that run a benchmark against quillon behind HAProxy; source it with $root
# (the checkout) and $build set. require <program>... stops unless each is built; open_stack makes
# the stack's state folder $state (stopped and removed at exit), a sample password and the two ports
# $http_port and $fcgi_port; start_stack [quillon options...] starts quillon and HAProxy on them (on new ones
# when another program took one of them first).
require() {
  for program in "$@"; do
    [ -x "$program" ] || { echo "$(basename "$0"): $program is missing; build first" >&2; exit 1; }
  done
}

open_stack() {
  # shellcheck source=../../scripts/lib/ports.sh
  source "$root/scripts/lib/ports.sh"
  state=$(mktemp -d)
  trap '"$root/scripts/stop-stack.sh" "$state" >/dev/null 2>&1; rm -rf "$state"' EXIT
  export ORVOAUT_SAMPLE_PASSWORD="bench-$RANDOM$RANDOM"
  pick_port http_port
  pick_port fcgi_port
}

start_stack() {
  local rc=0
  stack_on_ports "$@" || rc=$?
  [ "$rc" = 3 ] || return "$rc"
  start_on_free_ports "http_port fcgi_port" stack_on_ports "$@"
}
stack_on_ports() {
  "$root/scripts/start-stack.sh" --state "$state" --http-port "$http_port" --fcgi-port "$fcgi_port" \
    --quillon "$build/src/app/quillon" --childs "${BENCH_CHILDS:-24}" "$@" >/dev/null
}
