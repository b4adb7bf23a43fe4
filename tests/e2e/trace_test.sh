#!/usr/bin/env bash
# The trace through HAProxy: what clients send cannot write lines of it, no session id is written in it, and one
# anonymous client's flood grows it little.
#   trace_test.sh <quillon> <scripts folder> <work folder> <case>
# Cases:
#   forged-lines  at TraceLevel 5, line breaks and tabs in an anonymous action's name, a login's user name, a
#                 logged-in action's name and a profile name: every line after a record's first begins with a tab,
#                 no carriage return is left alone, and the values are there
#   session-ids   at TraceLevel 5, a login, a second login with its cookie, a report run, missing report files, a
#                 session that expires, a logout and a stop: no session's id is anywhere in the trace, its folder
#                 shows as its first four characters and "…", the answers to the missing files name the file alone,
#                 and the diagnostics name source files from the source tree
#   control-bytes at TraceLevel 5, ESC sequences, BEL, NUL, BS, DEL and C1 controls in an anonymous action's name,
#                 a login's user name and a logged-in action's parameter: none of those bytes is in the trace, each
#                 is written as a visible escape beside the printable rest
#   storage-failure
#                 at TraceLevel 5, a report run while the session's folder cannot be written: the administration
#                 server's error description names the folder, and the trace shows its session id cut
#   every-record  at TraceLevel 5, ten sessions asking a hundred requests at about 20 a second: every request's
#                 parameter dump is written, and no record of Info or Debug is counted in a summary line
#   flood         at TraceLevel 3, one anonymous client on a kept connection as fast as it can for 10 s, every other
#                 request naming an action ever new: the trace grows by well under 500 kB, every request is written
#                 or counted, and after a quiet second the record is written again
set -uo pipefail
quillon=$1
scripts=$2
work=$3
case_name=$4
# shellcheck source=../support/e2e.sh
source "$(dirname "$0")/../support/e2e.sh"

own_stack
trace_files() { cat "$state"/data/CorvaneLab/Quillon/trace_*.log; }
jar="$work/admin.jar"
login() {
  sid=$(admin_session "$jar")
  [ -n "$sid" ] || { echo "FAIL: no session after the login" >&2; exit 1; }
}
# send_values <action> <user name> <profile name>: at TraceLevel 5, each value (URL-encoded) where a client can send
# it: an anonymous action's name, a refused login's user name, and a profile's name in a logged-in action.
send_values() {
  start_stack 4 --TraceLevel=5
  curl -sS "$url?action=$1" >/dev/null
  request "$work/other.jar" "action=userLogin&username=$2&password=wrong" >/dev/null
  login
  answer "$jar" "action=getPolicyProfile&id=1&TBV_POLICY_PROF_NAME=$3" >/dev/null
}
# Record lines begin with their time, the header and footer with their date; any other line continues a record.
record_or_boundary='^([0-9]{2}:[0-9]{2}:[0-9]{2}\.[0-9]{3}\t[0-9]+\t0x[0-9a-f]+\t(Unknown|Debug|Info|Warning|Error|Fatal)\t\[quillon\]\t|[0-9]{2}/[0-9]{2}/[0-9]{2} [0-9:]{8} GMT [-+][0-9]{2}:00\tInfo\t\[logger\]\t(start|end) at )'

case "$case_name" in
forged-lines)
  send_values "nosuch%0D%0AFORGED-A%09Error%09%5Bquillon%5D%09x%0Alf-B%0Dcr-C" \
              "admin%0D%0AFORGED-D%0D%0A01:02:03.004%09Error" "nosuch%0D%0AFORGED-F%09Error"
  request "$jar" "action=nosuch%0AFORGED-E%09Error" >/dev/null
  "$scripts/stop-stack.sh" "$state" >/dev/null 2>&1
  trace_files >"$work/trace"

  grep -navP "$record_or_boundary|^\t" "$work/trace" | head -5 >"$work/odd"
  [ -s "$work/odd" ] && fail "lines that are neither a record nor go on behind a tab: $(cat "$work/odd")"
  grep -naP '\r(?!$)' "$work/trace" | head -3 >"$work/cr"
  [ -s "$work/cr" ] && fail "a carriage return not ending its line: $(cat -A "$work/cr" | cut -c1-200)"
  # The values, readable: each line a value breaks goes on behind a tab.
  for value in '\tFORGED-A\tError\t\[quillon\]\tx' '\tlf-B' '\tcr-C' '\tFORGED-D' '\t01:02:03\.004\tError' \
               '\tFORGED-E\tError' '\tFORGED-F\tError'; do
    grep -qaP "^$value" "$work/trace" || fail "no line of the trace begins with '$value'"
  done
  ;;

session-ids)
  start_stack 4 --TraceLevel=5
  login
  request "$jar" "action=userLogin&username=admin&password=$ORVOAUT_SAMPLE_PASSWORD" >/dev/null
  [ "$(sid_of "$jar")" = "$sid" ] || fail "the login with the session's cookie changed its session"
  answer "$jar" "action=executeReport&RPT_ID=3" >"$work/report"
  grep -q '"action" : "executeReport"' "$work/report" || fail "executeReport: $(head -c 300 "$work/report")"
  for form in "action=getReportIMG&RPT_ID=5" "action=getDashboard&TQDSH_OPT_FILENAME=7" \
              "action=downloadPDFReport&RPT_NAME=nofile.pdf" "action=exportXML&RPT_ID=9"; do
    answer "$jar" "$form" >>"$work/answers"
  done
  expected=$(
    error_of getReportIMG 0 "can't open image chart5.png"; echo
    error_of getDashboard 0 "can't open image dashboard7_0.png"; echo
    error_of downloadPDFReport 0 "can't open PDF report nofile.pdf"; echo
    error_of exportXML 0 "can't open XML report data9.xml"; echo
  )
  [ "$(cat "$work/answers")" = "$expected" ] || fail "the answers to missing files: $(cat "$work/answers")"
  # A second session ends with the stop, the first with its logout.
  second="$work/second.jar"
  request "$second" "action=userLogin&username=admin&password=$ORVOAUT_SAMPLE_PASSWORD" >/dev/null
  second_sid=$(sid_of "$second")
  request "$jar" "action=userLogout" >/dev/null
  "$scripts/stop-stack.sh" "$state" >/dev/null 2>&1
  # A session that expires, in a start of its own: so short a timeout would end the first on a loaded machine.
  start_stack 4 --TraceLevel=5 --SessionTimeout=2
  expiring="$work/expiring.jar"
  request "$expiring" "action=userLogin&username=admin&password=$ORVOAUT_SAMPLE_PASSWORD" >/dev/null
  expiring_sid=$(sid_of "$expiring")
  [ -n "$expiring_sid" ] || fail "no session to expire"
  for _ in $(seq 60); do
    [ -n "$expiring_sid" ] && [ -d "$state/data/CorvaneLab/Quillon/SidStorage/$expiring_sid" ] || break
    sleep 0.5
  done
  [ -d "$state/data/CorvaneLab/Quillon/SidStorage/$expiring_sid" ] && fail "the idle session did not expire"
  "$scripts/stop-stack.sh" "$state" >/dev/null 2>&1
  trace_files >"$work/trace"

  grep -qF "Expire action started for SID=${expiring_sid:0:4}…" "$work/trace" || fail "no expiry of the idle session in the trace"
  for id in "$sid" "$second_sid" "$expiring_sid"; do
    [ -n "$id" ] || { fail "no second session"; continue; }
    grep -n -m3 "$id" "$work/trace" | cut -c1-300 >&2 && fail "the trace holds the session id $id"
  done
  short="${sid:0:4}…"
  for line in "EXECUTE COMMAND ExecuteReport id:3 path:$state/data/CorvaneLab/Quillon/SidStorage/$short" \
              "Deleting $short folder..." "load report from $state/data/CorvaneLab/Quillon/SidStorage/$short/data9.xml" \
              "can't open image chart5.png"; do
    grep -qF "$line" "$work/trace" || fail "the trace lacks '$line'"
  done
  grep -q "Throw in function" "$work/trace" || fail "no diagnostics in the trace"
  root=$(cd "$scripts/.." && pwd)
  grep -F "Throw in function" "$work/trace" | grep -vE $'\t''src/[a-z_]+/[A-Za-z]+\.(cpp|h)\([0-9]+\): Throw in function ' |
    head -3 >"$work/throws"
  [ -s "$work/throws" ] && fail "diagnostics naming no source file of the tree: $(cat "$work/throws")"
  grep -qF "$root/src/" "$work/trace" && fail "the trace names the source folder: $(grep -m1 -F "$root/src/" "$work/trace")"
  ;;

control-bytes)
  send_values "ctl%1B%5B31mRED%07%00NUL%7FDEL%C2%9BC1%08BS-A" "admin%1B%5D0%3Btitle%07%C2%85NEL-B" \
              "p%1B%5B2J%00%7F%C2%9F%9B-C"
  "$scripts/stop-stack.sh" "$state" >/dev/null 2>&1
  trace_files >"$work/trace"

  # C0 but tab and line breaks, DEL, and C1 as a character or as a byte outside one.
  python3 - "$work/trace" >"$work/controls" <<'EOF'
import re
import sys

text = open(sys.argv[1], "rb").read().decode("utf-8", "surrogateescape")
for number, line in enumerate(text.split("\n"), 1):
    if re.search("[\x00-\x08\x0b\x0c\x0e-\x1f\x7f\x80-\x9f\udc80-\udc9f]", line.rstrip("\r")):
        print("%d: %r" % (number, line[:200]))
EOF
  [ -s "$work/controls" ] && fail "control bytes in the trace: $(head -3 "$work/controls")"
  for value in 'ctl\x1b[31mRED\x07\x00NUL\x7fDEL\xc2\x9bC1\x08BS-A' 'admin\x1b]0;title\x07\xc2\x85NEL-B' \
               'p\x1b[2J\x00\x7f\xc2\x9f\x9b-C'; do
    grep -qF "$value" "$work/trace" || fail "the trace lacks '$value'"
  done
  ;;

storage-failure)
  start_stack 4 --TraceLevel=5
  login
  # A full disk or an I/O error as the administration server meets it: the session's folder cannot be written.
  folder="$state/data/CorvaneLab/Quillon/SidStorage/$sid"
  rm -rf "$folder" && touch "$folder"
  answer "$jar" "action=executeReport&RPT_ID=3" >"$work/report"
  [ "$(cat "$work/report")" = "$(error_of executeReport 0 InternalServerError)" ] ||
    fail "executeReport: $(head -c 300 "$work/report")"
  "$scripts/stop-stack.sh" "$state" >/dev/null 2>&1
  trace_files >"$work/trace"

  grep -n -m3 "$sid" "$work/trace" | cut -c1-300 >&2 && fail "the trace holds the session id $sid"
  description="[cgictl::Error::tag_ComDescription*] = cannot write $state/data/CorvaneLab/Quillon/SidStorage/${sid:0:4}…/data3.xml"
  grep -qF "$description" "$work/trace" || fail "the trace lacks '$description'"
  ;;

every-record)
  start_stack 4 --TraceLevel=5
  for n in $(seq 10); do
    [ -n "$(admin_session "$work/$n.jar")" ] || fail "no session $n"
  done
  # Ten sessions, each asking every half second: about 20 requests a second in all.
  for n in $(seq 10); do
    (
      for i in $(seq 10); do
        curl -sS -b "$work/$n.jar" --data "action=getUserName&probe=$n-$i" "$url" >/dev/null
        sleep 0.5
      done
    ) &
  done
  wait
  "$scripts/stop-stack.sh" "$state" >/dev/null 2>&1
  trace_files >"$work/trace"

  for n in $(seq 10); do
    for i in $(seq 10); do
      grep -qx $'\t'"probe:$n-$i" "$work/trace" || fail "no parameter dump of request $n-$i"
    done
  done
  grep -nE $'\t(Info|Debug)\t.* more like this in the last second\\)$' "$work/trace" | head -3 >"$work/summaries"
  [ -s "$work/summaries" ] && fail "records of Info or Debug counted: $(cat "$work/summaries")"
  ;;

flood)
  start_stack 4 --TraceLevel=3
  curl -sS "$url?action=getUserName" >/dev/null
  before=$(trace_files | wc -c)
  # One client on one kept connection, as fast as the front answers it, for 10 s.
  sent=$(python3 - "$http_port" <<'EOF'
import http.client
import sys
import time

connection = http.client.HTTPConnection("127.0.0.1", int(sys.argv[1]), timeout=10)
sent = 0
end = time.monotonic() + 10
while time.monotonic() < end:
    # Every other request names an action ever new: its diagnostic is a new text each time.
    action = "nosuch%d" % sent if sent % 2 else "getUserName"
    connection.request("GET", "/cgi-bin/tbvwc?action=" + action)
    answer = connection.getresponse()
    answer.read()
    sent += 1
print(sent)
EOF
  )
  grown=$(($(trace_files | wc -c) - before))
  echo "$sent requests in 10 s grew the trace by $grown bytes"
  # Each request wrote three records of about 650 bytes in all: the few hundred requests of a loaded machine grew the
  # trace past the bound as well.
  [ "${sent:-0}" -ge 300 ] || fail "only ${sent:-0} requests in 10 s"
  [ "$grown" -lt 100000 ] || fail "the trace grew by $grown bytes"

  # After a quiet second the same request is written again.
  sleep 1.5
  curl -sS "$url?action=getUserName" >/dev/null
  "$scripts/stop-stack.sh" "$state" >/dev/null 2>&1
  trace_files >"$work/trace"
  tail -n 12 "$work/trace" | grep -q $'\tSID is empty or was not received.$' ||
    fail "the request after a quiet second was not written: $(tail -n 12 "$work/trace")"
  # Every request is in the trace: written, or counted in a line after the record it repeats.
  written=$(grep -c $'\tSID is empty or was not received.$' "$work/trace")
  counted=$(sed -n 's/.*\tSID is empty or was not received. (\([0-9]*\) more like this in the last second)$/\1/p' \
              "$work/trace" | awk '{ sum += $1 } END { print sum + 0 }')
  [ $((written + ${counted:-0})) -eq $((sent + 2)) ] ||
    fail "$written written and ${counted:-0} counted of $((sent + 2)) requests"
  [ "$written" -le 14 ] || fail "$written records of one flood of 10 s written"
  ;;

*)
  echo "trace_test.sh: unknown case '$case_name'" >&2
  exit 2
  ;;
esac

[ $failures -eq 0 ] && echo "PASS" || exit 1
