#!/usr/bin/env bash
# Reports, dashboards, the start panel and host details end to end: quillon on the embedded administration
# server behind HAProxy, driven with curl as the console's pages drive it: the report list, a report run and
# polled, its page, chart and data file, a dashboard drawn and shown, the panel's counts, a host's details, ids
# that name no file, a session's folder that can hold no file (the journal says why, once). With "pdf": PDF reports made, polled and downloaded, a PDF export collected through its
# refresh page, and a report asked for by a long name while the session's folder fails (the journal names the folder).
#   reports_test.sh <quillon> <scripts folder> <work folder> [pdf]
set -uo pipefail
quillon=$1
scripts=$2
work=$3
part=${4:-pages}
# shellcheck source=../support/e2e.sh
source "$(dirname "$0")/../support/e2e.sh"

export ORVOAUT_SAMPLE_PASSWORD="e2e-$RANDOM-pw"
state="$work/stack"
trap '"$scripts/stop-stack.sh" "$state" >/dev/null 2>&1' EXIT

start_stack 4
sessions="$state/data/CorvaneLab/Quillon/SidStorage"
jar="$work/admin.jar"

# collect <form data>: starts an action answered with an action id and polls it (at most 10 s) into $work/body.
collect() {
  local form=$1 action body id pending
  action=$(sed -n 's/^action=\([^&]*\).*/\1/p' <<<"$form")
  body=$(request "$jar" "$form")
  id=$(action_id_of "$body")
  [ -n "$id" ] || { echo "$action was not answered with an action id: $body"; return 1; }
  for _ in $(seq 1 100); do
    request "$jar" "action=$action&action_id=$id" -o "$work/body"
    pending=$(action_id_of "$(head -c 300 "$work/body" | tr -d '\0')")
    [ -z "$pending" ] && return 0
    sleep 0.1
  done
  echo "$action never finished"
  return 1
}
content_type() { sed -n 's/^[Cc]ontent-[Tt]ype: *\(.*\)\r$/\1/p' "$work/head"; }

request "$jar" "action=userLogin&username=admin&password=$ORVOAUT_SAMPLE_PASSWORD" >/dev/null
sid=$(sid_of "$jar")
[ -n "$sid" ] || { echo "FAIL: no login: $(cat "$work/head")" >&2; exit 1; }
folder="$sessions/$sid"

if [ "$part" = pages ]; then
  # --- the report list, a report run, its page, chart and data file -------------------------------
  collect "action=getEnumReports" || fail "getEnumReports"
  grep -q '"RPT_DN" : "Anti-virus bases"' "$work/body" || fail "report list: $(head -c 400 "$work/body")"
  [ "$(grep -o '"RPT_DN" : "[^"]*"' "$work/body" | head -1)" = '"RPT_DN" : "Anti-virus bases"' ] ||
    fail "report list order: $(grep -o '"RPT_DN" : "[^"]*"' "$work/body")"

  collect "action=executeReport&RPT_ID=3" || fail "executeReport"
  grep -q '"action" : "executeReport"' "$work/body" || fail "executeReport: $(cat "$work/body")"
  [ -s "$folder/data3.xml" ] && [ -s "$folder/chart3.png" ] || fail "the report's files: $(ls "$folder")"

  request "$jar" "action=exportHTML&RPT_ID=3" -o "$work/page.html"
  [ "$(content_type)" = "text/html; charset=utf-8" ] || fail "exportHTML head: $(cat "$work/head")"
  grep -q '<title>Viruses found</title>' "$work/page.html" && grep -q 'action=getReportIMG&amp;RPT_ID=3&amp;cb=' "$work/page.html" ||
    fail "exportHTML page: $(head -c 400 "$work/page.html")"

  request "$jar" "action=getReportIMG&RPT_ID=3" -o "$work/chart.png"
  [ "$(content_type)" = "image/png;" ] || fail "getReportIMG head: $(cat "$work/head")"
  cmp -s "$work/chart.png" "$folder/chart3.png" || fail "getReportIMG bytes differ from the chart file"

  collect "action=exportXML&RPT_ID=3" || fail "exportXML"
  cmp -s "$work/body" "$folder/data3.xml" || fail "exportXML bytes: $(head -c 300 "$work/body")"
  grep -qi '^content-disposition: attachment; filename="Viruses found.xml"' "$work/head" ||
    fail "exportXML head: $(cat "$work/head")"

  # --- ids that name no file ----------------------------------------------------------------------
  for id in "../x" "1/2" "" "12a"; do
    body=$(request "$jar" "action=getReportIMG&RPT_ID=$id")
    grep -q '^{"action":"getReportIMG","error":{"id":0,' <<<"$body" || fail "RPT_ID '$id': $body"
  done
  body=$(request "$jar" "action=downloadPDFReport&RPT_NAME=../$sid/data3.xml")
  grep -q '^{"action":"downloadPDFReport","error":{"id":0,' <<<"$body" || fail "RPT_NAME outside the folder: $body"

  # --- a dashboard drawn, then shown ----------------------------------------------------------------
  collect "action=createDashboard&TQDSH_OPT_FILENAME=21" || fail "createDashboard"
  grep -q '"action" : "createDashboard"' "$work/body" || fail "createDashboard: $(cat "$work/body")"
  request "$jar" "action=getDashboard&TQDSH_OPT_FILENAME=21" -o "$work/dashboard.png"
  cmp -s "$work/dashboard.png" "$folder/dashboard21_0.png" || fail "getDashboard bytes differ from the chart file"

  # --- the start panel and a host ---------------------------------------------------------------------
  collect "action=getPanelData" || fail "getPanelData"
  grep -Eq '"hosts" : [0-9]+' "$work/body" && grep -q '"id" : -2,' "$work/body" ||
    fail "getPanelData: $(cat "$work/body")"
  collect "action=getHostInfo&TQHST_WKS_HOSTNAME=1a2b0001-0001-4001-a001-000000100001" || fail "getHostInfo"
  grep -q '"TQHST_WKS_DN" : "WKS-002"' "$work/body" || fail "getHostInfo: $(head -c 400 "$work/body")"

  # --- a session's folder that can hold no file: the answers as before, and the journal says why, once --------
  # A file in the folder's place fails even root's writes, as a full disk fails the service's user's.
  mv "$folder" "$folder.aside" && echo "not a folder" >"$folder"
  for run in 1 2; do
    collect "action=executeReport&RPT_ID=3" || fail "executeReport into a file, run $run"
    grep -q '"error"' "$work/body" || fail "executeReport into a file, run $run: $(head -c 300 "$work/body")"
  done
  body=$(request "$jar" "action=getReportIMG&RPT_ID=3")
  grep -q '^{"action":"getReportIMG","error":' <<<"$body" || fail "getReportIMG from a file: $body"
  # The journal names the folder by its session id's first characters.
  for line in "can't write the report $sessions/${sid:0:4}…/data3.xml: Not a directory" \
              "can't open image in $sessions/${sid:0:4}…: Not a directory"; do
    count=$(grep -cF "Quillon: $line" "$state/quillon.out")
    [ "$count" = 1 ] || fail "the journal holds \"$line\" $count times"
  done

else
  # --- PDF reports ------------------------------------------------------------------------------------
  collect "action=createPDFReport&RPT_TYPE=PDF&RPT_ID=3" || fail "createPDFReport"
  name=$(sed -n 's/.*"RPT_NAME" *: *"\([^"]*\)".*/\1/p' "$work/body")
  if [ -z "$name" ]; then
    fail "createPDFReport named no file: $(cat "$work/body")"
  else
    request "$jar" "action=downloadPDFReport" --data-urlencode "RPT_NAME=$name" -o "$work/report.pdf"
    [ "$(head -c 5 "$work/report.pdf")" = "%PDF-" ] || fail "downloadPDFReport: $(head -c 300 "$work/report.pdf")"
    grep -qi "^Content-Type: application/pdf; charset='UTF-8'" "$work/head" || fail "downloadPDFReport head: $(cat "$work/head")"
  fi

  body=$(request "$jar" "action=exportReport&RPT_TYPE=PDF&RPT_ID=1")
  id=$(sed -n 's/.*action_id=\([0-9]*\)".*/\1/p' <<<"$body")
  [ -n "$id" ] || fail "exportReport PDF did not answer the refresh page: $body"
  for _ in $(seq 1 100); do
    request "$jar" "action=exportReport&action_id=$id" -o "$work/export.pdf"
    grep -q 'http-equiv="refresh"' "$work/export.pdf" || break
    sleep 0.1
  done
  [ "$(head -c 5 "$work/export.pdf")" = "%PDF-" ] || fail "exportReport PDF: $(head -c 300 "$work/export.pdf")"

  # --- a report asked for while the session's folder fails: the journal names the folder, not the name asked --
  mv "$folder" "$folder.aside" && echo "not a folder" >"$folder"
  asked=$(printf 'A%.0s' $(seq 1 60000))
  body=$(request "$jar" "action=downloadPDFReport" --data-urlencode "RPT_NAME=$asked")
  grep -q '^{"action":"downloadPDFReport","error":' <<<"$body" || fail "downloadPDFReport from a file: ${body:0:300}"
  line="can't open PDF report in $sessions/${sid:0:4}…: Not a directory"
  count=$(grep -cxF "Quillon: $line" "$state/quillon.out")
  [ "$count" = 1 ] || fail "the journal holds \"$line\" $count times"
  grep -q 'AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA' "$state/quillon.out" &&
    fail "the journal holds the name asked for: $(grep -o "^Quillon: can't open PDF report.\{0,150\}" "$state/quillon.out")"
fi

if [ "$failures" -ne 0 ]; then
  echo "quillon output:" >&2
  tail -50 "$state/quillon.out" >&2
  exit 1
fi
echo "e2e reports ($part): ok"
