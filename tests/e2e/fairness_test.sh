#!/usr/bin/env bash
# What one user or one request can take from the others, through HAProxy: long bodies arrive whole, one
# session's exports leave places for other sessions, profile secrets stay out of the trace.
#   fairness_test.sh <quillon> <scripts folder> <work folder> <case>
# Cases:
#   long-body       bodies of 60, 90 and 250 KB with the limit raised (the shipped front, and one with
#                   HAProxy's default buffer); one over the limit
#   export-share    one session's 50 PDF exports; another session's getGroups meanwhile; a stop while
#                   exports wait
#   profile-trace   a profile with a VPN secret imported and read at TraceLevel 5; the trace holds no secret
set -uo pipefail
quillon=$1
scripts=$2
work=$3
case_name=$4
# shellcheck source=../support/e2e.sh
source "$(dirname "$0")/../support/e2e.sh"

export ORVOAUT_SAMPLE_PASSWORD="e2e-$RANDOM-pw"
state="$work/stack"
trap '"$scripts/stop-stack.sh" "$state" >/dev/null 2>&1' EXIT

# login <cookie jar>: a session of the sample administrator.
login() {
  request "$1" "action=userLogin&username=admin&password=$ORVOAUT_SAMPLE_PASSWORD" >/dev/null
  [ -n "$(sid_of "$1")" ] || fail "no session after the login ($1)"
}
# body_file <bytes of other fields> <file>: a form whose "action" comes after that many bytes.
body_file() { printf 'x=%s&action=getUserName' "$(head -c "$1" /dev/zero | tr '\0' a)" >"$2"; }

user_name_error=$(error_of getUserName 2 SessionIdNotFoundError)

case "$case_name" in
long-body)
  start_stack 4 --StdinMaxReadSize=300000
  # long_bodies <front>: each body reaches the parser whole, twice on the same kept connections.
  long_bodies() {
    for size in 60000 90000 250000 60000 90000 250000; do
      body_file "$size" "$work/body"
      body=$(curl -sS --max-time 10 --data @"$work/body" "$url")
      [ "$body" = "$user_name_error" ] || fail "$1: a body of $size bytes was not read whole: $body"
    done
  }
  long_bodies "the shipped front"
  # Over the limit: refused unread, and nothing run; the next request is served.
  body_file 300000 "$work/body"
  body=$(curl -sS --max-time 10 --data @"$work/body" "$url")
  refusal=$(error_of unknownAction 0 "The request body is larger than 300000 bytes (StdinMaxReadSize); nothing was done.")
  [ "$body" = "$refusal" ] || fail "a body over the limit: $body"
  body=$(curl -sS --max-time 10 "$url?action=getUserName")
  [ "$body" = "$user_name_error" ] || fail "the request after a body over the limit: $body"

  # The same front with HAProxy's default buffer (16 KiB): more and shorter records.
  kill -TERM "$(cat "$state/haproxy.pid")"
  while port_open "$http_port"; do sleep 0.1; done
  grep -v 'tune.bufsize' "$state/haproxy.cfg" >"$state/haproxy-default.cfg"
  haproxy -db -f "$state/haproxy-default.cfg" >"$state/haproxy.out" 2>&1 &
  record_pid "$state/haproxy.pid" $!
  for _ in $(seq 1 100); do port_open "$http_port" && break; sleep 0.1; done
  long_bodies "a front with the default buffer"
  ;;

export-share)
  start_stack 8
  exporter="$work/exporter.jar"
  other="$work/other.jar"
  login "$exporter"
  login "$other"
  # One session asks for 50 PDF exports: they run one at a time, each for 5 s or more.
  admitted=0
  refused=0
  for _ in $(seq 1 50); do
    body=$(request "$exporter" "action=createPDFReport&RPT_TYPE=PDF&RPT_ID=3")
    if [ -n "$(action_id_of "$body")" ]; then
      admitted=$((admitted + 1))
    elif [ "$body" = "{}" ]; then
      refused=$((refused + 1))
    else
      fail "an export: $body"
    fi
  done
  [ "$admitted" -eq 10 ] && [ "$refused" -eq 40 ] ||
    fail "$admitted exports admitted and $refused refused; the session's share is 10"
  # Another session is served meanwhile, without waiting for the exports.
  body=$(request "$other" "action=getGroups")
  id=$(action_id_of "$body")
  [ -n "$id" ] || fail "another session's getGroups found no place: $body"
  groups=$(answer "$other" "action=getGroups&action_id=$id") || fail "another session's getGroups never finished: $groups"
  grep -q '"name" : "Managed computers"' <<<"$groups" || fail "getGroups: $(head -c 300 <<<"$groups")"
  # A stop while exports wait ends them at once.
  start_ns=$(date +%s%N)
  "$scripts/stop-stack.sh" "$state" >"$work/stop.out" 2>&1 || fail "quillon had to be killed: $(cat "$work/stop.out")"
  took_ms=$((($(date +%s%N) - start_ns) / 1000000))
  echo "stop with waiting exports: $took_ms ms"
  # Waiting exports that held the stop would take 12 s or more; a loaded machine's own stop takes a few.
  [ "$took_ms" -lt 9000 ] || fail "the stop took $took_ms ms while exports waited"
  ;;

profile-trace)
  start_stack 4 --TraceLevel=5
  jar="$work/admin.jar"
  login "$jar"
  profile="$(dirname "$0")/../gateway/profiles/two-wifi.mobileconfig"
  for target in "" "Executives"; do
    page=$(curl -sS --max-time 10 -b "$jar" -c "$jar" -F action=importPolicyFromPlistXML -F id=1 -F callback=done \
             -F "TBV_POLICY_PROF_NAME=$target" -F "fileContent=@$profile;type=application/x-apple-aspen-config" "$url")
    grep -q 'window.top\["done"\]()' <<<"$page" || fail "the import into '$target': $page"
  done
  data=$(answer "$jar" "action=getPolicyData&id=1&TQPOL_PRODUCT=TQUMDM_PRODUCT&TQPOL_VERSION=1.0")
  grep -qF '"fixture-vpn-sh4red"' <<<"$data" || fail "getPolicyData after the import: $(head -c 600 <<<"$data")"
  data=$(answer "$jar" "action=getPolicyProfileSettings&id=1&TQPOL_DN=iOS%20devices&TQPOL_PRODUCT=TQUMDM_PRODUCT&TQPOL_VERSION=1.0&TBV_POLICY_STR_NAME=Executives")
  grep -qF '"fixture-vpn-sh4red"' <<<"$data" || fail "getPolicyProfileSettings after the import: $(head -c 600 <<<"$data")"
  answer "$jar" "action=getPolicyProfile&id=1&TBV_POLICY_PROF_NAME=Executives" >/dev/null
  cat "$state"/data/CorvaneLab/Quillon/trace_*.log >"$work/trace"
  grep -q 'Com to format string dump: <<hidden>>' "$work/trace" || fail "the readers wrote no dump lines"
  for secret in fixture-vpn-sh4red fixture-vpn-p4ss fixture-office-p4ss Office-5G Lobby-2 road-warrior; do
    grep -n -m3 -- "$secret" "$work/trace" >&2 && fail "the trace holds '$secret'"
  done
  ;;

*)
  echo "fairness_test.sh: unknown case '$case_name'" >&2
  exit 2
  ;;
esac

[ $failures -eq 0 ] && echo "PASS" || exit 1
