# The opening the end-to-end tests of the stack's state folder share (stack_state_test.sh, stack_files_test.sh), whose
# arguments are <quillon> <scripts folder> <work folder>: sets $quillon, $scripts and $work and opens as e2e.sh does.
# On exit, the process groups named in `groups` and the script's background jobs end, and the stacks in the work
# folder's folders and in a checkout's are stopped.
quillon=$1
scripts=$2
work=$3
# shellcheck source=e2e.sh
source "$(dirname "${BASH_SOURCE[0]}")/e2e.sh"
# The scripts refuse a state folder its group or others may write to: the folders made here are not, whatever the
# caller's umask.
umask go-w
export ORVOAUT_SAMPLE_PASSWORD="state-$RANDOM-pw"
groups=()
cleanup() {
  local group state
  for group in ${groups[@]+"${groups[@]}"}; do kill -TERM -- "-$group" 2>/dev/null; done
  jobs -p | xargs -r kill 2>/dev/null
  for state in "$work"/*/ "$work/checkout/build/run"; do
    [ -d "$state" ] && "$scripts/stop-stack.sh" "$state" 1 >/dev/null 2>&1
  done
}
trap cleanup EXIT

# alive_in <state>: true while a quillon or HAProxy given that state folder runs (zombies show no command line).
alive_in() { pgrep -f -- "$1/(front\.sock|haproxy\.cfg)" >/dev/null; }
# none_alive_in <state>: true once none runs there, looked at for 10 s.
none_alive_in() {
  for _ in $(seq 1 100); do alive_in "$1" || return 0; sleep 0.1; done
  return 1
}
# kill_left_in <state>: kills what a failed case left running there with no pid file naming it.
kill_left_in() { pgrep -f -- "$1/(front\.sock|haproxy\.cfg)" | xargs -r kill -KILL; }
# serves <http port>: true when the front there answers getProductVersion.
serves() {
  [ "$(curl -s --max-time 5 -o /dev/null -w '%{http_code}' \
    "http://127.0.0.1:$1/cgi-bin/tbvwc?action=getProductVersion")" = 200 ]
}
# start_in <state> [start-stack.sh options...]: a stack in that folder on ports of its own; sets http_port and
# fcgi_port.
start_in() {
  start_on_free_ports "http_port fcgi_port" stack_on "$1" http_port fcgi_port --childs 2 "${@:2}" >/dev/null \
    2>"$work/start.err"
}
# kept_files <state>: a checksum of every file the stack's start writes and its running stack needs.
kept_files() {
  (cd "$1" && md5sum quillon.command quillon.environment quillon.port haproxy.cfg ./*.pid ./*.pid.start \
    data/CorvaneLab/Quillon/fastcgi-cert.pem 2>&1)
}
# links_checkout <folder>: a checkout there whose scripts are links to this one's, but for an install and a build
# that do nothing but note that they ran, in $work/installs; its quillon is $quillon. Its run.sh's state folder is
# <folder>/build/run.
links_checkout() {
  mkdir -p "$1/scripts" "$1/build/normal/src/app"
  ln -s "$scripts"/* "$1/scripts/"
  rm "$1/scripts/install-deps.sh" "$1/scripts/build.sh"
  printf '#!/bin/sh\necho "$0" >>"%s"\n' "$work/installs" | tee "$1/scripts/install-deps.sh" >"$1/scripts/build.sh"
  chmod +x "$1/scripts/install-deps.sh" "$1/scripts/build.sh"
  ln -s "$quillon" "$1/build/normal/src/app/quillon"
  ln -s "$(cd "$scripts/.." && pwd)/share" "$1/share"
}
