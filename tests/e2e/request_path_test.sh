#!/usr/bin/env bash
# Requests quillon cannot serve as asked, and downloads without a session, through HAProxy as a console user, a
# device and a hostile client send them.
#   request_path_test.sh <quillon> <quillon-protect> <scripts folder> <work folder> <case>
# Cases:
#   over-limit-body  a form whose action and id are in the query and its values in a body over the limit (70 kB
#                    and 5 MB; held and answered at once): no action runs, the policy is as it was, the answer is
#                    the error naming the limit; the same request with a small body switches the policy
#   multipart-type   a multipart form whose media type is written with capitals is read as one
#   head             HEAD answered 200 with the head GET gets (a file's length too) and no body, its action run as
#                    for GET, a held one's result taking no place of the session's once it has run; GET unchanged on
#                    the same front
#   head-share       one session's 40 HEADs of a PDF export (5 s each) take its share of the places and run in its
#                    turn: its logout waits, another session's getGroups is answered meanwhile, and as they end the
#                    session's own GET of the export is held again
#   anonymous-share  a dozen readers of the QR link's download that never read, beside a logged-in user's download:
#                    at most half of the transfer slots are theirs, the user's download is served
set -uo pipefail
quillon=$1
protect=$2
scripts=$3
work=$4
case_name=$5
# shellcheck source=../support/e2e.sh
source "$(dirname "$0")/../support/e2e.sh"

own_stack
jar="$work/admin.jar"
android="Mozilla/5.0 (Linux; Android 14; Pixel 8)"
policy="id=3&TQPOL_PRODUCT=TQMOBILE&TQPOL_VERSION=9.1.0.0"
limit_error=$(error_of setPolicyStatus 0 "The request body is larger than 65535 bytes (StdinMaxReadSize); nothing was done.")

login() { [ -n "$(admin_session "$jar")" ] || { fail "no session after the login"; exit 1; }; }
# held_get <url> <seconds>: the body of the session's GET of a held action, asked again while the session's places are
# all taken ({}), for at most that long.
held_get() {
  local body deadline=$((SECONDS + $2))
  while body=$(curl -sS --max-time 10 -b "$jar" "$1") && [ "$body" = "{}" ] && [ "$SECONDS" -lt "$deadline" ]; do
    sleep 0.5
  done
  echo "$body"
}
# active: whether policy 3 is active ("true" or "false"), as the administration server holds it.
active() { answer "$jar" "action=getPolicyData&$policy" | sed -n 's/.*"TQPOL_ACTIVE" : \([a-z]*\).*/\1/p' | head -1; }
# switch <curl arguments...>: setPolicyStatus of policy 3 with the values the arguments send, its answer polled.
switch() {
  local body id polls=0
  body=$(curl -sS --max-time 20 -b "$jar" "$@" "$url?action=setPolicyStatus&id=3")
  while id=$(action_id_of "$body") && [ -n "$id" ] && [ "$polls" -lt 100 ]; do
    poll_pause $((polls++))
    body=$(request "$jar" "action=setPolicyStatus&action_id=$id")
  done
  echo "$body"
}
# enrollment_package: creates an enrollment package and prints its id.
enrollment_package() {
  local body
  body=$(answer "$jar" "action=createEnrollmentPackageMDM&locationHref=http://127.0.0.1/")
  sed -n 's/.*"packageID" : "\([0-9]*\)".*/\1/p' <<<"$body"
}
# enrollment_file <package id>: sets file_url, the console's download of the package's Android file, and size.
enrollment_file() {
  local body type ext
  body=$(answer "$jar" "action=getPackageInfo&packageID=$1" -A "$android")
  type=$(sed -n 's/.*"TQMDM_ENR_PKG_FILE_TYPE" : "\([^"]*\)".*/\1/p' <<<"$body" | head -1)
  ext=$(sed -n 's/.*"TQMDM_ENR_PKG_FILE_EXT" : "\([^"]*\)".*/\1/p' <<<"$body" | head -1)
  size=$(sed -n 's/.*"TQMDM_ENR_PKG_FILE_SIZE" : "\([0-9]*\)".*/\1/p' <<<"$body" | head -1)
  [ -n "$type" ] && [ -n "$ext" ] && [ "${size:-0}" -gt 0 ] || { fail "getPackageInfo: $(head -c 400 <<<"$body")"; exit 1; }
  file_url="$url?action=getPackageDataMDM&packageID=$1&fileType=$type&fileExt=$ext&fileSize=$size"
}

case "$case_name" in
over-limit-body)
  start_stack 4 --TraceLevel=2
  login
  [ "$(active)" = true ] || fail "policy 3 is not active at the start"
  # The values in a body over the limit: refused, so nothing is switched, however the action runs.
  for bytes in 70000 5000000; do
    { printf 'status=0&x='; head -c "$bytes" /dev/zero | tr '\0' a; } >"$work/body"
    # curl may be cut while it still sends a body that large: the answer then says nothing.
    body=$(switch --data-binary @"$work/body" 2>/dev/null)
    [ "$bytes" -gt 1000000 ] || [ "$body" = "$limit_error" ] || fail "setPolicyStatus with $bytes bytes: $body"
    [ "$(active)" = true ] || fail "setPolicyStatus with $bytes bytes switched the policy: $body"
  done
  { printf 'x='; head -c 70000 /dev/zero | tr '\0' a; } >"$work/body"
  body=$(curl -sS --max-time 20 -b "$jar" -w ' %{http_code}' --data-binary @"$work/body" "$url?action=getUserName")
  [ "$body" = "$(error_of getUserName 0 "The request body is larger than 65535 bytes (StdinMaxReadSize); nothing was done.") 200" ] ||
    fail "getUserName with a body over the limit: $body"
  grep -qs 'More than 65535 bytes request' "$state"/data/CorvaneLab/Quillon/trace*.log ||
    fail "no Error line for the bodies over the limit in the trace"
  # The same request with a small body switches the policy.
  body=$(switch --data "status=0&x=a")
  grep -q '"isSet" : "1"' <<<"$body" || fail "setPolicyStatus with a small body: $body"
  [ "$(active)" = false ] || fail "setPolicyStatus with a small body did not switch the policy: $body"
  ;;

multipart-type)
  start_stack 4
  login
  # Each spelling of the type switches the policy to the value of its part.
  while read -r type status expected; do
    printf -- '--XyZ\r\nContent-Disposition: form-data; name="status"\r\n\r\n%s\r\n--XyZ--\r\n' "$status" >"$work/form"
    body=$(switch -H "Content-Type: $type; boundary=XyZ" --data-binary @"$work/form")
    grep -q '"isSet" : "1"' <<<"$body" || fail "$type with status $status: $body"
    [ "$(active)" = "$expected" ] || fail "$type with status $status: the policy's active is $(active)"
  done <<EOF
multipart/form-data 0 false
Multipart/Form-Data 1 true
MULTIPART/FORM-DATA 0 false
EOF
  ;;

head)
  start_stack 4
  login
  package=$(enrollment_package)
  [ -n "$package" ] || fail "no enrollment package"
  enrollment_file "$package"
  # <what>|<status>|<content type>|<length or ->|<curl arguments>: the head as GET gets it, no byte of a body.
  while IFS='|' read -r what status expected_type expected_length args; do
    read -ra args <<<"$args"
    got=$(curl -sS -I --max-time 10 -b "$jar" -A "$android" -o "$work/head" -w '%{http_code} %{size_download}' \
      "${args[@]}")
    type=$(sed -n 's/^[Cc]ontent-[Tt]ype: *\([^;[:space:]]*\).*/\1/p' "$work/head")
    length=$(sed -n 's/^[Cc]ontent-[Ll]ength: *\([0-9]*\).*/\1/p' "$work/head")
    [ "$got $type ${length:--}" = "$status 0 $expected_type $expected_length" ] ||
      fail "HEAD of $what: $got, $(tr -d '\r' <"$work/head" | tr '\n' ' ')"
  done <<EOF
an answer|200|application/json|-|$url?action=getUserName
an error answer|200|application/json|-|$url?action=getUserName&x=%3Cb%3E
a held action|200|application/json|-|$url?action=setPolicyStatus&id=3&status=0
a file|200|application/vnd.android.package-archive|$size|$file_url
a part of a file|206|application/vnd.android.package-archive|100|$file_url -r 0-99
EOF
  # The action ran as for GET.
  for _ in $(seq 1 50); do [ "$(active)" = false ] && break; sleep 0.2; done
  [ "$(active)" = false ] || fail "the HEAD of setPolicyStatus did not switch the policy"
  body=$(curl -sS --max-time 10 -b "$jar" "$url?action=getUserName")
  [ "$body" = '{"action":"getUserName", "username":"admin"}' ] || fail "GET after the HEADs: $body"
  # A HEAD of a held action drops the id its poll would need: its result takes none of the session's places once
  # its command has run.
  for _ in $(seq 1 12); do curl -sS -I --max-time 10 -b "$jar" "$url?action=getPolicies" >/dev/null; done
  body=$(held_get "$url?action=getPolicies" 20)
  [ -n "$(action_id_of "$body")" ] || fail "GET of a held action after 12 HEADs of it: $body"
  got=$(curl -sS --max-time 20 -b "$jar" -A "$android" -o "$work/file" -w '%{http_code} %{size_download}' "$file_url")
  [ "$got" = "200 $size" ] || fail "GET of the file after the HEADs: $got"
  ;;

head-share)
  start_stack 4
  login
  other="$work/other.jar"
  [ -n "$(admin_session "$other")" ] || fail "no session of another user"
  export_url="$url?action=createPDFReport&RPT_TYPE=PDF&RPT_ID=3"
  heads=()
  for _ in $(seq 1 40); do heads+=("$export_url"); done
  # On one kept connection; each is answered with the head alone at once, admitted or not. Those admitted (the
  # session's share of 10) run one at a time, for 50 s.
  curl -sS -I --max-time 30 -b "$jar" "${heads[@]}" >"$work/heads"
  answered=$(grep -c '^HTTP/[0-9.]* 200' "$work/heads")
  [ "$answered" = 40 ] || fail "$answered of 40 HEADs of an export answered 200: $(head -c 300 "$work/heads")"
  # The session's logout waits for the exports of its HEADs.
  body=$(curl -sS --max-time 10 -b "$jar" "$url?action=userLogout")
  [ "$(action_id_of "$body")" = 1000000 ] || fail "the logout while the HEADs' exports run: $body"
  # Another session's getGroups and its poll are answered meanwhile: the fault held them for a minute, until workers
  # that all waited for the first session's exports were free again.
  start_ns=$(date +%s%N)
  groups=$(answer "$other" "action=getGroups") || fail "another session's getGroups beside the HEADs: $groups"
  took_ms=$((($(date +%s%N) - start_ns) / 1000000))
  echo "another session's getGroups beside 40 HEADs of an export: $took_ms ms"
  [ "$took_ms" -lt 20000 ] || fail "another session's getGroups beside the HEADs took $took_ms ms"
  grep -q '"name" : "Managed computers"' <<<"$groups" || fail "getGroups: $(head -c 300 <<<"$groups")"
  # As the HEADs' exports end, their places are the session's again.
  body=$(held_get "$export_url" 90)
  [ -n "$(action_id_of "$body")" ] || fail "the session's GET of the export after its HEADs: $body"
  ;;

anonymous-share)
  # The QR link's download logs in as the self-service portal's account.
  export QUILLON_SETTINGS="$work/quillon.conf"
  secret=$(printf '%s\n' "$ORVOAUT_SAMPLE_PASSWORD" | "$protect" --create-key --key-file "$work/quillon.key") ||
    { fail "quillon-protect failed"; exit 1; }
  chmod 600 "$work/quillon.key"
  printf 'SSPUserDownloader=operator\nSSPUserData=%s\n' "$secret" >"$QUILLON_SETTINGS"
  # 20 handler threads: 10 transfer slots.
  start_stack 20
  login
  package=$(enrollment_package)
  [ -n "$package" ] || fail "no enrollment package"
  enrollment_file "$package"
  for n in $(seq 1 12); do
    python3 "$(dirname "$0")/unread_reader.py" "$http_port" \
      "/cgi-bin/tbvwc/?action=getPackageDataQRMDM&packageID=$package" "" 20 "$work/anonymous.$n" "$android" &
  done
  for n in $(seq 1 12); do wait_for "$work/anonymous.$n" 150 || fail "anonymous reader $n got no answer"; done
  # A logged-in user's download meanwhile is served, whole.
  got=$(curl -sS --max-time 15 -b "$jar" -A "$android" -o "$work/file" -w '%{http_code} %{size_download}' "$file_url")
  [ "$got" = "200 $size" ] || fail "a user's download beside anonymous readers: $got $(head -c 300 "$work/file")"
  wait
  served=0
  refused=0
  for n in $(seq 1 12); do
    if grep -qi '^content-type: application/vnd.android.package-archive' "$work/anonymous.$n"; then
      served=$((served + 1))
    elif grep -q 'Too many file transfers' "$work/anonymous.$n"; then
      refused=$((refused + 1))
    else
      fail "anonymous reader $n neither served nor refused: $(head -c 300 "$work/anonymous.$n")"
    fi
  done
  echo "anonymous readers: $served served, $refused refused"
  [ "$served" -ge 1 ] && [ "$served" -le 5 ] || fail "$served anonymous readers were served; their share is 5"
  ;;

*)
  echo "request_path_test.sh: unknown case '$case_name'" >&2
  exit 2
  ;;
esac

if [ "$failures" -ne 0 ]; then
  echo "quillon output:" >&2
  tail -30 "$state/quillon.out" >&2 2>/dev/null
  exit 1
fi
echo "request path end to end ($case_name): passed"
