#!/usr/bin/env bash
# End to end: a browser with a Kerberos ticket from a throw-away KDC gets a session from quillon
# (UseNegotiateAuth=1) behind HAProxy with `curl --negotiate -u :`.
#   negotiate_e2e_test.sh <quillon> <scripts folder> <work folder>
set -uo pipefail
quillon=$1
scripts=$2
work=$3
# shellcheck source=../support/e2e.sh
source "$(dirname "$0")/../support/e2e.sh"

kdc="$work/kdc"
state="$work/stack"
cleanup() {
  "$scripts/stop-stack.sh" "$state" >/dev/null 2>&1
  [ -f "$kdc/.quillon-kdc" ] && "$scripts/kdc-stop.sh" "$kdc"
}
trap cleanup EXIT

# The embedded administration server knows its sample accounts only. A realm of its own: the Kerberos
# integration test may run a KDC at the same time.
"$scripts/kdc-start.sh" "$kdc" --realm NEGOTIATE.E2E --kinit --user admin --watch $$ >/dev/null
[ $? -eq 0 ] || { echo "FAIL: the KDC did not start (the install script installs its packages)" >&2; exit 1; }
# shellcheck disable=SC1091
source "$kdc/env"

pick_port http_port
pick_port fcgi_port

if ! "$scripts/start-stack.sh" --state "$state" --http-port "$http_port" --fcgi-port "$fcgi_port" \
       --quillon "$quillon" --childs 4 -- --UseNegotiateAuth=1 --TraceLevel=5 >/dev/null; then
  echo "FAIL: the stack did not start" >&2
  exit 1
fi
# The service principal is HTTP/localhost: the browser must name the host "localhost".
url="http://localhost:$http_port/cgi-bin/tbvwc?action=getProductVersion"
curl_local() { curl -sS --resolve "localhost:$http_port:127.0.0.1" "$@"; }

curl_local -D "$work/head1" -o "$work/body1" "$url" || fail "plain request failed"
if ! grep -q '^HTTP/1.1 401' "$work/head1" || ! grep -qi '^www-authenticate: Negotiate' "$work/head1"; then
  echo "FAIL: no Negotiate challenge: $(cat "$work/head1")" >&2
  exit 1
fi
grep -Eqi '^set-cookie: SID=[0-9A-F]{32};' "$work/head1" || fail "challenge without a placeholder cookie"

curl_local --negotiate -u : -D "$work/head2" -o "$work/body2" "$url" || fail "negotiate request failed"
grep -q '^HTTP/1.1 200' "$work/head2" || fail "negotiated status: $(head -1 "$work/head2")"
sid=$(sed -n 's/^[Ss]et-[Cc]ookie: SID=\([0-9A-F]\{32\}\);.*/\1/p' "$work/head2" | tail -1)
[ -n "$sid" ] || fail "no session cookie after the negotiation: $(cat "$work/head2")"
grep -q 'GetBrivaneVersion' "$work/body2" || fail "not the version answer: $(cat "$work/body2")"

if [ -n "$sid" ]; then
  curl_local -b "SID=$sid" -D "$work/head3" -o "$work/body3" "$url" || fail "session request failed"
  grep -q '^HTTP/1.1 401' "$work/head3" && fail "the new session was challenged again"
  # The Kerberos login made a full session: a session command answers the ticket's user.
  curl_local -b "SID=$sid" -o "$work/body4" "http://localhost:$http_port/cgi-bin/tbvwc?action=getUserName" ||
    fail "getUserName request failed"
  grep -q '"username":"admin' "$work/body4" || fail "getUserName of the Kerberos session: $(cat "$work/body4")"
fi

# No Negotiate token (base64 of a SPNEGO token starts "YII") reaches quillon's files.
grep -rq 'Negotiate YII' "$state" 2>/dev/null && fail "a Negotiate token reached quillon's files"

[ $failures -eq 0 ] && echo "PASS" || exit 1
