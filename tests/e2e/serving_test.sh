#!/usr/bin/env bash
# Serving files end to end, through HAProxy: what a download holds and when, and how it ends.
#   serving_test.sh <quillon> <scripts folder> <work folder> <case>
# Cases:
#   unread          twelve downloads that read nothing, of 0.5, 2, 5 and 48 MiB packages, from two sessions, at
#                   eight handler threads (four transfer slots): another user's login and getUserName answered
#                   within the shared bound on a held user (held_bound, 4 s), never a 503; the downloads beyond the
#                   share refused at once with the transfers' error answer
#   behind-exports  a session's downloads wait for its running exports without a transfer slot: another session's
#                   download starts at once; a stop meanwhile ends as soon as without them
#   enrollment      the enrollment file streams whole with MaxHeldResultBytes below its size; a download the
#                   browser cancels leaves no error line
set -uo pipefail
quillon=$1
scripts=$2
work=$3
case_name=$4
# shellcheck source=../support/e2e.sh
source "$(dirname "$0")/../support/e2e.sh"
unread="$(dirname "$0")/unread_reader.py"

own_stack

# Executable 202 made 48 MiB; 101, 201 and 203 made 0.5, 2 and 5 MiB.
seed_package_size 50331648
python3 - "$ORVOAUT_DATA_DIR/packages.json" <<'EOF'
import json, sys
path = sys.argv[1]
sizes = {101: 524288, 201: 2097152, 203: 5242880}
data = json.load(open(path))
def walk(node):
    if isinstance(node, dict):
        if node.get("TQPKG_EXECID") in sizes and "$size" in node:
            node["$size"] = sizes[node["TQPKG_EXECID"]]
        for value in node.values():
            walk(value)
    elif isinstance(node, list):
        for value in node:
            walk(value)
walk(data)
json.dump(data, open(path, "w"), indent=1)
EOF

login() {
  request "$1" "action=userLogin&username=${2:-admin}&password=$ORVOAUT_SAMPLE_PASSWORD" >/dev/null
  [ -n "$(sid_of "$1")" ] || fail "no session after the login ($1)"
}
# publish <jar> <execId>...: publishes the packages and sets links[<execId>] once each is complete (at most 60 s).
declare -A links
publish() {
  local jar=$1 list id missing
  shift
  local ids=""
  for id in "$@"; do ids="$ids&TQPKG_EXECID=$id"; done
  answer "$jar" "action=publishPackage$ids" >/dev/null
  for _ in $(seq 1 300); do
    list=$(answer "$jar" "action=getPublishedPackageList")
    missing=0
    for id in "$@"; do
      links[$id]=$(link_of "$list" "$id")
      [ -n "${links[$id]}" ] || missing=1
    done
    [ $missing = 0 ] && return 0
    sleep 0.2
  done
  fail "packages $* were not published: $(head -c 400 <<<"$list")"
  exit 1
}
# timed <jar> <form>: "<HTTP status> <seconds>" of one request.
timed() { curl -sS -b "$1" -c "$1" -o /dev/null -w '%{http_code} %{time_total}' --data "$2" "$url"; }
# within <seconds> <status and time>: true for a 200 answered within the bound.
within() { [ "${2%% *}" = 200 ] && [ "$(echo "${2##* } < $1" | bc)" = 1 ]; }
# download_url <execId>: the path of the package's download.
download_path() { echo "/cgi-bin/tbvwc?action=getPublishedPackage&TQPKG_LINK_ID=${links[$1]}"; }

# microseconds_of <curl seconds>: curl's seconds (six decimals) in microseconds.
microseconds_of() { [[ "$1" =~ ^[0-9]+\.[0-9]{6}$ ]] && echo $((10#${1/./})) || echo 0; }
# download_began <file>: when the download whose "<end> <curl's header bytes, whole time and time to its first
# byte>" the file holds got its first byte, in microseconds of EPOCHREALTIME; far in the future when it got none.
download_began() {
  local ended header total first
  read -r ended header total first <"$1"
  total=$(microseconds_of "$total")
  first=$(microseconds_of "$first")
  [ "$header" -gt 0 ] && echo $((ended - total + first)) || echo 99999999999999999
}
# behind_exports_round <round>: the case behind-exports on a stack of its own. Returns 2, having judged nothing
# further, when a download of session a began before the stop: the export it waited for ended before the round
# reached the stop, which a loaded machine may delay by seconds.
behind_exports_round() {
  local a b n out sent took first began earliest start_us took_ms
  local export="action=createPDFReport&RPT_TYPE=PDF&RPT_ID=3"
  state="$work/stack.$1"
  start_stack 4
  rm -f "$work/a.jar" "$work/b.jar" "$work"/a?.first
  login "$work/a.jar"
  login "$work/b.jar"
  publish "$work/a.jar" 201
  a=$(sid_of "$work/a.jar")
  b=$(sid_of "$work/b.jar")
  # Session a's exports run one at a time, each holding the session for 5 s or more from its admission; its
  # downloads wait for them. They are asked for at once after the first export: between two exports a waiting
  # download may take the session before the next export does, and then its transfer begins.
  request "$work/a.jar" "$export" >/dev/null
  for n in 1 2; do
    (
      # The stop cuts them: curl's complaint says nothing.
      out=$(curl -sS -o /dev/null --max-time 60 -H "Cookie: SID=$a" \
        -w '%{size_header} %{time_total} %{time_starttransfer}' \
        "http://127.0.0.1:$http_port$(download_path 201)" 2>/dev/null)
      echo "${EPOCHREALTIME/./} $out" >"$work/a$n.first"
    ) &
  done
  for _ in 1 2; do request "$work/a.jar" "$export" >/dev/null; done
  sleep 1
  # Both transfer slots would be theirs if a wait held one: session b's download starts at once, before theirs,
  # neither refused nor held until one of them has begun and ended.
  sent=${EPOCHREALTIME/./}
  out=$(curl -sS -D "$work/b.head" -o "$work/b.body" --max-time 10 -H "Cookie: SID=$b" \
    -w '%{http_code} %{size_header} %{time_total} %{time_starttransfer}' \
    "http://127.0.0.1:$http_port$(download_path 201)")
  echo "${EPOCHREALTIME/./} ${out#* }" >"$work/b.first"
  # A stop while they wait ends about as soon as one without them (3 s or less on an idle machine): the waits end
  # at once, where the exports behind them would take 15 s. The bound leaves room for a loaded machine and for the
  # idle handler threads' own waits of up to 2 s.
  start_us=${EPOCHREALTIME/./}
  "$scripts/stop-stack.sh" "$state" >"$work/stop.out" 2>&1 || fail "quillon had to be killed: $(cat "$work/stop.out")"
  took_ms=$(((${EPOCHREALTIME/./} - start_us) / 1000))
  wait
  earliest=99999999999999999
  for n in 1 2; do
    began=$(download_began "$work/a$n.first")
    [ "$began" -lt "$earliest" ] && earliest=$began
  done
  [ "$earliest" -lt "$sent" ] && return 2
  first=$(download_began "$work/b.first")
  took=$((first - sent))
  grep -qi '^content-type: application/exe' "$work/b.head" && [ "$took" -lt $((held_bound * 1000000)) ] ||
    fail "another session's download beside waiting ones: status ${out%% *} after $((took / 1000)) ms," \
      "$(head -c 300 "$work/b.body")"
  [ "$first" -lt "$earliest" ] ||
    fail "another session's download began only after one of the waiting ones, $(((first - earliest) / 1000)) ms"
  [ "$failures" = 0 ] || return 0
  [ "$earliest" -lt "$start_us" ] && return 2
  echo "stop with downloads behind exports: $took_ms ms"
  [ "$took_ms" -lt 5000 ] || fail "the stop took $took_ms ms while downloads waited for their session's exports"
}

case "$case_name" in
unread)
  start_stack 8
  login "$work/a.jar"
  login "$work/b.jar"
  publish "$work/a.jar" 101 201 203 202
  a=$(sid_of "$work/a.jar")
  b=$(sid_of "$work/b.jar")
  n=0
  for id in 101 201 203 202 101 201; do
    for sid in "$a" "$b"; do
      n=$((n + 1))
      python3 "$unread" "$http_port" "$(download_path "$id")" "$sid" 12 "$work/unread.$n" &
    done
  done
  sleep 1
  # Another user meanwhile: every login and getUserName within the bound, never the front's 503 (held by the
  # downloads, it would wait out their readers' 12 s).
  slow=0
  for round in 1 2 3 4 5; do
    rm -f "$work/other.jar"
    took=$(timed "$work/other.jar" "action=userLogin&username=operator&password=$ORVOAUT_SAMPLE_PASSWORD")
    within "$held_bound" "$took" || { slow=$((slow + 1)); echo "round $round: login $took"; }
    took=$(timed "$work/other.jar" "action=getUserName")
    within "$held_bound" "$took" || { slow=$((slow + 1)); echo "round $round: getUserName $took"; }
    sleep 0.5
  done
  [ "$slow" = 0 ] || fail "$slow of another user's ten requests beside twelve unread downloads were slow or refused"
  wait
  served=0
  refused=0
  for n in $(seq 1 12); do
    if grep -qi '^content-type: application/exe' "$work/unread.$n"; then
      served=$((served + 1))
    elif grep -q 'Too many file transfers' "$work/unread.$n" &&
      [ "$(echo "$(cut -d' ' -f1 <"$work/unread.$n" | head -1) < $held_bound" | bc)" = 1 ]; then
      refused=$((refused + 1))
    else
      fail "download $n neither served nor refused at once: $(head -c 300 "$work/unread.$n")"
    fi
  done
  echo "unread downloads: $served served, $refused refused"
  [ "$served" -ge 1 ] && [ "$served" -le 4 ] || fail "$served unread downloads were served; the share is 4"
  ;;

behind-exports)
  for round in 1 2 3; do
    rc=0
    behind_exports_round "$round" || rc=$?
    [ "$rc" = 2 ] || break
    echo "round $round: a download of session a began before the stop; again on a new stack"
  done
  [ "$rc" != 2 ] || fail "in each of 3 rounds a download of session a began before the stop"
  ;;

enrollment)
  start_stack 4 --MaxHeldResultBytes=5000 --TransferStallTimeout=5 --TraceLevel=5
  jar="$work/admin.jar"
  login "$jar"
  body=$(answer "$jar" "action=createEnrollmentPackageMDM&locationHref=http://127.0.0.1/")
  package=$(sed -n 's/.*"packageID" : "\([0-9]*\)".*/\1/p' <<<"$body")
  [ -n "$package" ] || fail "createEnrollmentPackageMDM: $body"
  body=$(answer "$jar" "action=getPackageInfo&packageID=$package" -A "Mozilla/5.0 (iPhone)")
  type=$(sed -n 's/.*"TQMDM_ENR_PKG_FILE_TYPE" : "\([^"]*\)".*/\1/p' <<<"$body" | head -1)
  ext=$(sed -n 's/.*"TQMDM_ENR_PKG_FILE_EXT" : "\([^"]*\)".*/\1/p' <<<"$body" | head -1)
  size=$(sed -n 's/.*"TQMDM_ENR_PKG_FILE_SIZE" : "\([0-9]*\)".*/\1/p' <<<"$body" | head -1)
  [ -n "$type" ] && [ -n "$ext" ] && [ "${size:-0}" -gt 5000 ] || fail "getPackageInfo: $(head -c 400 <<<"$body")"
  curl -sS -b "$jar" -D "$work/head" -o "$work/file" -A "Mozilla/5.0 (iPhone)" \
    "$url?action=getPackageDataMDM&packageID=$package&fileType=$type&fileExt=$ext&fileSize=$size"
  grep -qi '^content-type: *application/x-apple-aspen-config' "$work/head" && [ "$(stat -c %s "$work/file")" = "$size" ] ||
    fail "the enrollment file over MaxHeldResultBytes: $(cat "$work/head") $(stat -c %s "$work/file") of $size bytes"

  # A browser that cancels a download: the transfer ends quietly, its download counted out.
  publish "$jar" 202
  curl -sS -b "$jar" -o /dev/null --limit-rate 2M -m 1 "$url?action=getPublishedPackage&TQPKG_LINK_ID=${links[202]}"
  trace() { cat "$state"/data/CorvaneLab/Quillon/trace*.log 2>/dev/null; }
  for _ in $(seq 1 100); do
    trace | grep -q 'Output closed\|was left by its peer' && break
    sleep 0.1
  done
  trace | grep -q 'Output closed\|was left by its peer' || fail "the cancelled download was not seen to end"
  # The connection is cut all the same, quietly.
  ended='The peer stopped taking the answer\|could not be completed'
  for _ in $(seq 1 100); do
    trace | grep -q "$ended" && break
    sleep 0.1
  done
  trace | grep -q 'The peer stopped taking the answer' || fail "the cancelled download's connection was not cut"
  errors='failed after its file had begun\|ended short\|could not be completed'
  if trace | grep -q "$errors"; then
    fail "a cancelled download left error lines: $(trace | grep "$errors")"
  fi
  # Counted out: the package can be dropped.
  body=$(answer "$jar" "action=dropPublishedPackage&TQPKG_LINK_ID=${links[202]}")
  grep -q "${links[202]}" <<<"$body" || fail "the cancelled download was not counted out: $body"
  ;;

*)
  echo "serving_test.sh: unknown case '$case_name'" >&2
  exit 2
  ;;
esac

if [ "$failures" -ne 0 ]; then
  echo "quillon output:" >&2
  tail -30 "$state/quillon.out" >&2 2>/dev/null
  exit 1
fi
echo "serving end to end ($case_name): passed"
