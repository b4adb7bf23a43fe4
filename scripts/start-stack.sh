#!/usr/bin/env bash
# Starts quillon in the console and HAProxy in front of it, both on loopback, and prints
# the URL. Stop them with scripts/stop-stack.sh <state folder>.
#
#   start-stack.sh [--http-port N] [--fcgi-port N] [--state DIR] [--quillon PATH]
#                  [--childs N] [--maxconn N] [--per-address N] [--front-first] [-- quillon options...]
#
# --childs: quillon's handler threads (TotalChilds, default 20). --maxconn: the requests HAProxy
# has in flight to quillon at once (default 100, or QUILLON_FRONT_MAXCONN; 1 to 176: with the 8 the
# front keeps for bodies over quillon's limit and the 8 for bodies longer than it holds whole, room
# under quillon's connection cap of 256); it is not tied to the threads, since a request still
# arriving or a kept connection holds none. --per-address:
# the connections one client address may hold at the front at once (default 64, or
# QUILLON_FRONT_PER_ADDRESS; 1 to 4096, the front's global maxconn), more than a few browsers behind one
# address open. The front sends a body announced over quillon's limit to connections of its own: the
# limit is quillon's --StdinMaxReadSize among the quillon options, or its default, 65535.
#
# HAProxy runs as a master and its worker; its master socket (front.sock in the state folder, this user's
# alone, level operator) is quillon's FrontAdminSocket: at every start quillon has the front read its new
# certificate there, so the pair recovers whichever starts or restarts first. quillon starts first, unless
# --front-first: the front then starts on a placeholder certificate that trusts no server, and the stack is
# started once the front serves through quillon. scripts/start-quillon.sh starts quillon again the way it was
# started here (its command line and environment are recorded in the state folder).
#
# The state folder holds quillon's data root (application folder, certificate, trace),
# the HAProxy configuration, both programs' output and their pid files.
#
# Refused (exit 2) at once where the state folder, or the data folder in it, is another user's or others may write to
# it, or a pid file or record there, or anything else in it, is another user's (untrusted_state in lib/processes.sh).
# Refused (exit 1) before anything in the state folder is touched while the stack started there runs, or while
# another start is under way there: stop that one first with scripts/stop-stack.sh <state folder>. A stop during
# the start has the start fail (exit 1), having stopped what it started.
#
# Exits 3 when a port was taken by another program (before the start, or between the check and the bind): the
# caller may try other ports (start_on_free_ports in scripts/lib/ports.sh). The front binds its port alone
# (noreuseport), so a second front on a port fails here instead of sharing the port's connections.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

http_port=8080
fcgi_port=9000
state="$root/build/run"
quillon="$root/build/normal/src/app/quillon"
childs=20
maxconn=${QUILLON_FRONT_MAXCONN:-100}
per_address=${QUILLON_FRONT_PER_ADDRESS:-64}
front_first=0
while [ $# -gt 0 ]; do
  case "$1" in
    --http-port | --fcgi-port | --state | --quillon | --childs | --maxconn | --per-address)
      [ $# -ge 2 ] && [ -n "$2" ] || { echo "start-stack.sh: $1 needs a value" >&2; exit 2; } ;;
  esac
  case "$1" in
    --http-port) http_port=$2; shift 2 ;;
    --fcgi-port) fcgi_port=$2; shift 2 ;;
    --state) state=$2; shift 2 ;;
    --quillon) quillon=$2; shift 2 ;;
    --childs) childs=$2; shift 2 ;;
    --maxconn) maxconn=$2; shift 2 ;;
    --per-address) per_address=$2; shift 2 ;;
    --front-first) front_first=1; shift ;;
    --) shift; break ;;
    *) echo "start-stack.sh: unknown argument '$1'" >&2; exit 2 ;;
  esac
done

# application_folder_given <settings file> <quillon options...>: true when quillon is given an ApplicationFolder, as
# it reads it: the last such line of the settings file (blanks around its name and value left out, a byte order mark
# before the file's first line, a CR at a line's end), overridden by its command line's (--ApplicationFolder, or a
# prefix of it, with =<value> or the next option). Sets given_folder to it and where_given to where it was found.
application_folder_given() {
  local settings=$1 line option first=1
  given_folder=''
  where_given=''
  if [ -f "$settings" ] && [ -r "$settings" ]; then
    while IFS= read -r line || [ -n "$line" ]; do
      [ "$first" = 1 ] && line=${line#$'\xef\xbb\xbf'} && first=0
      line=${line%$'\r'}
      if [[ "$line" =~ ^[[:blank:]]*ApplicationFolder[[:blank:]]*=[[:blank:]]*(.*[^[:blank:]])?[[:blank:]]*$ ]]; then
        given_folder=${BASH_REMATCH[1]}
        where_given="in $settings"
      fi
    done <"$settings"
  fi
  shift
  while [ $# -gt 0 ]; do
    option=$1
    shift
    [[ "$option" =~ ^--([A-Za-z]+)(=(.*))?$ ]] && [[ ApplicationFolder == "${BASH_REMATCH[1]}"* ]] || continue
    if [ -n "${BASH_REMATCH[2]}" ]; then
      given_folder=${BASH_REMATCH[3]}
    else
      given_folder=${1:-}
      shift
    fi
    where_given="on quillon's command line"
  done
  [ -n "$where_given" ]
}
# in_range <value> <least> <most>: true for a decimal number in that range.
in_range() { [[ "$1" =~ ^[0-9]{1,9}$ ]] && [ "$((10#$1))" -ge "$2" ] && [ "$((10#$1))" -le "$3" ]; }
if ! in_range "$maxconn" 1 176; then
  echo "start-stack.sh: --maxconn must be 1 to 176 (with the front's 16 for long bodies, room under" \
    "quillon's connection cap of 256), not '$maxconn'" >&2
  exit 2
fi
if ! in_range "$per_address" 1 4096; then
  echo "start-stack.sh: --per-address must be 1 to 4096 (the front's connections), not '$per_address'" >&2
  exit 2
fi
for port in "$http_port" "$fcgi_port"; do
  if ! in_range "$port" 1 65535; then
    echo "start-stack.sh: a port must be 1 to 65535, not '$port'" >&2
    exit 2
  fi
done
http_port=$((10#$http_port))
fcgi_port=$((10#$fcgi_port))
if [ "$http_port" = "$fcgi_port" ]; then
  echo "start-stack.sh: --http-port and --fcgi-port are both $http_port: the front and quillon need a port each" >&2
  exit 2
fi
maxconn=$((10#$maxconn))
per_address=$((10#$per_address))
# quillon's body limit, which the front's rule for bodies over it names.
body_limit=65535
previous=""
for option in "$@"; do
  case "$option" in --StdinMaxReadSize=*) body_limit=${option#*=} ;; esac
  [ "$previous" = --StdinMaxReadSize ] && body_limit=$option
  previous=$option
done
if ! in_range "$body_limit" 0 999999999; then
  echo "start-stack.sh: quillon's --StdinMaxReadSize must be 0 to 999999999 for the front, not '$body_limit'" >&2
  exit 2
fi
body_limit=$((10#$body_limit))

# shellcheck source=lib/ports.sh
source "$root/scripts/lib/ports.sh"
# shellcheck source=lib/processes.sh
source "$root/scripts/lib/processes.sh"
foreign_proc && exit 1

# A relative folder named as an option (-x) would be taken for one by the commands it is given to.
absolute=$state
[[ "$absolute" == /* ]] || absolute="$PWD/$state"
unfit_state_path "$absolute" && exit 2
# quillon writes its certificate into its application folder and names it to the front by that folder's path as set
# (., .. and repeated slashes taken out, links and a relative path kept), which the front's configuration names as the
# stack's own, under the state folder's path with its links resolved: an ApplicationFolder elsewhere, or named
# otherwise, would leave the front without it.
app_folder="$(realpath -m -- "$absolute")/data/CorvaneLab/Quillon"
if application_folder_given "${QUILLON_SETTINGS:-$absolute/quillon.conf}" "$@" && [ -n "$given_folder" ] &&
  { [[ "$given_folder" != /* ]] || [ "$(realpath -m -s -- "$given_folder")" != "$app_folder" ]; }; then
  echo "start-stack.sh: ApplicationFolder $given_folder ($where_given) does not name the stack's application folder" \
    "as the front's configuration does ($app_folder, where the front reads quillon's certificate); remove it" >&2
  exit 2
fi
# Made the caller's alone to write, as the umask gives otherwise (mkdir -m sets a mode whatever the umask); one that
# was there already must be so (only then is anything in it touched).
made_mode=$(printf '%o' $((0777 & ~$(umask) & ~022)))
mkdir -p -m "$made_mode" "$absolute"
# Judged and used from here on by its path with its links resolved, which the front's configuration names too.
state=$(physical_folder "$absolute")
unfit_state_path "$state" && exit 2
untrusted_state "$state" && exit 2
odd_lock "$state" && exit 1
odd_pid_files "$state" write quillon haproxy && exit 1
# One start at a time in a state folder, and none while its stack runs: either is refused before anything in the
# folder is touched. start.lock is held (flock) by the start under way, which adds its pid there; a stop adds a
# line, so that start fails at its end instead of saying it serves what the stop stopped. What the file held before
# this start is no stop of its own: a line added below it, before or after its pid, is. The programs do not hold
# it: a stack runs while its pid files name its programs, however it was started.
exec {start_lock}>>"$state/start.lock"
before_start=$(stat -c %s "$state/start.lock")
if ! flock -n "$start_lock"; then
  if starter=$(start_under_way "$state"); then
    echo "start-stack.sh: another start-stack.sh (pid $starter) is starting the stack in $state; stop it with" \
      "scripts/stop-stack.sh $state" >&2
  else
    echo "start-stack.sh: another start-stack.sh is starting the stack in $state, or a stop-stack.sh ending it" \
      "(or run.sh asking); stop it with scripts/stop-stack.sh $state" >&2
  fi
  exit 1
fi
if stack_runs "$state" locked; then
  echo "start-stack.sh: the stack in $state runs ($stack_said); $(stop_advice "$state")" >&2
  exit 1
fi
echo $$ >&"$start_lock"
# exit_if_stopped: ends the start (exit 1), saying so, once a stop has added its line to start.lock: what failed
# then is what the stop ended.
exit_if_stopped() {
  if [ "$(tail -c "+$((before_start + 1))" "$state/start.lock")" != $$ ]; then
    echo "start-stack.sh: the stack in $state was stopped while it started" >&2
    exit 1
  fi
}

# Before anything is removed: the port may be held by this folder's stack, run from another pid namespace.
for port in "$http_port" "$fcgi_port"; do
  if port_open "$port"; then
    echo "start-stack.sh: port $port on 127.0.0.1 is already in use" >&2
    exit 3
  fi
done

mkdir -p -m "$made_mode" "$state/data"
app_folder="$state/data/CorvaneLab/Quillon"
cert="$app_folder/fastcgi-cert.pem"
rm -f "$cert"

# A failed start (a port taken, quillon ending, HAProxy refusing its configuration, a timeout, a signal) stops
# what it started before it exits non-zero, whatever signals follow (a closed terminal sends SIGHUP again, which
# HAProxy's master takes as a reload): the stop inherits their being ignored.
succeeded=0
stop_unless_started() {
  [ "$succeeded" = 1 ] && return
  trap '' INT TERM HUP
  "$root/scripts/stop-stack.sh" "$state" >/dev/null 2>&1
}
trap stop_unless_started EXIT
# ended_by <signal>: what a signal does to the start.
ended_by() {
  [ "$succeeded" = 1 ] || echo "start-stack.sh: SIG$1 ended the start in $state; what it started is stopped" >&2
  exit 1
}
release_signals ended_by

# quillon connects to the embedded administration server (any address reaches it; these name
# the main server) unless the caller names a server. The embedded server's sample accounts take
# this password (none is built in).
server=()
case " $* " in *" --ServerAddr"*) ;; *) server+=(--ServerAddr=localhost) ;; esac
case " $* " in *" --ServerPort"*) ;; *) server+=(--ServerPort=13000) ;; esac
# The policy templates of the checkout, unless the caller names another folder.
case " $* " in *" --InstallPath"*) ;; *) server+=("--InstallPath=$root/share/quillon") ;; esac
front_socket="$state/front.sock"
case " $* " in *" --FrontAdminSocket"*) ;; *) server+=("--FrontAdminSocket=$front_socket") ;; esac
if [ -z "${ORVOAUT_SAMPLE_PASSWORD:-}" ]; then
  ORVOAUT_SAMPLE_PASSWORD=$(head -c 12 /dev/urandom | base64 | tr -d '/+=')
fi
export ORVOAUT_SAMPLE_PASSWORD

unlinked "$state"/quillon.{command,environment,port,out} "$state"/haproxy.{cfg,out}
# What quillon is started with, kept for start-quillon.sh (this user's alone: the environment may hold secrets).
(
  umask 077
  export QUILLON_DATA_ROOT="$state/data" QUILLON_SETTINGS="${QUILLON_SETTINGS:-$state/quillon.conf}"
  printf '%s\0' "$quillon" --Standalone=1 --Listen="localhost:$fcgi_port" --TotalChilds="$childs" \
    "${server[@]}" "$@" >"$state/quillon.command"
  env -0 >"$state/quillon.environment"
  echo "$fcgi_port" >"$state/quillon.port"
)
: >"$state/quillon.out"

start_front() {
  # The state folder's paths quoted: its path may hold spaces.
  sed -e "s|@DOCROOT@|'$app_folder'|" \
      -e "s|@HTTP_BIND@|127.0.0.1:$http_port|" \
      -e "s|@FCGI_ADDR@|127.0.0.1:$fcgi_port|" \
      -e "s|@MAXCONN@|$maxconn|" \
      -e "s|@PER_ADDRESS@|$per_address|g" \
      -e "s|@BODY_LIMIT@|$body_limit|g" \
      -e "s|@CA_FILE@|'$cert'|" \
      "$root/scripts/haproxy.cfg.in" >"$state/haproxy.cfg"
  if ! haproxy -q -c -f "$state/haproxy.cfg"; then
    exit_if_stopped
    echo "start-stack.sh: HAProxy refused its configuration $state/haproxy.cfg" >&2
    exit 1
  fi
  hold_signals
  haproxy -W -db -S "$front_socket,mode,600,level,operator" -f "$state/haproxy.cfg" >"$state/haproxy.out" 2>&1 \
    {start_lock}>&- &
  local pid=$!
  record_pid "$state/haproxy.pid" "$pid"
  release_signals ended_by
  # Another program's listener on the port is not this front's.
  for _ in $(seq 1 100); do
    listens_on "$pid" "$http_port" && return 0
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  exit_if_stopped
  if grep -q 'cannot bind socket' "$state/haproxy.out"; then
    echo "start-stack.sh: port $http_port on 127.0.0.1 was taken before HAProxy bound it" >&2
    exit 3
  fi
  echo "start-stack.sh: HAProxy did not listen on 127.0.0.1:$http_port" >&2
  cat "$state/haproxy.out" >&2
  exit 1
}

# start_quillon: start-quillon.sh, whose word on a failure is left out when a stop ended quillon.
start_quillon() {
  local said rc=0
  said=$("$root/scripts/start-quillon.sh" "$state" 2>&1 {start_lock}>&-) || rc=$?
  [ "$rc" = 0 ] && return
  exit_if_stopped
  [ -n "$said" ] || [ "$rc" -le 128 ] || said="start-quillon.sh: ended by SIG$(kill -l $((rc - 128)))"
  [ -z "$said" ] || printf '%s\n' "$said" >&2
  exit "$rc"
}

url="http://127.0.0.1:$http_port/cgi-bin/tbvwc"
if [ "$front_first" = 1 ]; then
  # As quillon makes it (0700 whatever the umask; its parents with the umask): quillon refuses one its group may write.
  mkdir -p -m 0700 "$app_folder"
  "$root/scripts/make-placeholder-cert.sh" "$cert"
  start_front
  start_quillon
  # The front serves once quillon has had it read the new certificate. A request that came to the front before
  # that is tried against the placeholder for 3 s: each is given up after 1 s.
  served() { [ "$(curl -s -o /dev/null --max-time 1 -w '%{http_code}' "$url?action=getProductVersion")" = 200 ]; }
  deadline=$((SECONDS + 10))
  until served; do
    if [ "$SECONDS" -ge "$deadline" ]; then
      exit_if_stopped
      echo "start-stack.sh: the front did not serve through quillon within 10 s" >&2
      tail -5 "$state/quillon.out" >&2
      exit 1
    fi
    sleep 0.1
  done
else
  # quillon writes its certificate once it listens; HAProxy needs both.
  start_quillon
  for _ in $(seq 1 50); do
    [ -s "$cert" ] && break
    sleep 0.1
  done
  start_front
fi
exit_if_stopped
# The file names this start alone from now on.
echo $$ >"$state/start.lock"
echo "Quillon is serving behind HAProxy: $url?action=getProductVersion"
echo "Sample login: user admin, password $ORVOAUT_SAMPLE_PASSWORD (embedded administration server)"
succeeded=1
