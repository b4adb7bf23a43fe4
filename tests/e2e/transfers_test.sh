#!/usr/bin/env bash
# File transfers end to end, quillon on the embedded administration server behind HAProxy: a download whose
# reader stalls holds up no login or logout, finishes when its reader resumes (also once its session has
# logged out meanwhile), and ends once it has made no progress for the stall time; more slow readers than
# handler threads leave a logged-in user's requests quick; "getPackageData" of a large package keeps quillon's
# memory bounded; an enrollment-file request without a file type is answered at once; with a local KDC, in
# Negotiate mode, a stalled download beside a request without credentials leaves logged-in requests quick.
#   transfers_test.sh <quillon> <scripts folder> <work folder>
set -uo pipefail
quillon=$1
scripts=$2
work=$3
# shellcheck source=../support/e2e.sh
source "$(dirname "$0")/../support/e2e.sh"
reader="$(dirname "$0")/slow_reader.py"

export ORVOAUT_SAMPLE_PASSWORD="e2e-$RANDOM-pw"
# Executable 202 made 48 MiB: far more than every buffer between quillon and a reader.
size=50331648
seed_package_size "$size"
state="$work/stack"
kdc="$work/kdc"
kstate="$work/kstack"
cleanup() {
  jobs -p | xargs -r kill 2>/dev/null
  stop_stacks
}
trap cleanup EXIT

# Four handler threads, two of them for transfers; a write stalls out after 12 s; an answer held whole may take
# 8 MiB, all of them 16 MiB. A stalled reader pauses for 8 s (see before_resume).
pause=8
start_stack 4 --TransferStallTimeout=12 --TransferThreadsShare=50 --MaxHeldResultBytes=8388608 \
  --MaxHeldResultsBytes=16777216
pid=$(cat "$state"/quillon.pid 2>/dev/null || pgrep -n -f "$state/data" || true)

# now: microseconds since the epoch.
now() { echo "${EPOCHREALTIME/./}"; }
# stalled_at <stall files...>: when the first of these readers stalled (each touches its file as its pause begins),
# in microseconds since the epoch; a file not there yet is left out, its reader has not stalled.
stalled_at() { stat -c %.6Y -- "$@" 2>/dev/null | tr -d . | sort -n | head -1; }
# before_resume <stalled at> <command...>: runs the command beside readers that stalled at <stalled at> (now when
# empty); prints the seconds from then until the command ended, true when it ended before they read on. A request
# that a stalled reader holds up (for a handler thread, or a lock its transfer holds) ends only after the reader's
# pause, however loaded the machine, while one that nothing holds has the whole pause: so the pause is the bound,
# not a time of the request's own.
before_resume() {
  local since=${1:-$(now)} ended
  shift
  "$@" >/dev/null
  ended=$(($(now) - since))
  printf '%d.%06d' $((ended / 1000000)) $((ended % 1000000))
  [ "$ended" -lt $((pause * 1000000)) ]
}
# What before_resume gave, for the record.
ends=""
login() { request "$1" "action=userLogin&username=$2&password=$ORVOAUT_SAMPLE_PASSWORD" >/dev/null; }
login_and_out() {
  rm -f "$work/other.jar"
  login "$work/other.jar" operator && request "$work/other.jar" "action=userLogout" >/dev/null
}
# download <SID> <pause> <result>: a slow reader of package 202 in the background.
download() {
  python3 "$reader" "$http_port" "/cgi-bin/tbvwc?action=getPublishedPackage&TQPKG_LINK_ID=$link" "$1" 65536 "$2" \
    "$3" &
}

jar="$work/admin.jar"
login "$jar" admin
sid=$(sid_of "$jar")
[ -n "$sid" ] || { echo "FAIL: no session" >&2; exit 1; }
answer "$jar" "action=publishPackage&TQPKG_EXECID=202" >/dev/null
for _ in $(seq 1 150); do
  list=$(answer "$jar" "action=getPublishedPackageList")
  link=$(link_of "$list" 202)
  [ -n "$link" ] && break
  sleep 0.2
done
[ -n "$link" ] || { echo "FAIL: package 202 was not published: $list" >&2; exit 1; }

# --- a stalled download holds up nobody; it finishes when its reader resumes ----------------------
download "$sid" "$pause" "$work/stall"
wait_for "$work/stall.stalled" 200 || fail "the stalled download never began"
sleep 0.3
took=$(before_resume "$(stalled_at "$work/stall.stalled")" login_and_out) ||
  fail "a login and logout beside a stalled download ended $took s after it stalled, past its pause of $pause s"
ends+=" $took"
[ -n "$(sid_of "$work/other.jar")" ] || fail "the other user's login failed beside a stalled download"
wait
[ "$(cat "$work/stall")" = "200 $size whole" ] || fail "the resumed download: $(cat "$work/stall")"

# --- once more, its session logged out during the stall -----------------------------------------
# Beside it, in the other transfer place, a reader that stops for longer than the stall time (judged below): its
# wait overlaps this one's.
download "$sid" 16 "$work/stopped"
stopped=$!
login "$work/leaving.jar" admin
leaving=$(sid_of "$work/leaving.jar")
download "$leaving" "$pause" "$work/leaving"
wait_for "$work/leaving.stalled" 200 || fail "the second stalled download never began"
took=$(before_resume "$(stalled_at "$work/leaving.stalled" "$work/stopped.stalled")" \
  request "$work/leaving.jar" "action=userLogout") ||
  fail "the downloading session's logout ended $took s after the downloads stalled, past their pause of $pause s"
ends+=" $took"
wait "$!"
[ "$(cat "$work/leaving")" = "200 $size whole" ] || fail "the download of an ended session: $(cat "$work/leaving")"
body=$(request "$work/leaving.jar" "action=getUserName" -b "SID=$leaving")
grep -q '"id":2' <<<"$body" || fail "the logged-out session still answers: $body"

# --- a reader that stops for longer than the stall time loses its download, and its thread -------
wait_for "$work/stopped.stalled" 200 || fail "the stopped download never began"
wait "$stopped"
grep -q '^200 [0-9]* short$' "$work/stopped" || fail "a download stalled past the stall time: $(cat "$work/stopped")"

# --- more slow readers than handler threads -------------------------------------------------------
for n in 1 2 3 4 5 6; do download "$sid" "$pause" "$work/slow$n"; done
# Once all six have their transfer or their refusal; requests begun in the first half of the pause (the first one
# whenever it begins), so that a held one would wait long past the bound.
for n in 1 2 3 4 5 6; do wait_for "$work/slow$n.stalled" 200 || fail "slow reader $n never began"; done
since=$(stalled_at "$work"/slow?.stalled)
for _ in 1 2 3 4 5; do
  took=$(before_resume "$since" request "$jar" "action=getUserName") ||
    fail "getUserName beside six slow readers ended $took s after the first stalled, past their pause of $pause s"
  ends+=" $took"
  sleep 0.2
  [ $(($(now) - since)) -lt $((pause * 500000)) ] || break
done
grep -q '"admin"\|admin' <<<"$(request "$jar" "action=getUserName")" || fail "getUserName beside slow readers failed"
wait
# Two transfers at once at most; the others were refused at once with the error answer.
whole=$(cat "$work"/slow? | grep -c " $size whole$")
[ "$whole" -ge 1 ] && [ "$whole" -le 2 ] || fail "$whole slow readers got the whole package (two may): $(cat "$work"/slow?)"
refused=$(grep -l 'Too many file transfers' "$work"/slow?.body | wc -l)
[ $((whole + refused)) = 6 ] || fail "slow readers neither served nor refused: $(cat "$work"/slow? "$work"/slow?.body)"
body=$(curl -sS -b "$jar" -A "Mozilla/5.0 Chrome/120" "$url?action=getPublishedPackage&TQPKG_LINK_ID=$link" \
  -o "$work/after.bin" -w '%{http_code}')
[ "$body" = 200 ] && [ "$(stat -c %s "$work/after.bin")" = "$size" ] ||
  fail "a download after the slow readers: $body, $(stat -c %s "$work/after.bin") bytes"

# --- "getPackageData" of a package larger than a held answer may be -------------------------------
rss() { sed -n 's/^VmRSS:[^0-9]*\([0-9]*\).*/\1/p' "/proc/$pid/status"; }
before=$(rss)
for _ in 1 2 3 4; do
  body=$(answer "$jar" "action=getPackageData&TQPKG_EXECID=202")
  grep -q 'larger than this service may hold' <<<"$body" || fail "getPackageData of 48 MiB: $(head -c 300 <<<"$body")"
done
after=$(rss)
[ -n "$before" ] && [ $((after - before)) -lt 65536 ] ||
  fail "four getPackageData of 48 MiB took quillon from $before kB to $after kB"

# --- an enrollment-file request without a file type -----------------------------------------------
body=$(answer "$jar" "action=createEnrollmentPackageMDM&locationHref=http://127.0.0.1/")
package=$(sed -n 's/.*"packageID" : "\([0-9]*\)".*/\1/p' <<<"$body")
[ -n "$package" ] || fail "createEnrollmentPackageMDM: $body"
for type in "" "%00"; do
  body=$(curl -sS -m 10 -b "$jar" -D "$work/head" -A "Mozilla/5.0 (iPhone)" \
    "$url?action=getPackageDataMDM&packageID=$package&fileType=$type&fileExt=apk&fileSize=1")
  grep -q '"error"' <<<"$body" || fail "getPackageDataMDM with fileType '$type': $(head -c 300 <<<"$body") $(cat "$work/head")"
  # A user's request counts as held at held_bound (tests/support/e2e.sh).
  begun=$(now)
  request "$jar" "action=getUserName" >/dev/null
  took=$(($(now) - begun))
  [ "$took" -lt $((held_bound * 1000000)) ] || fail "the request after an enrollment file without type took $took us"
done

# --- Negotiate: a stalled download and a request without credentials --------------------------------
if start_negotiate_stack TRANSFERS.E2E --TransferStallTimeout=12; then
  kcurl -o /dev/null "$kurl?action=getProductVersion"
  kcurl -o /dev/null "$kurl?action=getProductVersion"
  ksid=$(sid_of "$kjar")
  body=$(kcurl --data "action=publishPackage&TQPKG_EXECID=202" "$kurl")
  klink=""
  for _ in $(seq 1 150); do
    id=$(action_id_of "$body")
    if [ -n "$id" ]; then
      body=$(kcurl --data "action=$(sed -n 's/.*"action" : "\([A-Za-z]*\)".*/\1/p' <<<"$body")&action_id=$id" "$kurl")
      continue
    fi
    klink=$(link_of "$body" 202)
    [ -n "$klink" ] && break
    sleep 0.2
    body=$(kcurl --data "action=getPublishedPackageList" "$kurl")
  done
  if [ -z "$klink" ] || [ -z "$ksid" ]; then
    fail "the Negotiate session did not publish package 202: $(head -c 300 <<<"$body")"
  else
    python3 "$reader" "$khttp_port" "/cgi-bin/tbvwc?action=getPublishedPackage&TQPKG_LINK_ID=$klink" "$ksid" \
      65536 "$pause" "$work/kstall" &
    wait_for "$work/kstall.stalled" 200 || fail "the Negotiate download never began"
    code=$(curl -sS -m 5 -o /dev/null -w '%{http_code}' "http://127.0.0.1:$khttp_port/cgi-bin/tbvwc?action=getHosts")
    [ "$code" = 401 ] || fail "a request without credentials beside a stalled download: $code"
    took=$(before_resume "$(stalled_at "$work/kstall.stalled")" kcurl -o /dev/null "$kurl?action=getUserName") ||
      fail "a logged-in Negotiate request beside a stalled download ended $took s after it stalled, past its pause" \
        "of $pause s"
    ends+=" $took"
    wait
    [ "$(cat "$work/kstall")" = "200 $size whole" ] || fail "the Negotiate download: $(cat "$work/kstall")"
  fi
fi

echo "requests beside stalled readers ended this many seconds after they stalled (their pause: $pause s):$ends"
[ "$failures" = 0 ] && echo "transfers end to end: all passed"
exit "$failures"
