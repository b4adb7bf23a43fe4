#!/usr/bin/env bash
# The console end to end: quillon on the embedded administration server behind HAProxy, driven
# with curl as a browser drives it (the SID cookie kept in a cookie jar): login, host and group
# lists and the virtual server's id answered with an action id and polled, user name and versions,
# the server's own host, logout; an action answered at once, a kerberosLogin sent by the browser, a
# wrong password, an expired session, a stopped administration server, and a poll with another
# session's cookie.
#   console_test.sh <quillon> <scripts folder> <work folder>
set -uo pipefail
quillon=$1
scripts=$2
work=$3
# shellcheck source=../support/e2e.sh
source "$(dirname "$0")/../support/e2e.sh"


export ORVOAUT_SAMPLE_PASSWORD="e2e-$RANDOM-pw"
export ORVOAUT_STOP_FILE="$work/server-stopped"
main="$work/main"
short="$work/short"
trap '"$scripts/stop-stack.sh" "$main" >/dev/null 2>&1; "$scripts/stop-stack.sh" "$short" >/dev/null 2>&1' EXIT

pick_port main_port
pick_port main_fcgi_port
if ! "$scripts/start-stack.sh" --state "$main" --http-port "$main_port" --fcgi-port "$main_fcgi_port" \
       --quillon "$quillon" --childs 6 -- --TraceLevel=5 >"$work/main.out"; then
  echo "FAIL: the stack did not start" >&2
  exit 1
fi
pick_port short_port
pick_port short_fcgi_port
if ! "$scripts/start-stack.sh" --state "$short" --http-port "$short_port" --fcgi-port "$short_fcgi_port" \
       --quillon "$quillon" --childs 2 -- --SessionTimeout=2 >"$work/short.out"; then
  echo "FAIL: the stack with short sessions did not start" >&2
  exit 1
fi
grep -q "Sample login: user admin, password $ORVOAUT_SAMPLE_PASSWORD" "$work/main.out" ||
  fail "no sample login printed: $(cat "$work/main.out")"
url="http://127.0.0.1:$main_port/cgi-bin/tbvwc"
sessions="$main/data/CorvaneLab/Quillon/SidStorage"

# poll <jar> <action> <id>: polls until the answer is no longer the pending one (at most 10 s).
poll() {
  local jar=$1 action=$2 id=$3 body pending
  for _ in $(seq 1 100); do
    body=$(request "$jar" "action=$action&action_id=$id")
    pending=$(action_id_of "$body")
    if [ -z "$pending" ]; then
      echo "$body"
      return 0
    fi
    [ "$pending" = "$id" ] || { echo "$body"; return 1; }
    sleep 0.1
  done
  echo "$body"
  return 1
}
hosts_form="action=getHosts&id=-1&sortBy=TQHST_WKS_HOSTNAME&sortOrder=0&page=1&pageSize=100"

# --- the main road -----------------------------------------------------------------------
jar="$work/admin.jar"
body=$(request "$jar" "action=userLogin&username=admin&password=$ORVOAUT_SAMPLE_PASSWORD")
# The whole cookie line: another site's page cannot make the browser send it (SameSite), the console's script reads it.
cookie_date='[A-Z][a-z]{2}, [0-3][0-9]-[A-Z][a-z]{2}-[0-9]{4} [0-2][0-9]:[0-5][0-9]:[0-5][0-9] GMT'
grep -Eq "^[Ss]et-[Cc]ookie: SID=[0-9A-F]{32}; expires=$cookie_date; SameSite=Strict"$'\r'"?\$" "$work/head" ||
  fail "login set no cookie of the expected form: $(cat "$work/head")"
grep -q '"USER_ID" : "1"' <<<"$body" || fail "login answer: $body"
sid=$(sid_of "$jar")
[ -n "$sid" ] || fail "no SID in the cookie jar"
[ -d "$sessions/$sid" ] || fail "no session folder after the login"

body=$(request "$jar" "$hosts_form")
id=$(action_id_of "$body")
[ -n "$id" ] || fail "getHosts was not answered with an action id: $body"
hosts=$(poll "$jar" getHosts "$id") || fail "getHosts never finished: $hosts"
grep -q '"action" : "getHosts"' <<<"$hosts" && grep -q '"items" : \[' <<<"$hosts" && grep -q '"TQHST_WKS_HOSTNAME"' <<<"$hosts" ||
  fail "getHosts result: $(head -c 400 <<<"$hosts")"
grep -Eq '"count" : "[1-9][0-9]*"' <<<"$hosts" || fail "getHosts count: $(head -c 400 <<<"$hosts")"

body=$(request "$jar" "action=getGroups")
id=$(action_id_of "$body")
[ -n "$id" ] || fail "getGroups was not answered with an action id: $body"
groups=$(poll "$jar" getGroups "$id") || fail "getGroups never finished: $groups"
grep -q '"name" : "Managed computers"' <<<"$groups" || fail "getGroups result: $(head -c 400 <<<"$groups")"

body=$(request "$jar" "action=getUserName")
[ "$body" = '{"action":"getUserName", "username":"admin"}' ] || fail "getUserName: $body"
grep -Eq "^[Ss]et-[Cc]ookie: SID=$sid; expires=$cookie_date; SameSite=Strict"$'\r'"?\$" "$work/head" ||
  fail "getUserName renewed no cookie of the expected form: $(cat "$work/head")"
body=$(request "$jar" "action=GetBrivaneVersion")
grep -q '"username" : "admin"' <<<"$body" && grep -Eq '"version" : "[0-9]+"' <<<"$body" ||
  fail "GetBrivaneVersion: $body"
body=$(request "$jar" "action=getProductVersion")
[ "$body" = '{"action":"getProductVersion","data":{"version":"10.0.144"}}' ] || fail "getProductVersion: $body"

# --- the server's own host, on the shipped sample data -------------------------------------
body=$(request "$jar" "action=GetBrivaneInfo")
id=$(action_id_of "$body")
[ -n "$id" ] || fail "GetBrivaneInfo was not answered with an action id: $body"
info=$(poll "$jar" GetBrivaneInfo "$id") || fail "GetBrivaneInfo never finished: $info"
grep -q '"TQHST_WKS_HOSTNAME" : "adm-main.corvane.test"' <<<"$info" || fail "GetBrivaneInfo: $info"

# --- every request is answered at once --------------------------------------------------------
for cookies in "$work/none.jar" "$jar"; do
  body=$(request "$cookies" "action=getPackageDataQRMDM&packageID=1" --max-time 5) ||
    fail "getPackageDataQRMDM was not answered at once"
  grep -q '^HTTP/1.1 200' "$work/head" && grep -q '^{"action":"getPackageDataQRMDM","error":' <<<"$body" ||
    fail "getPackageDataQRMDM: $(cat "$work/head") $body"
done
body=$(request "$jar" "action=getUserName" --max-time 5)
[ "$body" = '{"action":"getUserName", "username":"admin"}' ] || fail "after getPackageDataQRMDM: $body"

# --- a browser's kerberosLogin leaves the session it names alone -----------------------------
for form in "action=kerberosLogin&username=operator&password=x" "action=kerberosLogin&action_id=0"; do
  body=$(request "$jar" "$form")
  [ "$body" = "$(error_of kerberosLogin 0 "The action kerberosLogin cannot be requested.")" ] ||
    fail "kerberosLogin from a browser: $body"
done
body=$(request "$jar" "action=getUserName")
[ "$body" = '{"action":"getUserName", "username":"admin"}' ] || fail "the session after kerberosLogin: $body"
[ -d "$sessions/$sid" ] || fail "the session folder is gone after kerberosLogin"

# --- the virtual server's id: a plain-text answer with a whole head; the front serves on ---------
body=$(request "$jar" "action=getVirtualServerID")
id=$(action_id_of "$body")
[ -n "$id" ] || fail "getVirtualServerID was not answered with an action id: $body"
vserver=$(poll "$jar" getVirtualServerID "$id") || fail "getVirtualServerID never finished: $vserver"
[[ "$vserver" =~ ^-?[0-9]+$ ]] || fail "getVirtualServerID answer: $vserver"
head -1 "$work/head" | grep -q '^HTTP/1.1 200' || fail "getVirtualServerID status: $(cat "$work/head")"
grep -qi '^content-type: text/plain' "$work/head" || fail "getVirtualServerID head: $(cat "$work/head")"
body=$(request "$jar" "action=getUserName")
[ "$body" = '{"action":"getUserName", "username":"admin"}' ] || fail "getUserName after getVirtualServerID: $body"

# --- a poll with another session's cookie ---------------------------------------------------
other="$work/operator.jar"
request "$other" "action=userLogin&username=operator&password=$ORVOAUT_SAMPLE_PASSWORD" >/dev/null
[ -n "$(sid_of "$other")" ] && [ "$(sid_of "$other")" != "$sid" ] || fail "the second user got no session of its own"
body=$(request "$jar" "$hosts_form")
id=$(action_id_of "$body")
sleep 0.5
stolen=$(request "$other" "action=getHosts&action_id=$id")
grep -q '"items"' <<<"$stolen" && fail "another session collected the result of action $id"
own=$(poll "$jar" getHosts "$id") || fail "the owner could not collect action $id: $own"
grep -q '"items" : \[' <<<"$own" || fail "the owner's result: $(head -c 300 <<<"$own")"

# --- logout -------------------------------------------------------------------------------
body=$(request "$jar" "action=userLogout")
[ "$body" = '{"action":"userLogout"}' ] || fail "logout: $body"
[ -d "$sessions/$sid" ] && fail "the session folder survived the logout"
body=$(request "$jar" "action=getUserName")
[ "$body" = "$(error_of getUserName 2 SessionIdNotFoundError)" ] || fail "after logout: $body"

# --- a wrong password -----------------------------------------------------------------------
body=$(request "$work/wrong.jar" "action=userLogin&username=admin&password=not-$ORVOAUT_SAMPLE_PASSWORD")
[ "$body" = "$(error_of userLogin 3 AuthenticationError)" ] || fail "wrong password: $body"
grep -qi '^set-cookie' "$work/head" && fail "a refused login set a cookie: $(cat "$work/head")"

# --- the administration server stops ---------------------------------------------------------
touch "$ORVOAUT_STOP_FILE"
body=$(request "$other" "$hosts_form")
id=$(action_id_of "$body")
stopped=$(poll "$other" getHosts "$id") || fail "getHosts never finished on a stopped server: $stopped"
grep -q '^{"action":"getHosts","error":{"id":1,' <<<"$stopped" || fail "stopped server: $stopped"
rm -f "$ORVOAUT_STOP_FILE"
body=$(request "$other" "action=getUserName")
[ "$body" = "$(error_of getUserName 2 SessionIdNotFoundError)" ] || fail "the session outlived the stopped server: $body"

# --- an expired session ---------------------------------------------------------------------
url="http://127.0.0.1:$short_port/cgi-bin/tbvwc"
brief="$work/brief.jar"
request "$brief" "action=userLogin&username=admin&password=$ORVOAUT_SAMPLE_PASSWORD" >/dev/null
body=$(request "$brief" "action=getUserName")
[ "$body" = '{"action":"getUserName", "username":"admin"}' ] || fail "short session: $body"
sleep 3.5
body=$(request "$brief" "action=getUserName")
[ "$body" = "$(error_of getUserName 2 SessionIdNotFoundError)" ] || fail "expired session: $body"

if [ "$failures" -ne 0 ]; then
  echo "quillon output:" >&2
  cat "$main/quillon.out" >&2
  exit 1
fi
echo "e2e console: ok"
