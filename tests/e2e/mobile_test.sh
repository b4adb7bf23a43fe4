#!/usr/bin/env bash
# Mobile devices end to end, quillon on the embedded administration server behind HAProxy, driven with
# curl: users and devices, a command posted, recalled and deleted, a device deleted, the journal and a
# photo, an enrollment package created with its QR code, its file fetched through the QR link without a
# cookie and by the console with a byte range, an iOS section, and a policy exported as a profile (the
# file gone afterwards). The self-service portal account is the sample account "operator".
#   mobile_test.sh <quillon> <quillon-protect> <scripts folder> <work folder>
set -uo pipefail
quillon=$1
protect=$2
scripts=$3
work=$4
# shellcheck source=../support/e2e.sh
source "$(dirname "$0")/../support/e2e.sh"

export ORVOAUT_SAMPLE_PASSWORD="e2e-$RANDOM-pw"
state="$work/stack"
trap '"$scripts/stop-stack.sh" "$state" >/dev/null 2>&1' EXIT
pick_port http_port
pick_port fcgi_port

export QUILLON_SETTINGS="$work/quillon.conf"
portal_secret=$(printf '%s\n' "$ORVOAUT_SAMPLE_PASSWORD" | "$protect" --create-key --key-file "$work/quillon.key") ||
  { echo "FAIL: quillon-protect failed" >&2; exit 1; }
chmod 600 "$work/quillon.key"
{
  echo "SSPUserDownloader=operator"
  echo "SSPUserData=$portal_secret"
  echo "SSPHostDownloader=http://127.0.0.1:$http_port"
} >"$QUILLON_SETTINGS"
if ! "$scripts/start-stack.sh" --state "$state" --http-port "$http_port" --fcgi-port "$fcgi_port" \
       --quillon "$quillon" --childs 4 -- --TraceLevel=5 >"$work/stack.out"; then
  echo "FAIL: the stack did not start" >&2
  exit 1
fi
url="http://127.0.0.1:$http_port/cgi-bin/tbvwc"
sessions="$state/data/CorvaneLab/Quillon/SidStorage"

# ask <jar> <form data> [more curl arguments]: the answer, polled for while the action is pending (at most
# 10 s).
ask() {
  local jar=$1 data=$2 body id action
  shift 2
  body=$(request "$jar" "$data" "$@")
  id=$(action_id_of "$body")
  [ -z "$id" ] && { echo "$body"; return 0; }
  action=$(sed -n 's/.*action=\([A-Za-z]*\).*/\1/p' <<<"$data")
  for _ in $(seq 1 100); do
    body=$(request "$jar" "action=$action&action_id=$id" "$@")
    [ -z "$(action_id_of "$body")" ] && { echo "$body"; return 0; }
    sleep 0.1
  done
  echo "$body"
  return 1
}

jar="$work/admin.jar"
request "$jar" "action=userLogin&username=admin&password=$ORVOAUT_SAMPLE_PASSWORD" >/dev/null
sid=$(sid_of "$jar")
[ -n "$sid" ] || fail "no session after the login"

# --- users and devices ------------------------------------------------------------------------
body=$(ask "$jar" "action=getUsersMDM")
grep -q '"TQSPL_USER_NAME" : "aberg"' <<<"$body" || fail "getUsersMDM: $(head -c 300 <<<"$body")"
body=$(ask "$jar" "action=getDevicesMDM")
grep -q '"devices" : \[' <<<"$body" && grep -q '"TQMDM_DEVICE_ID" : "1001"' <<<"$body" ||
  fail "getDevicesMDM: $(head -c 300 <<<"$body")"
body=$(ask "$jar" "action=findDevicesMDM&sortBy=Dev_Id&sortOrder=0&pageNumQuery=2")
grep -q '"count" : "7"' <<<"$body" && grep -q '"pageNumQuery" : "2"' <<<"$body" ||
  fail "findDevicesMDM: $(tail -c 300 <<<"$body")"

# --- a command posted, recalled and deleted; a device deleted ----------------------------------
body=$(ask "$jar" "action=postCommandMDM&commandType=Message&deviceID=1001")
guid=$(grep -B6 '"TQMDM_CMD_TYPE" : "Message"' <<<"$body" | sed -n 's/.*"TQMDM_CMD_GUID" : "\([^"]*\)".*/\1/p' | head -1)
[ -n "$guid" ] || fail "postCommandMDM: $(head -c 600 <<<"$body")"
body=$(ask "$jar" "action=recallCommandMDM&commandType=Message&commandGuid=$guid&deviceID=1001")
grep -q '"action" : "recallCommandMDM"' <<<"$body" || fail "recallCommandMDM: $(head -c 300 <<<"$body")"
body=$(ask "$jar" "action=deleteCommandMDM&commandGuid=$guid&deviceID=1001")
grep -q '"action" : "deleteCommandMDM"' <<<"$body" && ! grep -q "$guid" <<<"$body" ||
  fail "deleteCommandMDM: $(head -c 300 <<<"$body")"
body=$(ask "$jar" "action=getDeviceCommands&deviceID=12abc")
grep -q '"error"' <<<"$body" || fail "getDeviceCommands with a bad id: $body"
body=$(ask "$jar" "action=deleteDevice&deviceID=1004")
[ "$(tr -d ' \n' <<<"$body")" = '{"action":"deleteDevice","data":[]}' ] || fail "deleteDevice: $body"

# --- the journal and a photo -----------------------------------------------------------------
body=$(ask "$jar" "action=getDeviceJournalRecords&deviceID=1001")
grep -q '"recordID" : "3"' <<<"$body" && grep -q '"Photos" : "3"' <<<"$body" ||
  fail "getDeviceJournalRecords: $(head -c 300 <<<"$body")"
curl -sS -b "$jar" -D "$work/head" -o "$work/photo.jpg" --data "action=getDeviceJournalRecordPhoto&deviceID=1001&recordID=3&photoID=0" "$url"
grep -qi '^content-type: *image/jpeg' "$work/head" || fail "photo head: $(cat "$work/head")"
[ "$(head -c 2 "$work/photo.jpg" | od -An -tx1 | tr -d ' ')" = ffd8 ] || fail "the photo is no JPEG"

# --- an iOS section --------------------------------------------------------------------------
body=$(ask "$jar" "action=getProvProfilesIOSMDM&HOST_ID=1a2b0028-0028-4028-a028-000000100028")
[ "$body" = '{}' ] || fail "getProvProfilesIOSMDM: $body"
body=$(ask "$jar" "action=getCommonSettingsIOSMDM&HOST_ID=1a2b0028-0028-4028-a028-000000100028")
grep -q '"DeviceName":"Anna' <<<"$body" || fail "getCommonSettingsIOSMDM: $body"

# --- an enrollment package and its QR code ---------------------------------------------------
body=$(ask "$jar" "action=createEnrollmentPackageMDM&locationHref=http://127.0.0.1/")
package=$(sed -n 's/.*"packageID" : "\([0-9]*\)".*/\1/p' <<<"$body")
[ -n "$package" ] || fail "createEnrollmentPackageMDM: $body"
link="http://127.0.0.1:$http_port/cgi-bin/tbvwc/?action=getPackageDataQRMDM&packageID=$package"
curl -sS -b "$jar" -D "$work/head" -o "$work/qr.png" --data-urlencode "url=$link" --data "action=generateQRCode" "$url"
grep -qi '^content-type: *image/png' "$work/head" || fail "QR head: $(cat "$work/head")"
if command -v zbarimg >/dev/null; then
  [ "$(zbarimg -q --raw "$work/qr.png" 2>/dev/null)" = "$link" ] || fail "the QR code does not hold the package's link"
fi

# --- the package's file through the QR link exactly as listed, without a cookie -----------------
curl -sS -D "$work/head" -o "$work/qr-file" -A "Mozilla/5.0 (iPhone; CPU iPhone OS 17_5 like Mac OS X)" "$link"
head -1 "$work/head" | grep -q '^HTTP/1.1 200' || fail "QR link status: $(cat "$work/head")"
grep -qi '^content-type: *application/x-apple-aspen-config' "$work/head" || fail "QR file head: $(cat "$work/head")"
length=$(sed -n 's/^[Cc]ontent-[Ll]ength: *\([0-9]*\).*/\1/p' "$work/head" | tr -d '\r')
[ -n "$length" ] && [ "$length" -gt 0 ] && [ "$length" = "$(stat -c %s "$work/qr-file")" ] ||
  fail "QR file: Content-Length '$length' for $(stat -c %s "$work/qr-file") bytes"

# --- the same file for the console, with a byte range ----------------------------------------
body=$(ask "$jar" "action=getPackageInfo&packageID=$package" -A "Mozilla/5.0 (iPhone)")
file_type=$(sed -n 's/.*"TQMDM_ENR_PKG_FILE_TYPE" : "\([^"]*\)".*/\1/p' <<<"$body" | head -1)
file_ext=$(sed -n 's/.*"TQMDM_ENR_PKG_FILE_EXT" : "\([^"]*\)".*/\1/p' <<<"$body" | head -1)
if [ -n "$file_type" ] && [ -n "$file_ext" ]; then
  # A GET: curl sends a byte range with it (with a body it would send an upload's Content-Range).
  file_url="$url?action=getPackageDataMDM&packageID=$package&fileType=$file_type&fileExt=$file_ext&fileSize=1"
  curl -sS -b "$jar" -D "$work/head" -o "$work/whole" -A "Mozilla/5.0 (iPhone)" "$file_url"
  curl -sS -b "$jar" -D "$work/head" -o "$work/part" -A "Mozilla/5.0 (iPhone)" -r 0-99 "$file_url"
  head -1 "$work/head" | grep -q ' 206' || fail "range status: $(cat "$work/head")"
  cmp -s "$work/part" <(head -c 100 "$work/whole") || fail "the range is not the file's first 100 bytes"
  [ "$(stat -c %s "$work/part")" = 100 ] || fail "range: $(stat -c %s "$work/part") bytes"
else
  fail "getPackageInfo: $(head -c 400 <<<"$body")"
fi

# --- a policy exported as a profile ------------------------------------------------------------
curl -sS -b "$jar" -D "$work/head" -o "$work/profile" -A "Mozilla/5.0 Chrome/120" \
  --data "action=exportPolicyToPlistXML&id=1&TBV_QLW_GROUP_ID=0" "$url"
grep -qi "^content-type: text/xml; charset='UTF-8'" "$work/head" && grep -qi 'filename=temp.mobileconfig' "$work/head" ||
  fail "profile head: $(cat "$work/head") $(head -c 300 "$work/profile")"
grep -q '<plist' "$work/profile" || fail "profile: $(head -c 300 "$work/profile")"
[ -e "$sessions/$sid/temp.mobileconfig" ] && fail "the exported profile was left in the session's folder"

# --- secrets stay out of the trace -------------------------------------------------------------
ask "$jar" "action=getAntiTheftRecoveryCode&hostID=1a2b0028-0028-4028-a028-000000100028" >"$work/code"
grep -q '493-201-883' "$work/code" || fail "getAntiTheftRecoveryCode: $(cat "$work/code")"
if grep -rq '493-201-883\|Kd8-2mQ' "$state/data" "$state/quillon.out" 2>/dev/null; then
  fail "a recovery code or package password reached the trace"
fi

if [ "$failures" -ne 0 ]; then
  echo "quillon output:" >&2
  tail -50 "$state/quillon.out" >&2
  exit 1
fi
echo "e2e mobile: ok"
