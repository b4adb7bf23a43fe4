#!/usr/bin/env bash
# Answers held whole for their poll, end to end through HAProxy: what each takes of the held bytes, and what
# becomes of them when their session ends.
#   held_answers_test.sh <quillon> <scripts folder> <work folder> <case>
# Cases:
#   small   a session's many small uncollected results fit its share of the held bytes, with a 2 MiB and an 8 MiB share
#   ended   two sessions leave 5 MiB results uncollected: a third is refused as the server being full, not its answer
#           too large; once the two have expired, the third's answer fits
#   stale   two live sessions leave 5 MiB results uncollected past HeldResultTimeout: a third's answer takes their bytes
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

login() { request "$1" "action=userLogin&username=$2&password=$ORVOAUT_SAMPLE_PASSWORD" >/dev/null; }
# started <jar> <form data>: the action id of the pending answer.
started() { action_id_of "$(request "$1" "$2")"; }
# collected <jar> <action> <id> <file>: polls (at most 20 s) until the answer is no longer pending; it goes to <file>.
collected() {
  for _ in $(seq 1 200); do
    request "$1" "action=$2&action_id=$3" -o "$4"
    [ -z "$(action_id_of "$(head -c 200 "$4")")" ] && return 0
    sleep 0.1
  done
  return 1
}

case "$case_name" in
small)
  # 426-byte answers: a whole 1 MiB step each would refuse the third of a 2 MiB share, the ninth of an 8 MiB one.
  for share in 2097152 8388608; do
    start_stack 4 --MaxHeldResultBytes=$share --MaxHeldResultsBytes=$((share * 5))
    jar="$work/small-$share.jar"
    login "$jar" admin
    ids=()
    for _ in $(seq 1 10); do ids+=("$(started "$jar" "action=getGroups")"); done
    [ "${#ids[@]}" -eq 10 ] && [ -n "${ids[9]}" ] || fail "share $share: ten getGroups were not all admitted: ${ids[*]}"
    # All made and held before any is collected.
    sleep 1
    for id in "${ids[@]}"; do
      collected "$jar" getGroups "$id" "$work/groups" || fail "share $share: getGroups $id never finished"
      grep -q '"error"' "$work/groups" && fail "share $share: getGroups $id: $(head -c 300 "$work/groups")"
    done
    request "$jar" "action=userLogout" >/dev/null
    "$scripts/stop-stack.sh" "$state" >/dev/null 2>&1
  done
  ;;

ended)
  size=5242880
  seed_package_size "$size"
  # Room for two held packages, not three; nobody's result is past its lifetime. The sessions outlive the third
  # request's round trip on a loaded machine (seconds there), then expire.
  start_stack 4 --SessionTimeout=10 --MaxHeldResultBytes=8388608 --MaxHeldResultsBytes=12582912
  for user in admin operator; do
    login "$work/$user.jar" "$user"
    id=$(started "$work/$user.jar" "action=getPackageData&TQPKG_EXECID=202")
    [ -n "$id" ] || fail "$user's getPackageData was not admitted"
  done
  sleep 1
  jar="$work/third.jar"
  login "$jar" admin
  id=$(started "$jar" "action=getPackageData&TQPKG_EXECID=202")
  collected "$jar" getPackageData "$id" "$work/refused" || fail "the third getPackageData never finished"
  grep -q 'The server holds too many answers; try again in a moment.' "$work/refused" ||
    fail "the third getPackageData beside two held ones: $(head -c 300 "$work/refused")"
  # The two sessions expire with their results uncollected; any request of theirs would restart the period, and a
  # poll would collect: their data folders tell.
  sessions=$(find "$state/data" -type d -name SidStorage | head -1)
  [ -d "$sessions/$(sid_of "$jar")" ] || fail "no session folders in $sessions"
  for user in admin operator; do
    folder="$sessions/$(sid_of "$work/$user.jar")"
    for _ in $(seq 1 250); do [ -d "$folder" ] || break; sleep 0.1; done
    [ -d "$folder" ] && fail "$user's session never expired"
  done
  jar="$work/fresh.jar"
  login "$jar" admin
  id=$(started "$jar" "action=getPackageData&TQPKG_EXECID=202")
  collected "$jar" getPackageData "$id" "$work/package" || fail "the fresh getPackageData never finished"
  grep -qi '^content-type: application/exe' "$work/head" && [ "$(stat -c %s "$work/package")" = "$size" ] ||
    fail "the fresh getPackageData after the expiries: $(stat -c %s "$work/package") bytes, $(head -c 300 "$work/package" | tr -cd '[:print:]')"
  ;;

stale)
  size=5242880
  seed_package_size "$size"
  start_stack 4 --HeldResultTimeout=2 --MaxHeldResultBytes=8388608 --MaxHeldResultsBytes=12582912
  for user in admin operator; do
    login "$work/$user.jar" "$user"
    [ -n "$(started "$work/$user.jar" "action=getPackageData&TQPKG_EXECID=202")" ] ||
      fail "$user's getPackageData was not admitted"
  done
  jar="$work/third.jar"
  login "$jar" admin
  # Refused while the two results are within their lifetime, then served once they are past it.
  whole=
  for _ in $(seq 1 40); do
    id=$(started "$jar" "action=getPackageData&TQPKG_EXECID=202")
    collected "$jar" getPackageData "$id" "$work/package" || break
    [ "$(stat -c %s "$work/package")" = "$size" ] && { whole=1; break; }
    grep -q 'The server holds too many answers' "$work/package" ||
      { fail "the third getPackageData: $(head -c 300 "$work/package" | tr -cd '[:print:]')"; break; }
    sleep 0.5
  done
  [ -n "$whole" ] || fail "the results past their lifetime never gave their bytes up"
  ;;

*)
  echo "held_answers_test.sh: unknown case '$case_name'" >&2
  exit 2
  ;;
esac

[ $failures -eq 0 ] && echo "PASS" || exit 1
