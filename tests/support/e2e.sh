# The opening the end-to-end scripts share; source it with $work (the test's work folder) and $scripts (the
# scripts folder) set. Empties the work folder, counts failures (`fail MESSAGE...` reports one and goes on) and
# loads the loopback port helpers, the process helpers and the answer helpers.
rm -rf "$work"
mkdir -p "$work"
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
# shellcheck source=../../scripts/lib/ports.sh
source "$scripts/lib/ports.sh"
# shellcheck source=../../scripts/lib/processes.sh
source "$scripts/lib/processes.sh"

# error_of <action> <id> <message>: the JSON error answer quillon gives.
error_of() { printf '{"action":"%s","error":{"id":%s,"message":"%s"}}' "$1" "$2" "$3"; }
# action_id_of <answer>: the "action_id" of a pending answer.
action_id_of() { sed -n 's/.*"action_id" : "\([0-9]*\)".*/\1/p' <<<"$1"; }
# sid_of <cookie jar or head file>: the last SID cookie it holds.
sid_of() { sed -n 's/^SID=\([0-9A-F]\{32\}\).*/\1/p;s/.*\tSID\t\([0-9A-F]\{32\}\)$/\1/p' "$1" | tail -1; }
# request <cookie jar> <form data> [more curl arguments]: the body of the form posted to $url with the jar's
# cookies (kept back in the jar); the head goes to $work/head.
request() {
  local jar=$1 data=$2
  shift 2
  curl -sS -b "$jar" -c "$jar" -D "$work/head" --data "$data" "$@" "$url"
}
# poll_pause <polls so far>: the pause before the next poll of a pending answer: a tenth of a second for the
# first second, then half a second. Each poll is a curl process, which costs more processor time than the wait,
# and a command still running after a second (a report, a PDF export) takes seconds.
poll_pause() { if [ "$1" -lt 10 ]; then sleep 0.1; else sleep 0.5; fi; }
# answer <jar> <form data> [more curl arguments]: the command's answer, polled by its action id (at most 20 s).
answer() {
  local jar=$1 data=$2 body id action polls=0 deadline=$((SECONDS + 20))
  shift 2
  action=$(sed -n 's/.*action=\([A-Za-z]*\).*/\1/p' <<<"$data")
  body=$(request "$jar" "$data" "$@")
  while :; do
    id=$(action_id_of "$body")
    [ -z "$id" ] && { echo "$body"; return 0; }
    [ "$SECONDS" -lt "$deadline" ] || break
    poll_pause $((polls++))
    body=$(request "$jar" "action=$action&action_id=$id" "$@")
  done
  echo "$body"
  return 1
}
# stack_on <state> <http port's variable> <fcgi port's variable> <start-stack.sh options...>: start-stack.sh with
# that state folder, the ports those variables hold and the quillon in $quillon.
stack_on() {
  "$scripts/start-stack.sh" --state "$1" --http-port "${!2}" --fcgi-port "${!3}" --quillon "$quillon" "${@:4}"
}
# start_stack <childs> <quillon options...>: quillon (path in $quillon, state in $state) behind HAProxy on
# ports of its own (new ones when another program took one first), with start-stack.sh's further options from
# the array stack_options when set; sets $url. Ends the script when the stack does not start.
start_stack() {
  local childs=$1
  shift
  if ! start_on_free_ports "http_port fcgi_port" stack_on "$state" http_port fcgi_port \
         --childs "$childs" ${stack_options[@]+"${stack_options[@]}"} -- "$@" >"$work/start.out"; then
    echo "FAIL: the stack did not start" >&2
    exit 1
  fi
  url="http://127.0.0.1:$http_port/cgi-bin/tbvwc"
}
# start_negotiate_stack <realm> <quillon options...>: a local KDC in $kdc (admin holding a ticket) and a
# Negotiate-mode stack in $kstate with four handler threads; sets $kurl, $kjar and `kcurl` (curl with Negotiate
# and that jar). Returns 0 when both run; 1 after reporting a failure; 2 when the KDC packages are missing.
start_negotiate_stack() {
  local realm=$1 rc
  shift
  "$scripts/kdc-start.sh" "$kdc" --realm "$realm" --kinit --user admin --watch $$ >/dev/null
  rc=$?
  if [ $rc -eq 2 ]; then
    echo "NOTE: the MIT Kerberos KDC packages are not installed; the Negotiate part is left out"
    return 2
  fi
  [ $rc -eq 0 ] || { fail "the KDC did not start"; return 1; }
  # shellcheck disable=SC1091
  source "$kdc/env"
  if ! start_on_free_ports "khttp_port kfcgi_port" stack_on "$kstate" khttp_port kfcgi_port \
         --childs 4 -- --UseNegotiateAuth=1 "$@" >/dev/null; then
    fail "the Negotiate stack did not start"
    return 1
  fi
  kurl="http://localhost:$khttp_port/cgi-bin/tbvwc"
  kjar="$work/kerberos.jar"
  kcurl() { curl -sS --resolve "localhost:$khttp_port:127.0.0.1" --negotiate -u : -b "$kjar" -c "$kjar" "$@"; }
}
# own_stack: this script's stack in $work/stack ($state) with a made-up sample password; on exit, the script's
# background jobs end and the stack stops.
own_stack() {
  export ORVOAUT_SAMPLE_PASSWORD="e2e-$RANDOM-pw"
  state="$work/stack"
  trap 'jobs -p | xargs -r kill 2>/dev/null; "$scripts/stop-stack.sh" "$state" >/dev/null 2>&1' EXIT
}
# wait_for <file> [tenths of a second, 300 unless given]: true once the file exists.
wait_for() {
  for _ in $(seq 1 "${2:-300}"); do [ -e "$1" ] && return 0; sleep 0.1; done
  return 1
}
# admin_session <jar>: logs the sample administrator in and prints the session id (nothing when that failed).
admin_session() {
  request "$1" "action=userLogin&username=admin&password=$ORVOAUT_SAMPLE_PASSWORD" >/dev/null
  sid_of "$1"
}
# link_of <package list answer> <execId>: the package's link id once the list shows it published whole; else nothing.
link_of() {
  tr -d '\n' <<<"$1" | sed 's/}/}\n/g' | grep "\"TQPKG_EXECID\" : \"$2\"" | grep '"TQPKG_STATUS_FS" : "1"' |
    sed -n 's/.*"TQPKG_LINK_ID" : "\([0-9A-F]*\)".*/\1/p' | head -1
}
# publish_link <jar> <execId>: publishes the package and prints its link id once it is whole (at most 30 s).
publish_link() {
  local list link=""
  answer "$1" "action=publishPackage&TQPKG_EXECID=$2" >/dev/null
  for _ in $(seq 1 150); do
    list=$(answer "$1" "action=getPublishedPackageList")
    link=$(link_of "$list" "$2")
    [ -n "$link" ] && break
    sleep 0.2
  done
  echo "$link"
}
# seed_package_size <bytes>: the sample data copied to $work/seed (ORVOAUT_DATA_DIR) with its 1 MiB executable
# made <bytes> long.
seed_package_size() {
  export ORVOAUT_DATA_DIR="$work/seed"
  mkdir -p "$ORVOAUT_DATA_DIR"
  cp "$scripts/../orvoaut/data/"*.json "$ORVOAUT_DATA_DIR/"
  sed -i "s/\"\\\$size\": 1048577/\"\$size\": $1/" "$ORVOAUT_DATA_DIR/packages.json"
}
# stop_stacks: stops the stacks in $state and $kstate and the KDC in $kdc, whichever were started.
stop_stacks() {
  "$scripts/stop-stack.sh" "$state" >/dev/null 2>&1
  "$scripts/stop-stack.sh" "$kstate" >/dev/null 2>&1
  [ -f "$kdc/.quillon-kdc" ] && "$scripts/kdc-stop.sh" "$kdc"
}
# front_server_stat <field>: the front's counter <field> (a column of HAProxy's "show stat", e.g. connect: the
# connections it opened) summed over its server lines, all of them quillon (the one for bodies over the limit
# included), asked through the front's master socket in $state.
front_server_stat() {
  python3 - "$state/front.sock" "$1" <<'EOF'
import socket
import sys

with socket.socket(socket.AF_UNIX) as sock:
    sock.settimeout(2)
    sock.connect(sys.argv[1])
    sock.sendall(b"@1 show stat\n")
    data = b""
    try:
        while chunk := sock.recv(65536):
            data += chunk
    except socket.timeout:
        pass
lines = data.decode(errors="replace").splitlines()
names = lines[0].lstrip("# ").split(",") if lines else []
if sys.argv[2] in names:
    column = names.index(sys.argv[2])
    servers = [line.split(",") for line in lines[1:] if line.count(",") > column]
    counts = [values[column] for values in servers if values[1] not in ("FRONTEND", "BACKEND")]
    if counts:
        print(sum(int(count or 0) for count in counts))
EOF
}
# held_bound: the seconds one user's request may take beside paused clients, floods or stalled downloads before it
# counts as held. The faults those cases name hold a user until a time-out ends what holds it: 5 s (the front's
# timeout connect, for a connection left in quillon's listen backlog), 10 s (quillon's bound on a request still
# arriving, and curl's --max-time below), 15 s (the front's timeout queue, then 503), or a stalled reader's pause.
# 4 s lies under the shortest of them and twice over the slowest request seen beside them on a loaded two-core
# machine (a first login, 1.97 s), so a slow machine does not fail these cases and a held user still does.
held_bound=4
# timed <what> <curl arguments...>: one request to $url, its status in code, counted in calls, and in unavailable
# (503), failed (another status) and slow ($held_bound s or more); worst is the longest time so far, in
# microseconds.
timed() {
  local what=$1 out took
  shift
  out=$(curl -sS --max-time 10 -o "$work/timed.body" -w '%{http_code} %{time_total}' "$@" "$url")
  read -r code took <<<"$out"
  # curl gives seconds with six decimals.
  [[ "$took" =~ ^[0-9]+\.[0-9]{6}$ ]] && took=$((10#${took/./})) || took=99000000
  calls=$((calls + 1))
  if [ "$code" = 503 ]; then
    unavailable=$((unavailable + 1))
  elif [ "$code" != 200 ]; then
    failed=$((failed + 1))
    echo "$what $calls: $code $(head -c 200 "$work/timed.body")" >&2
  fi
  [ "$took" -lt $((held_bound * 1000000)) ] || { slow=$((slow + 1)); echo "$what $calls took $took us" >&2; }
  [ "$took" -le "$worst" ] || worst=$took
}
# user_rounds <file>: until <file> exists, a user's rounds 0.3 s apart: a fresh login and two getUserName, each
# timed (its logout is not), counted as timed counts them and in logins.
user_rounds() {
  logins=0 calls=0 slow=0 unavailable=0 failed=0 worst=0
  while [ ! -e "$1" ]; do
    rm -f "$work/login.jar"
    timed login -c "$work/login.jar" --data "action=userLogin&username=admin&password=$ORVOAUT_SAMPLE_PASSWORD"
    logins=$((logins + 1))
    if [ "$code" != 200 ]; then
      :
    elif [ -z "$(sid_of "$work/login.jar")" ]; then
      failed=$((failed + 1))
      echo "login $logins: no session" >&2
    else
      for _ in 1 2; do timed getUserName -b "$work/login.jar" --data "action=getUserName"; done
    fi
    curl -sS --max-time 10 -b "$work/login.jar" --data "action=userLogout" "$url" >/dev/null
    sleep 0.3
  done
}
# judge_rounds <circumstances>: reports the user's rounds and fails on any 503, other failure or slow request. How
# many rounds a loaded machine fits in the time is no measure of the fault.
judge_rounds() {
  echo "$logins logins and $((calls - logins)) getUserName $1: $slow slow, $unavailable 503, $failed failed," \
    "the slowest $((worst / 1000)) ms"
  [ "$logins" -ge 1 ] || fail "no login was tried $1"
  [ "$unavailable" = 0 ] || fail "$unavailable of $calls requests got 503 $1"
  [ "$failed" = 0 ] || fail "$failed of $calls requests failed $1"
  [ "$slow" = 0 ] || fail "$slow of $calls requests took $held_bound s or more $1"
}
