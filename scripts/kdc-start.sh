#!/usr/bin/env bash
# Starts a throw-away MIT Kerberos KDC on loopback for tests: a new realm and database in the
# given folder, a user with a random password and the service HTTP/localhost with a keytab.
# Stop it and remove the folder with scripts/kdc-stop.sh <folder>.
#
#   kdc-start.sh <folder> [--realm NAME] [--user NAME] [--kinit] [--watch PID]
#
# Writes <folder>/env, to be sourced: KRB5_CONFIG, KRB5_KDC_PROFILE, KRB5_KTNAME (the service
# keytab), KRB5CCNAME (a cache in the folder), KDC_REALM, KDC_PORT, KDC_USER, KDC_PASSWORD_FILE.
# --kinit also gets the user a ticket into that cache. --watch stops the KDC and removes the
# folder once process PID has ended, should its owner die without stopping it.
# Exits 2 when the KDC programs are missing.
set -euo pipefail
dir=${1:?usage: kdc-start.sh <folder> [--realm NAME] [--user NAME] [--kinit]}
shift
realm=QUILLON.TEST
user=alice
kinit_user=0
watch=
while [ $# -gt 0 ]; do
  case "$1" in
    --realm) realm=$2; shift 2 ;;
    --user) user=$2; shift 2 ;;
    --kinit) kinit_user=1; shift ;;
    --watch) watch=$2; shift 2 ;;
    *) echo "kdc-start.sh: unknown argument '$1'" >&2; exit 2 ;;
  esac
done
for program in krb5kdc kdb5_util kadmin.local kinit; do
  if ! command -v "$program" >/dev/null && [ ! -x "/usr/sbin/$program" ]; then
    echo "kdc-start.sh: $program is not installed (packages krb5-kdc, krb5-admin-server, krb5-user)" >&2
    exit 2
  fi
done
export PATH="$PATH:/usr/sbin"

mkdir -p "$dir"
dir=$(cd "$dir" && pwd)
# The folder's mark holds a token of this start: a watcher left by an earlier start in the same folder
# must not stop this one.
token="$$-$RANDOM$RANDOM"
printf '%s\n' "$token" >"$dir/.quillon-kdc"
chmod 700 "$dir"

# shellcheck source=lib/ports.sh
source "$(dirname "$0")/lib/ports.sh"
# shellcheck source=lib/processes.sh
source "$(dirname "$0")/lib/processes.sh"

write_config() {  # port
  cat >"$dir/krb5.conf" <<CONF
[libdefaults]
  default_realm = $realm
  dns_lookup_kdc = false
  dns_lookup_realm = false
  dns_canonicalize_hostname = false
  rdns = false
  udp_preference_limit = 1
[realms]
  $realm = {
    kdc = 127.0.0.1:$1
  }
[domain_realm]
  localhost = $realm
  .localhost = $realm
CONF
  cat >"$dir/kdc.conf" <<CONF
[kdcdefaults]
  kdc_listen = 127.0.0.1:$1
  kdc_tcp_listen = 127.0.0.1:$1
[realms]
  $realm = {
    database_name = $dir/principal
    key_stash_file = $dir/stash
    acl_file = $dir/kadm5.acl
    kdc_listen = 127.0.0.1:$1
    kdc_tcp_listen = 127.0.0.1:$1
  }
[logging]
  kdc = FILE:$dir/kdc.log
CONF
}
pick_port port
write_config "$port"
: >"$dir/kadm5.acl"

export KRB5_CONFIG="$dir/krb5.conf" KRB5_KDC_PROFILE="$dir/kdc.conf"
random_text() { head -c 24 /dev/urandom | base64 | tr -d '/+='; }
password=$(random_text)
(umask 077 && printf '%s' "$password" >"$dir/user.password")
kdb5_util -r "$realm" create -s -P "$(random_text)" >"$dir/setup.log" 2>&1
kadmin.local -r "$realm" -q "addprinc -pw $password $user" >>"$dir/setup.log" 2>&1
kadmin.local -r "$realm" -q "addprinc -randkey HTTP/localhost" >>"$dir/setup.log" 2>&1
kadmin.local -r "$realm" -q "ktadd -k $dir/http.keytab HTTP/localhost" >>"$dir/setup.log" 2>&1

# Whether the KDC on the port is this one: another test may have taken the port between its pick and the bind
# (and its KDC or web server answers there). Only this KDC gives the user a ticket for this password.
kdc_is_ours() {
  local rc=0
  KRB5CCNAME="FILE:$dir/probe.ccache" kinit "$user@$realm" <"$dir/user.password" >"$dir/probe.out" 2>&1 || rc=1
  rm -f "$dir/probe.ccache"
  return $rc
}

# A failed start stops the KDC it started; the caller removes the folder (kdc-stop.sh).
succeeded=0
# kill_kdc: kills the KDC started last, while its pid is still its own.
kill_kdc() {
  local pid
  pid=$(recorded_pid "$dir/krb5kdc.pid") && { kill -KILL "$pid" 2>/dev/null || true; }
  forget_pid "$dir/krb5kdc.pid"
}
stop_unless_started() {
  [ "$succeeded" = 1 ] && return
  kill_kdc
}
trap stop_unless_started EXIT
trap 'exit 1' INT TERM

# A port can be taken between the check and the bind (or bound without listening): try others.
started=0
for _ in $(seq 1 10); do
  krb5kdc -n -r "$realm" >"$dir/krb5kdc.out" 2>&1 &
  kdc=$!
  record_pid "$dir/krb5kdc.pid" "$kdc"
  for _ in $(seq 1 100); do
    port_open "$port" && break
    recorded_pid "$dir/krb5kdc.pid" >/dev/null || break
    sleep 0.05
  done
  if port_open "$port" && recorded_pid "$dir/krb5kdc.pid" >/dev/null && kdc_is_ours; then
    started=1
    break
  fi
  kill_kdc
  wait "$kdc" 2>/dev/null || true
  pick_port port
  write_config "$port"
done
if [ "$started" != 1 ]; then
  echo "kdc-start.sh: the KDC did not start on loopback" >&2
  cat "$dir/probe.out" >&2 2>/dev/null || true
  cat "$dir/krb5kdc.out" "$dir/kdc.log" >&2 2>/dev/null || true
  exit 1
fi

cat >"$dir/env" <<ENV
export KRB5_CONFIG='$dir/krb5.conf'
export KRB5_KDC_PROFILE='$dir/kdc.conf'
export KRB5_KTNAME='FILE:$dir/http.keytab'
export KRB5CCNAME='FILE:$dir/ccache'
export KDC_REALM='$realm'
export KDC_PORT='$port'
export KDC_USER='$user'
export KDC_PASSWORD_FILE='$dir/user.password'
export KRB5RCACHEDIR='$dir'
ENV
if [ "$kinit_user" = 1 ]; then
  KRB5CCNAME="FILE:$dir/ccache" kinit "$user@$realm" <"$dir/user.password" >"$dir/kinit.out" 2>&1 || {
    echo "kdc-start.sh: kinit failed" >&2
    cat "$dir/kinit.out" >&2
    exit 1
  }
fi
if [ -n "$watch" ]; then
  stop="$(cd "$(dirname "$0")" && pwd)/kdc-stop.sh"
  nohup bash -c 'ours() { [ "$(cat "$2/.quillon-kdc" 2>/dev/null)" = "$4" ]; }
    while kill -0 "$1" 2>/dev/null && ours "$@"; do sleep 1; done; ours "$@" && "$3" "$2"' \
    kdc-watch "$watch" "$dir" "$stop" "$token" >/dev/null 2>&1 &
fi
echo "KDC for $realm on 127.0.0.1:$port (folder $dir)"
succeeded=1
