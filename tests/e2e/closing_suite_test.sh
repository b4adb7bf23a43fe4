#!/usr/bin/env bash
# The closing suite: every action of closing_suite.rows sent once through HAProxy against the embedded
# administration server, collected as the browser collects it, and its answer's kind checked.
#   closing_suite_test.sh <quillon> <scripts folder> <work folder> <rows file> <quillon-protect>
set -uo pipefail
quillon=$1
scripts=$2
work=$3
rows=$4
protect=$5
# shellcheck source=../support/e2e.sh
source "$(dirname "$0")/../support/e2e.sh"

export ORVOAUT_SAMPLE_PASSWORD="suite-$RANDOM-pw"
state="$work/stack"
kdc="$work/kdc"
negotiate="$work/negotiate"
cleanup() {
  "$scripts/stop-stack.sh" "$state" >/dev/null 2>&1
  "$scripts/stop-stack.sh" "$negotiate" >/dev/null 2>&1
  [ -f "$kdc/.quillon-kdc" ] && "$scripts/kdc-stop.sh" "$kdc"
}
trap cleanup EXIT

pick_port http_port
pick_port fcgi_port
# The portal account, so that an enrollment package's QR link serves its file.
mkdir -p "$work"
export QUILLON_SETTINGS="$work/quillon.conf"
portal_secret=$(printf '%s\n' "$ORVOAUT_SAMPLE_PASSWORD" | "$protect" --create-key --key-file "$work/quillon.key") ||
  { echo "FAIL: quillon-protect failed" >&2; exit 1; }
chmod 600 "$work/quillon.key"
printf 'SSPUserDownloader=operator\nSSPUserData=%s\nSSPHostDownloader=http://127.0.0.1:%s\n' \
  "$portal_secret" "$http_port" >"$QUILLON_SETTINGS"
"$scripts/start-stack.sh" --state "$state" --http-port "$http_port" --fcgi-port "$fcgi_port" \
  --quillon "$quillon" --childs 6 >"$work/stack.out" || { echo "FAIL: the stack did not start" >&2; exit 1; }
url="http://127.0.0.1:$http_port/cgi-bin/tbvwc"
# The helpers of the rows' loop set variables rather than print, and match with the shell's own patterns: a
# process started per field of every row made up most of the suite's time.
shopt -s extglob

# Values the rows name as @NAME@.
declare -A value=([PASSWORD]="$ORVOAUT_SAMPLE_PASSWORD")
# fill <variable> <text>: the text with its @NAME@ filled in.
fill() {
  local -n filled=$1
  local text=$2 name
  for name in "${!value[@]}"; do text=${text//@$name@/${value[$name]}}; done
  filled=$text
}

# send <form> [curl arguments]: the body in $body; the head goes to $work/head.
send() {
  local form=$1
  shift
  body=$(curl -sS -b "$jar" -c "$jar" -D "$work/head" --data "$form" "$@" "$url")
}
# pending_of <body>: the action id a pending answer names in $pending ("action_id" in JSON, in its link in a
# refresh page such as the PDF export's), else nothing.
pending_of() {
  pending=
  if [[ $1 =~ \"action_id\"\ :\ \"([0-9]+)\" ]] || [[ $1 =~ action=[A-Za-z]*\&action_id=([0-9]+) ]]; then
    pending=${BASH_REMATCH[1]}
  fi
}
# collect <action> [poll form]: the final answer to the $body just sent in $answer, polling a pending one (at most
# 20 s).
collect() {
  local action=$1 poll=${2:+&$2} id polls=0 deadline=$((SECONDS + 20))
  pending_of "$body"
  id=$pending
  answer=$body
  [ -n "$id" ] || return 0
  while [ "$SECONDS" -lt "$deadline" ]; do
    send "action=$action&action_id=$id$poll"
    answer=$body
    pending_of "$body"
    [ "$pending" = "$id" ] || return 0
    poll_pause $((polls++))
  done
  return 1
}
content_type() { sed -n 's/^[Cc]ontent-[Tt]ype: *\(.*\)\r$/\1/p' "$work/head" | tail -1; }

# kept <answer> <KEY or KEY?MEMBER=VALUE>: the first string value of KEY; with ?MEMBER=VALUE, that of
# the first object whose MEMBER is VALUE.
kept() {
  local key=${2%%\?*} member= wanted=
  if [[ $2 == *'?'* ]]; then
    member=${2#*\?}
    wanted=${member#*=}
    member=${member%%=*}
  fi
  grep -oE "[{}]|\"($key|${member:-$key})\" ?: ?\"[^\"]*\"" <<<"$1" |
    awk -v key="$key" -v member="$member" -v wanted="$wanted" '
      BEGIN { ready = (member == "") }
      /^[{}]$/ { found = ""; ready = (member == ""); next }
      { split($0, part, "\""); if (part[2] == key) found = part[4]; if (part[2] == member && part[4] == wanted) ready = 1 }
      found != "" && ready { print found; exit }'
}

# capture <answer> <key>...: each key's kept value, kept for later rows as @KEY@.
capture() {
  local answer=$1 key
  shift
  for key in "$@"; do
    value[${key%%\?*}]=$(kept "$answer" "$key")
    [ -n "${value[${key%%\?*}]}" ] || fail "no \"$key\" to keep: $(tr -d "\n" <<<"$answer" | head -c 300)"
  done
}

# check_json <action> <answer>: the action's own JSON answer, without an error.
check_json() {
  local action=$1 answer=$2 own="\"action\" ?: ?\"$1\""
  [[ $answer =~ $own ]] || { fail "$action: not its answer: $(head -c 300 <<<"$answer")"; return; }
  [[ $answer != *'"error"'* ]] || fail "$action: error answer: $(head -c 300 <<<"$answer")"
}

# A Kerberos login through a Negotiate exchange, on a stack of its own with UseNegotiateAuth.
check_negotiate() {
  "$scripts/kdc-start.sh" "$kdc" --realm SUITE.E2E --kinit --user admin --watch $$ >/dev/null ||
    { fail "kerberosLogin: the KDC did not start"; return; }
  # shellcheck disable=SC1091
  (source "$kdc/env"
   pick_port nego_http
   pick_port nego_fcgi
   "$scripts/start-stack.sh" --state "$negotiate" --http-port "$nego_http" --fcgi-port "$nego_fcgi" \
     --quillon "$quillon" --childs 2 -- --UseNegotiateAuth=1 >/dev/null || exit 2
   curl -sS --resolve "localhost:$nego_http:127.0.0.1" --negotiate -u : -D "$work/nego.head" \
     -o "$work/nego.body" "http://localhost:$nego_http/cgi-bin/tbvwc?action=getProductVersion" || exit 3
   grep -q '^HTTP/1.1 200' "$work/nego.head" && grep -Eqi '^set-cookie: SID=[0-9A-F]{32};' "$work/nego.head") ||
    fail "kerberosLogin: no session from the Negotiate exchange: $(cat "$work/nego.head" 2>/dev/null)"
}

# trim <variable>...: each without its leading and trailing blanks.
trim() {
  local -n field
  for field; do
    field=${field##+( )}
    field=${field%%+( )}
  done
}

while IFS='|' read -r action kind form agent session poll; do
  case "$action" in '' | '#'*) continue ;; esac
  trim action kind form agent session poll
  # json>KEY...: keep the answer's KEY values for later rows.
  IFS='>' read -r -a keys <<<"$kind"
  kind=${keys[0]}
  # The cookie jar of the row's browser: the main one, or another by the row's session name.
  jar="$work/browser${session:+-$session}.jar"
  fill poll "$poll"
  # head:<Content-Type>!<text>: the head must not hold <text>.
  unwanted=
  if [[ $kind == head:*'!'* ]]; then
    fill unwanted "${kind#*!}"
    kind=${kind%%!*}
  fi
  if [ "$kind" = negotiate ]; then
    check_negotiate
    continue
  fi
  data="action=$action"
  if [ -n "$form" ]; then
    fill form "$form"
    data="$data&$form"
  fi
  # A row needing a value that an earlier row should have kept cannot be sent.
  if [[ $data$poll$unwanted =~ @[A-Za-z_]+@ ]]; then
    fail "$action: needs ${BASH_REMATCH[0]}, which no earlier answer gave"
    continue
  fi
  # A row that keeps values is sent again until they are there (a package is published in the background).
  for ((round = 0; round < 50; round++)); do
    send "$data" -A "${agent:-Mozilla/5.0 Chrome/120}"
    collect "$action" "$poll" || fail "$action: still pending after 20 s"
    [ ${#keys[@]} -gt 1 ] || break
    missing=0
    for key in "${keys[@]:1}"; do [ -n "$(kept "$answer" "$key")" ] || missing=1; done
    [ $missing -eq 0 ] && break
    sleep 0.2
  done
  case "$kind" in
    json) check_json "$action" "$answer" ;;
    error:*) grep -Eq "^\{\"action\" ?: ?\"$action\", ?\"error\" ?: ?\{.*\"message\" ?: ?\"${kind#error:}\"\}\}$" <<<"$answer" &&
      [ "$(content_type)" = application/json ] ||
      fail "$action: unsafe input not refused with '${kind#error:}': $(head -c 200 <<<"$answer")" ;;
    text:*) grep -Eq "${kind#text:}" <<<"$answer" || fail "$action: bare text expected: $(head -c 200 <<<"$answer")" ;;
    head:*) [ "$(content_type)" = "${kind#head:}" ] || fail "$action: Content-Type '$(content_type)', not '${kind#head:}': $(head -c 200 <<<"$answer")"
      [ -z "$unwanted" ] || ! grep -qF "$unwanted" "$work/head" || fail "$action: served '$unwanted': $(tr -d '\r' <"$work/head")" ;;
    *) fail "$action: unknown answer kind '$kind'" ;;
  esac
  [ ${#keys[@]} -gt 1 ] && capture "$answer" "${keys[@]:1}"
done <"$rows"

[ $failures -eq 0 ] && echo "PASS" || exit 1
