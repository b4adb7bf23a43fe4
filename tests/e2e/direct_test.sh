#!/usr/bin/env bash
# quillon's FastCGI port spoken to straight, as any local process may, with the front beside it.
#   direct_test.sh <quillon> <scripts folder> <work folder> <case>
# Cases:
#   get-values     one FCGI_GET_VALUES record (request id 0) naming FCGI_MAX_CONNS four times, a request behind it:
#                  the reply is an FCGI_GET_VALUES_RESULT naming it once, the request is answered, and the process
#                  lives on and serves the front
#   stop-transfer  a download taken at a steady 320 KiB/s (a web server passing bytes on as they come) does not
#                  hold up a stop: quillon ends within 5 s, logging its sessions out and removing their folders
set -uo pipefail
quillon=$1
scripts=$2
work=$3
case_name=$4
# shellcheck source=../support/e2e.sh
source "$(dirname "$0")/../support/e2e.sh"

own_stack
client="$(dirname "$0")/fcgi_direct.py"

case "$case_name" in
get-values)
  start_stack 4
  pid=$(cat "$state/quillon.pid")
  reply=$(timeout 30 python3 "$client" get-values "$fcgi_port" FCGI_MAX_CONNS 4 "action=getProductVersion")
  echo "$reply"
  read -r kind request_id names <<<"$(head -1 <<<"$reply")"
  if [ "$kind" != 10 ] || [ "${request_id:-}" != 0 ]; then fail "no FCGI_GET_VALUES_RESULT record came: $reply"; fi
  named=$(tr ' ' '\n' <<<"${names:-}" | grep -c '^FCGI_MAX_CONNS=')
  [ "$named" = 1 ] || fail "the reply names FCGI_MAX_CONNS $named times: $reply"
  read -r _ answered ended <<<"$(sed -n 2p <<<"$reply")"
  if [ "${ended:-}" != end-request ] || [ "${answered:-0}" -eq 0 ]; then
    fail "the request behind the record was not answered: $reply"
  fi
  code=$(curl -sS -o "$work/version" -w '%{http_code}' --max-time 10 --data "action=getProductVersion" "$url")
  [ "$code" = 200 ] || fail "the front after the record: $code $(head -c 200 "$work/version")"
  kill -0 "$pid" 2>/dev/null || fail "quillon ended: $(tail -5 "$state/quillon.out")"
  ;;

stop-transfer)
  # 64 MiB at 320 KiB/s would take about 200 s.
  size=67108864
  seed_package_size "$size"
  # Level 5 writes the debug lines, the teardown's among them.
  start_stack 4 --TraceLevel=5
  jar="$work/admin.jar"
  sid=$(admin_session "$jar")
  [ -n "$sid" ] || { fail "no session"; exit 1; }
  link=$(publish_link "$jar" 202)
  [ -n "$link" ] || { fail "package 202 was not published"; exit 1; }
  folder="$state/data/CorvaneLab/Quillon/SidStorage/$sid"
  [ -d "$folder" ] || fail "the session has no folder $folder"
  # 32 KiB every 100 ms, for 60 s at most: the stop comes long before the file's end.
  python3 "$client" download "$fcgi_port" "action=getPublishedPackage&TQPKG_LINK_ID=$link" "$sid" 32768 0.1 60 \
    "$work/download" &
  reader=$!
  wait_for "$work/download.started" 200 || { fail "the download did not begin"; exit 1; }
  sleep 2
  kill -0 "$reader" 2>/dev/null || fail "the download ended before the stop: $(cat "$work/download")"
  # SIGTERM, quillon's stop control, as stop-stack.sh sends it; the front stays up with its kept connections.
  took=$(python3 "$client" stop "$(cat "$state/quillon.pid")" 20)
  if [ "$took" = alive ]; then
    fail "quillon still ran 20 s after its stop beside a steady reader"
  else
    echo "quillon stopped in $took s"
    [ "$(echo "$took < 5" | bc)" = 1 ] || fail "quillon took $took s to stop beside a steady reader"
  fi
  "$scripts/stop-stack.sh" "$state" >/dev/null
  wait "$reader"
  echo "download: $(cat "$work/download")"
  read -r taken ended _ <"$work/download"
  [ "$ended" != bounded ] || fail "the download went on after the stop: $(cat "$work/download")"
  [ "${taken:-0}" -lt "$size" ] || fail "the download came whole: $(cat "$work/download")"
  cat "$state"/data/CorvaneLab/Quillon/trace*.log >"$work/trace" 2>/dev/null
  # The stop logs the session out at the administration server and leaves its folder to the session storage's
  # removal at exit.
  for line in "Remove sessions data" "I've got 1 opened sessions" "OrvoautDecorator::Disconnect" \
              "Session manager has been deleted." "quillon ended"; do
    grep -q "$line" "$work/trace" || fail "the trace lacks the teardown's \"$line\""
  done
  [ ! -e "$folder" ] || fail "the session's folder outlived the stop"
  ;;

*)
  echo "direct_test.sh: unknown case '$case_name'" >&2
  exit 2
  ;;
esac

[ "$failures" = 0 ] && echo "PASS"
exit "$failures"
