#!/usr/bin/env bash
# The installation: `cmake --install` into a throw-away prefix puts quillon, quillon-protect, the stand-in's
# sample data and quillon.service (ExecStart naming the installed program) under it, and the installed quillon
# serves a sample login from the installed data, with the source and build trees out of its reach.
#   install_test.sh <build folder> <scripts folder> <work folder>
set -uo pipefail
build=$1
scripts=$2
work=$3
# shellcheck source=../support/e2e.sh
source "$(dirname "$0")/../support/e2e.sh"

prefix=$(mktemp -d /tmp/quillon-install-XXXXXX)
state="$work/stack"
trap '"$scripts/stop-stack.sh" "$state" >/dev/null 2>&1; rm -rf "$prefix"' EXIT

cmake --install "$build" --prefix "$prefix" >"$work/install.out" 2>&1 || { cat "$work/install.out" >&2; exit 1; }
for file in bin/quillon bin/quillon-protect share/quillon/orvoaut/main.json lib/systemd/system/quillon.service \
            share/quillon/fastcgi-cert-placeholder.pem lib/systemd/system/haproxy.service.d/quillon.conf \
            share/quillon/haproxy.cfg; do
  [ -f "$prefix/$file" ] || fail "not installed: $file"
done
[ -x "$prefix/bin/quillon" ] && [ -x "$prefix/bin/quillon-protect" ] || fail "the programs are not executable"
grep -qx "ExecStart=$prefix/bin/quillon --InstallPath=$prefix/share/quillon --FrontAdminSocket=/run/haproxy-quillon.sock --TraceFileName=/var/log/quillon/quillon" \
  "$prefix/lib/systemd/system/quillon.service" ||
  fail "the unit does not start the installed program: $(grep ExecStart "$prefix/lib/systemd/system/quillon.service")"
# The front's configuration for the service: the template with every placeholder filled (the README's service test
# has HAProxy check and run it).
front="$prefix/share/quillon/haproxy.cfg"
grep -qx '    server q1 127.0.0.1:9000 maxconn 100 proto fcgi ssl verify required ca-file /var/lib/CorvaneLab/Quillon/fastcgi-cert.pem sni str(localhost)' \
  "$front" || fail "the front's server line: $(grep 'server q1' "$front")"
grep -q '@[A-Z_]*@' "$front" && fail "placeholders left in the front's configuration: $(grep '@[A-Z_]*@' "$front")"

pick_port http_port
pick_port fcgi_port
unset ORVOAUT_DATA_DIR
export ORVOAUT_SAMPLE_PASSWORD="install-$RANDOM-pw"
if ! "$scripts/start-stack.sh" --state "$state" --http-port "$http_port" --fcgi-port "$fcgi_port" \
       --quillon "$prefix/bin/quillon" --childs 2 >"$work/stack.out"; then
  echo "FAIL: the installed program did not start" >&2
  exit 1
fi
body=$(curl -sS --data "action=userLogin&username=admin&password=$ORVOAUT_SAMPLE_PASSWORD" \
  "http://127.0.0.1:$http_port/cgi-bin/tbvwc")
grep -q '"USER_ID" : "1"' <<<"$body" || fail "the installed program's sample login: $body"
# The front's template, filled, gives HAProxy nothing to warn about: its warnings would come at every start and
# reload, in the journal beside the service's own.
warnings=$(haproxy -c -f "$state/haproxy.cfg" 2>&1 | grep '\[WARNING\]')
[ -z "$warnings" ] || fail "HAProxy warns about the front's configuration: $warnings"

if [ "$failures" -ne 0 ]; then
  cat "$state/quillon.out" >&2
  exit 1
fi
echo "PASS"
