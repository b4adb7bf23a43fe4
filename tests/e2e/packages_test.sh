#!/usr/bin/env bash
# Published packages end to end: quillon on the embedded administration server behind HAProxy, driven with
# curl as a browser drives it: deploy to hosts and watch the installing hosts; publish two packages, poll the
# published list until both are complete, download one (the bytes the server's own package download gives);
# an empty package (incomplete, nothing to serve) and a 3 GB file (sparse, put in the folder before the first scan)
# listed with their sizes;
# drop two while a slow download of one runs (answered, both, once the download has ended, which gets every
# byte); with a local KDC, a Kerberos session publishes too.
#   packages_test.sh <quillon> <scripts folder> <work folder>
set -uo pipefail
quillon=$1
scripts=$2
work=$3
# shellcheck source=../support/e2e.sh
source "$(dirname "$0")/../support/e2e.sh"

export ORVOAUT_SAMPLE_PASSWORD="e2e-$RANDOM-pw"
# The sample data with executable 202 made 32 MB, so that a slow download of it takes a few seconds.
seed_package_size 33554432
state="$work/stack"
kdc="$work/kdc"
kstate="$work/kstack"
trap stop_stacks EXIT

start_stack 6
folder="$state/data/CorvaneLab/Quillon/PublishedPackage"

# status_of <list answer> <execId>: "<TQPKG_STATUS_FS> <TQPKG_LINK_ID>" of the package's row.
status_of() {
  tr -d '\n' <<<"$1" | sed 's/}/}\n/g' | grep "\"TQPKG_EXECID\" : \"$2\"" |
    sed -n 's/.*"TQPKG_LINK_ID" : "\([0-9A-F]*\)".*"TQPKG_STATUS_FS" : "\([0-9]*\)".*/\2 \1/p' | head -1
}
# published <jar> <execId>...: waits until every package's file is complete (at most 20 s).
published() {
  local jar=$1 list id
  shift
  for _ in $(seq 1 100); do
    list=$(answer "$jar" "action=getPublishedPackageList")
    local done=1
    for id in "$@"; do
      [ "$(status_of "$list" "$id" | cut -d' ' -f1)" = 1 ] || done=0
    done
    [ $done = 1 ] && return 0
    sleep 0.2
  done
  return 1
}

jar="$work/admin.jar"
request "$jar" "action=userLogin&username=admin&password=$ORVOAUT_SAMPLE_PASSWORD" >/dev/null
[ -n "$(sid_of "$jar")" ] || { echo "FAIL: no session" >&2; exit 1; }

# --- deployment ----------------------------------------------------------------------------
hosts="DEPLOYMENT_HOSTS=1a2b0000-0000-4000-a000-000000100000&DEPLOYMENT_HOSTS=1a2b0001-0001-4001-a001-000000100001"
body=$(answer "$jar" "action=deploymentHosts&PACKAGE_PRODUCT_ID=2&$hosts")
grep -q '"1a2b0001-0001-4001-a001-000000100001"' <<<"$body" || fail "deploymentHosts: $body"
body=$(answer "$jar" "action=getInstallingHosts&sortBy=TQHST_WKS_DN&sortOrder=1")
[ "$(grep -c '"TQHST_WKS_HOSTNAME"' <<<"$body")" = 2 ] || fail "getInstallingHosts: $body"
grep -q '"count" : "2"' <<<"$body" || fail "getInstallingHosts count: $body"
body=$(answer "$jar" "action=getCountInstallingHosts")
grep -q '"16" : "0"' <<<"$body" || fail "getCountInstallingHosts: $body"
body=$(answer "$jar" "action=deploymentHosts&PACKAGE_PRODUCT_ID=2&$hosts&DEPLOYMENT_USERS=u1")
grep -q '"error"' <<<"$body" || fail "users without passwords were accepted: $body"

# --- a 3 GB package file of the main server (-1), there before the folder is first scanned ----------------
big_rest="-1.901.1775831400.Corvane Archive_1.0"
link_big=$(printf '%s' "$big_rest" | md5sum | cut -c1-32 | tr a-f A-F)
truncate -s 3000000000 "$folder/$link_big.3000000000.$big_rest" || fail "no sparse file"

# --- publishing, listing, downloading -----------------------------------------------------
body=$(answer "$jar" "action=publishPackage&TQPKG_EXECID=201&TQPKG_EXECID=202&PackageFolder=/tmp")
[ "$body" = '{"action":"publishPackage","data":[{"TQPKG_EXECID":"201"},{"TQPKG_EXECID":"202"}]}' ] ||
  fail "publishPackage: $body"
grep -Eqi '^set-cookie: SID=' "$work/head" || fail "publishPackage without the cookie line: $(cat "$work/head")"
published "$jar" 201 202 || fail "the packages were not published: $(answer "$jar" action=getPublishedPackageList)"
list=$(answer "$jar" "action=getPublishedPackageList")
link201=$(status_of "$list" 201 | cut -d' ' -f2)
link202=$(status_of "$list" 202 | cut -d' ' -f2)
[ "${#link201}" = 32 ] && [ "${#link202}" = 32 ] || fail "no link ids: $list"
[ "$(find "$folder" -type f | wc -l)" = 3 ] || fail "files in the package folder: $(ls "$folder")"
# size_of <list answer> <execId>: the "TQPKG_SIZE" of the package's row.
size_of() {
  tr -d '\n' <<<"$1" | sed 's/}/}\n/g' | grep "\"TQPKG_EXECID\" : \"$2\"" |
    sed -n 's/.*"TQPKG_SIZE" : "\([0-9]*\)".*/\1/p' | head -1
}
[ "$(status_of "$list" 901)" = "1 $link_big" ] && [ "$(size_of "$list" 901)" = 3000000000 ] ||
  fail "the 3 GB package: $(status_of "$list" 901), size $(size_of "$list" 901)"

# An empty package keeps its file, but has nothing to serve: listed incomplete ("3", as after a restart, where its
# name is all that tells) with its link id and size 0, and its download answers an error, never an empty file.
body=$(answer "$jar" "action=publishPackage&TQPKG_EXECID=402")
[ "$body" = '{"action":"publishPackage","data":[{"TQPKG_EXECID":"402"}]}' ] || fail "publishPackage 402: $body"
for _ in $(seq 1 100); do
  list=$(answer "$jar" "action=getPublishedPackageList")
  [ "$(status_of "$list" 402 | cut -d' ' -f1)" = 3 ] && break
  sleep 0.2
done
link402=$(status_of "$list" 402 | cut -d' ' -f2)
[ "$(status_of "$list" 402 | cut -d' ' -f1)" = 3 ] && [ "${#link402}" = 32 ] && [ "$(size_of "$list" 402)" = 0 ] ||
  fail "the empty package: $list"
ls "$folder" | grep -q "^$link402\.0\.-1\.402\." ||
  fail "the empty package's file: $(ls "$folder")"
curl -sS -b "$jar" -D "$work/empty.head" -o "$work/402.bin" "$url?action=getPublishedPackage&TQPKG_LINK_ID=$link402"
! grep -qi '^content-type: application/exe' "$work/empty.head" && grep -q '"error"' "$work/402.bin" ||
  fail "the empty package's download: $(cat "$work/empty.head" "$work/402.bin")"

curl -sS -b "$jar" -D "$work/download.head" -o "$work/201.bin" -A "Mozilla/5.0 Chrome/120" \
  "$url?action=getPublishedPackage&TQPKG_LINK_ID=$link201" || fail "download failed"
grep -qi '^content-type: application/exe' "$work/download.head" || fail "download head: $(cat "$work/download.head")"
grep -qi '^content-disposition: attachment; filename=Corvane Endpoint Security_11.0.1.90.exe' "$work/download.head" ||
  fail "download name: $(cat "$work/download.head")"
id=$(action_id_of "$(request "$jar" "action=getPackageData&TQPKG_EXECID=201" -A curl)")
for _ in $(seq 1 100); do
  curl -sS -b "$jar" -o "$work/201.server" --data "action=getPackageData&action_id=$id" "$url"
  [ -n "$(action_id_of "$(head -c 200 "$work/201.server" | tr -d '\0')")" ] || break
  sleep 0.1
done
[ "$(stat -c %s "$work/201.bin")" = 3670016 ] || fail "downloaded $(stat -c %s "$work/201.bin") bytes"
cmp -s "$work/201.bin" "$work/201.server" || fail "the download differs from the server's package"
curl -sS -b "$jar" -o "$work/other.bin" "$url?action=getPublishedPackage&TQPKG_LINK_ID=../x" -D "$work/other.head"
grep -qi 'application/exe' "$work/other.head" && fail "a malformed link id was served"

# --- a drop of two packages during a slow download of one ---------------------------------
curl -sS -b "$jar" -o "$work/202.bin" --limit-rate 4M "$url?action=getPublishedPackage&TQPKG_LINK_ID=$link202" &
download=$!
sleep 0.5
body=$(request "$jar" "action=dropPublishedPackage&TQPKG_LINK_ID=$link202&TQPKG_LINK_ID=$link_big")
drop_id=$(action_id_of "$body")
[ -n "$drop_id" ] || fail "the drop during the download was answered at once: $body"
# The bytes in flight between quillon and curl (socket buffers, HAProxy) let quillon end its transfer before
# curl does, but not within the first second.
sleep 0.5
body=$(request "$jar" "action=dropPublishedPackage&action_id=$drop_id")
[ -n "$(action_id_of "$body")" ] || fail "the drop did not wait for the download: $body"
for _ in $(seq 1 300); do
  body=$(request "$jar" "action=dropPublishedPackage&action_id=$drop_id")
  [ -z "$(action_id_of "$body")" ] && break
  sleep 0.1
done
wait "$download" || fail "the slow download failed"
[ "$body" = "{\"action\":\"dropPublishedPackage\",\"data\":[{\"TQPKG_LINK_ID\":\"$link202\"},{\"TQPKG_LINK_ID\":\"$link_big\"}]}" ] ||
  [ "$body" = "{\"action\":\"dropPublishedPackage\",\"data\":[{\"TQPKG_LINK_ID\":\"$link_big\"},{\"TQPKG_LINK_ID\":\"$link202\"}]}" ] ||
  fail "dropPublishedPackage: $body"
[ "$(stat -c %s "$work/202.bin")" = 33554432 ] || fail "the slow download got $(stat -c %s "$work/202.bin") bytes"
list=$(answer "$jar" "action=getPublishedPackageList")
[ -z "$(status_of "$list" 202 | cut -d' ' -f2)" ] && [ -z "$(status_of "$list" 901)" ] ||
  fail "a dropped package is still listed: $list"
[ "$(find "$folder" -type f | wc -l)" = 2 ] || fail "files after the drop: $(ls "$folder")"

# --- a Kerberos session publishes too -----------------------------------------------------
if start_negotiate_stack PACKAGES.E2E; then
  kcurl -o /dev/null "$kurl?action=getProductVersion"
  kcurl -o /dev/null "$kurl?action=getProductVersion"
  body=$(kcurl --data "action=publishPackage&TQPKG_EXECID=101" "$kurl")
  for _ in $(seq 1 100); do
    id=$(action_id_of "$body")
    [ -z "$id" ] && break
    sleep 0.1
    body=$(kcurl --data "action=publishPackage&action_id=$id" "$kurl")
  done
  [ "$body" = '{"action":"publishPackage","data":[{"TQPKG_EXECID":"101"}]}' ] || fail "Kerberos publish: $body"
  kfolder="$kstate/data/CorvaneLab/Quillon/PublishedPackage"
  for _ in $(seq 1 100); do
    ls "$kfolder" | grep -q '\.1048576\.' && break
    sleep 0.1
  done
  ls "$kfolder" | grep -q '\.1048576\.' || fail "the Kerberos session's package was not published: $(ls "$kfolder")"
fi

[ "$failures" -eq 0 ] || { echo "$failures failure(s)" >&2; exit 1; }
echo "packages end to end: passed"
