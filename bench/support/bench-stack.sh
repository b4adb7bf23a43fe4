# The opening the benchmark scripts share; source it with $root (the checkout) set. Makes the work folder
# $work, removed at exit with every process whose id is added to `pids`, and loads the loopback port helpers
# need_built <program>... (stops the script unless each was built) and wait_for <file> <port> (until the file is
# there and the port answers, at most 30 s).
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
need_built() {  # program...
  for program in "$@"; do
    [ -x "$program" ] || { echo "$(basename "$0"): $program is missing; build first" >&2; exit 1; }
  done
}
wait_for() {  # file port
  for _ in $(seq 1 300); do
    [ -s "$1" ] && port_open "$2" && return 0
    sleep 0.1
  done
  echo "$(basename "$0"): nothing listens on $2" >&2
  return 1
}

# start_quillon <handler threads>: quillon ($quillon, with the environment as exported) on $fcgi_q with its
# data under $work/data (its folder in $app, its process in $quillon_pid), once it listens.
start_quillon() {
  app="$work/data/CorvaneLab/Quillon"
  QUILLON_DATA_ROOT="$work/data" QUILLON_SETTINGS="$work/none.conf" \
    "$quillon" --Standalone=1 --Listen="localhost:$fcgi_q" --TotalChilds="$1" --ServerAddr=localhost \
    --ServerPort=13000 >"$work/quillon.out" 2>&1 &
  quillon_pid=$!
  pids+=("$quillon_pid")
  wait_for "$app/fastcgi-cert.pem" "$fcgi_q"
}

# fill_haproxy_config <handler threads>: $work/haproxy.cfg for the quillon and bare fronts of
# haproxy-bench.cfg.in. Needs $app and the ports fcgi_q fcgi_b port_q port_b port_n port_f picked.
fill_haproxy_config() {
  sed -e "s|@DOCROOT@|$app|" -e "s|@CHILDS@|$1|" \
      -e "s|@PORT_Q@|$port_q|" -e "s|@PORT_B@|$port_b|" -e "s|@PORT_N@|$port_n|" -e "s|@PORT_F@|$port_f|" \
      -e "s|@FCGI_Q@|$fcgi_q|" -e "s|@FCGI_B@|$fcgi_b|" \
      -e "s|@CA_Q@|$app/fastcgi-cert.pem|" -e "s|@CA_B@|$work/bare-cert.pem|" \
      "$root/bench/fastcgi_transport/haproxy-bench.cfg.in" >"$work/haproxy.cfg"
}

# start_quillon_and_fronts <handler threads>: start_quillon, then fill_haproxy_config.
start_quillon_and_fronts() {
  start_quillon "$1"
  fill_haproxy_config "$1"
}
